#!/usr/bin/env python3
"""Peak memory of the server for hostile sign-up forms.

For each body below, starts a fresh server (PORT=0, a temporary working directory whose
store is "{}"), posts the body to /htbin/register.py over one connection while a second
thread reads the reply, then reads the server's peak resident set (VmHWM in
/proc/<pid>/status) and stops it. Bodies are generated while they are sent, so the client
never holds them whole.

    bench/form_memory.py [path/to/ruelle]

Prints one row per body: the bytes the client managed to send, the reply's first line,
the store's size afterwards and the server's VmHWM. Nothing is asserted.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

BOUNDARY = b"----ruelle-memory"
MB = 1 << 20
CHUNK = 1 << 16


def field(name, value=b""):
    return b'--' + BOUNDARY + b'\r\nContent-Disposition: form-data; name="' + name + b'"\r\n\r\n' + value + b"\r\n"


def small_fields(skip):
    names = [b"username", b"useremail", b"userpwd", b"firstname", b"lastname", b"birthdate"]
    return b"".join(field(n, b"x") for n in names if n != skip)


def big_field():
    """Five plain fields, then a 200 MB firstname."""
    size = 200 * MB
    yield small_fields(b"firstname") + b"--" + BOUNDARY + b'\r\nContent-Disposition: form-data; name="firstname"\r\n\r\n'
    block = b"a" * CHUNK
    for _ in range(size // CHUNK):
        yield block
    yield b"\r\n--" + BOUNDARY + b"--\r\n"


def many_parts():
    """100,000 small fields, each with its own name."""
    parts = 100_000
    batch = []
    for i in range(parts):
        batch.append(field(b"f%06d" % i, b"x"))
        if len(batch) == 500:
            yield b"".join(batch)
            batch = []
    yield b"".join(batch) + b"--" + BOUNDARY + b"--\r\n"


def long_header_line():
    """A part whose one header line is 16 MB long."""
    size = 16 * MB
    yield b"--" + BOUNDARY + b"\r\nX-Long: "
    block = b"h" * CHUNK
    for _ in range(size // CHUNK):
        yield block
    yield b"\r\n\r\nx\r\n--" + BOUNDARY + b"--\r\n"


def fields_at_the_limits():
    """64 fields, each with a 64 KiB header block (its name takes nearly all of it) and a
    4,096-byte value: the most that the reader lets through."""
    prefix = b'Content-Disposition: form-data; name="'
    for i in range(64):
        name = b"%02d" % i + b"n" * (65536 - len(prefix) - 5 - 2)
        yield b"--" + BOUNDARY + b"\r\n" + prefix + name + b'"\r\n\r\n' + b"v" * 4096 + b"\r\n"
    yield b"--" + BOUNDARY + b"--\r\n"


def length(body):
    return sum(len(piece) for piece in body())


BODIES = [("200 MB field", big_field), ("100,000 parts", many_parts), ("16 MB part header line", long_header_line),
          ("64 fields at the limits", fields_at_the_limits)]


def vm_hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))


def measure(binary, body):
    root = tempfile.mkdtemp(prefix="ruelle-memory-")
    try:
        os.makedirs(os.path.join(root, "www"))
        os.makedirs(os.path.join(root, "work", "data"))
        store = os.path.join(root, "work", "data", "users.json")
        with open(store, "wb") as f:
            f.write(b"{}")
        with open(os.path.join(root, "stdout"), "wb") as out:
            proc = subprocess.Popen([binary], cwd=os.path.join(root, "work"), env={**os.environ, "PORT": "0"},
                                    stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            port = None
            for _ in range(200):
                with open(os.path.join(root, "stdout"), "rb") as f:
                    m = re.match(rb"Server listening on port (\d+)\n", f.read())
                if m:
                    port = int(m.group(1))
                    break
                time.sleep(0.05)
            if port is None:
                raise RuntimeError("the server did not start")
            s = socket.create_connection(("127.0.0.1", port), timeout=300)
            reply = bytearray()

            def read():
                try:
                    while chunk := s.recv(65536):
                        reply.extend(chunk)
                except OSError:
                    pass

            reader = threading.Thread(target=read)
            reader.start()
            head = (f"POST /htbin/register.py HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    f"Content-Type: multipart/form-data; boundary={BOUNDARY.decode()}\r\n"
                    f"Content-Length: {length(body)}\r\n\r\n").encode()
            sent = 0
            try:
                s.sendall(head)
                for piece in body():
                    s.sendall(piece)
                    sent += len(piece)
            except OSError:
                pass  # the server stopped reading and closed the connection
            reader.join(300)
            s.close()
            hwm = vm_hwm_kb(proc.pid)
        finally:
            proc.kill()
            proc.wait()
        text = bytes(reply).split(b"\r\n\r\n", 1)[-1].decode(errors="replace")
        return sent, text[:60], os.path.getsize(store), hwm
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    binary = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/ruelle")
    print(f"{'body':24} {'sent bytes':>12} {'store bytes':>12} {'VmHWM':>10}  reply")
    for name, body in BODIES:
        sent, text, store_size, hwm = measure(binary, body)
        print(f"{name:24} {sent:12,} {store_size:12,} {hwm / 1024:7.1f} MB  {text}")


if __name__ == "__main__":
    main()
