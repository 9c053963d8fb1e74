#!/usr/bin/env python3
"""The clients of bench/availability.sh that slowhttptest does not cover.

  flood PORT CONNECTIONS SECONDS
      The keep-alive flood: opens CONNECTIONS connections to 127.0.0.1:PORT at 1,000 a
      second, sends one complete GET /page.html on each and reads the whole answer, then
      keeps every connection open and silent until SECONDS have passed since the start.
      Prints "flood: opened A answered B failed C" on standard error at the end.

  probe PORT PID SECONDS RSS_BEFORE_KB FDS_BEFORE SIGNUP_STATUS
      For SECONDS: a GET /page.html on a fresh connection every 100 ms, a sign-up posted
      to /htbin/register.py every second (a new user name each time), and every half
      second a look at process PID: its resident set (VmRSS) and its open descriptors.
      A GET counts as answered when a complete 200 answer arrives within 3 s; a sign-up
      when a complete answer arrives within 3 s whose status is SIGNUP_STATUS ("200"), or
      any status ("any": for servers without the route, whose 404 or 405 still shows they
      answer). Prints one line:
        gets answered_gets p50_ms p99_ms signups answered_signups held kb_per_connection
      p50 and p99 are over all GETs, an unanswered one counting as slower than 3 s ("-");
      held is the largest number of descriptors PID had above FDS_BEFORE, and the memory
      is its resident set at that moment, less RSS_BEFORE_KB, divided by held.

Asserts nothing; a benchmark's clients only.
"""
import asyncio
import os
import resource
import sys
import time

HOST = "127.0.0.1"
TIMEOUT = 3.0
RATE = 1000  # connections opened per second by the flood
BOUNDARY = "----ruelle-availability-7e3a"


def raise_descriptor_limit():
    """The attacker must never be the one short of descriptors."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    for wanted in (1 << 20, 65536, hard):
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, max(wanted, hard)))
            return
        except (ValueError, OSError):
            continue


async def read_answer(reader):
    """Reads one whole HTTP answer; returns its status."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    if "chunked" in fields.get("transfer-encoding", "").lower():
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            await reader.readexactly(size + 2)
            if size == 0:
                break
    elif "content-length" in fields:
        await reader.readexactly(int(fields["content-length"]))
    else:
        await reader.read()  # to the end of the connection
    return status


def page_request(port):
    return f"GET /page.html HTTP/1.1\r\nHost: {HOST}:{port}\r\n\r\n".encode()


def signup_request(port, name):
    fields = {"username": name, "useremail": f"{name}@exemple.fr", "userpwd": f"mot de passe {name}",
              "firstname": "Prénom", "lastname": "Nom", "birthdate": "2000-01-01"}
    body = "".join(f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'
                   for k, v in fields.items()) + f"--{BOUNDARY}--\r\n"
    body = body.encode()
    head = (f"POST /htbin/register.py HTTP/1.1\r\nHost: {HOST}:{port}\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n")
    return head.encode() + body


async def exchange(port, request):
    """One request on a fresh connection: (status, seconds), or None past 3 s or on error."""
    start = time.monotonic()
    writer = None
    try:
        async with asyncio.timeout(TIMEOUT):
            reader, writer = await asyncio.open_connection(HOST, port)
            writer.write(request)
            await writer.drain()
            status = await read_answer(reader)
        return status, time.monotonic() - start
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
            ValueError, IndexError):
        return None
    finally:
        if writer is not None:
            writer.transport.abort()


async def flood(port, connections, seconds):
    raise_descriptor_limit()
    start = time.monotonic()
    end = start + seconds
    counts = {"opened": 0, "answered": 0, "failed": 0}

    async def one(i):
        await asyncio.sleep(max(0.0, start + i / RATE - time.monotonic()))
        writer = None
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, port),
                                                    max(0.1, end - time.monotonic()))
            counts["opened"] += 1
            writer.write(page_request(port))
            await writer.drain()
            await asyncio.wait_for(read_answer(reader), max(0.1, end - time.monotonic()))
            counts["answered"] += 1
            await asyncio.sleep(max(0.0, end - time.monotonic()))  # silent until the end
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                ValueError, IndexError):
            counts["failed"] += 1
        finally:
            if writer is not None:
                writer.transport.abort()

    await asyncio.gather(*(one(i) for i in range(connections)))
    print(f"flood: opened {counts['opened']} answered {counts['answered']} failed {counts['failed']}",
          file=sys.stderr)


def process_sample(pid):
    """(resident kB, open descriptors) of PID, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return rss, len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, StopIteration):
        return None


def percentile(sorted_values, fraction):
    if not sorted_values:
        return None
    return sorted_values[min(len(sorted_values) - 1, int(fraction * len(sorted_values)))]


async def probe(port, pid, seconds, rss_before, fds_before, signup_status):
    start = time.monotonic()
    gets, signups, samples, tasks = [], [], [], []

    async def get_once():
        gets.append(await exchange(port, page_request(port)))

    async def signup_once(n):
        signups.append(await exchange(port, signup_request(port, f"probe-{os.getpid()}-{n}")))

    tick = 0  # one tick every 100 ms
    while time.monotonic() - start < seconds:
        tasks.append(asyncio.create_task(get_once()))
        if tick % 10 == 0:
            tasks.append(asyncio.create_task(signup_once(tick // 10)))
        if tick % 5 == 0:
            sample = process_sample(pid)
            if sample:
                samples.append(sample)
        tick += 1
        await asyncio.sleep(max(0.0, start + tick * 0.1 - time.monotonic()))
    await asyncio.gather(*tasks)

    answered = sorted(t for s, t in filter(None, gets) if s == 200)
    # An unanswered GET is slower than any answered one.
    latencies = answered + [float("inf")] * (len(gets) - len(answered))
    ok_signups = [a for a in signups if a and (signup_status == "any" or str(a[0]) == signup_status)]

    def ms(value):
        return "-" if value is None or value == float("inf") else f"{value * 1000:.1f}"

    held, per_connection = 0, "-"
    if samples:
        rss, fds = max(samples, key=lambda s: s[1])
        held = max(0, fds - fds_before)
        if held:
            per_connection = f"{(rss - rss_before) / held:.2f}"
    print(len(gets), len(answered), ms(percentile(latencies, 0.50)), ms(percentile(latencies, 0.99)),
          len(signups), len(ok_signups), held, per_connection)


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "flood":
        asyncio.run(flood(int(args[0]), int(args[1]), float(args[2])))
    elif command == "probe":
        asyncio.run(probe(int(args[0]), int(args[1]), float(args[2]), int(args[3]), int(args[4]), args[5]))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
