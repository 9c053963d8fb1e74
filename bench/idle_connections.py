#!/usr/bin/env python3
"""Resident memory per connection: idle keep-alive clients, and clients that stop
reading a large file part-way.

Makes a temporary site (a 2 KB page and a 10 MB file), starts the server with PORT=0 in
a temporary working directory (it serves ../www from there), and, for each case, a fresh
server:

  idle:   opens N keep-alive connections (default 10,000); each sends one GET of the
          page and reads the whole response, then stays open and silent. The server's
          resident set (VmRSS in /proc/<pid>/status) is read before the first connection
          (after one warm-up request on a connection of its own) and a moment after the
          last response; the difference divided by N is the cost of one idle connection.
  pieces: opens N connections; each sends the start of a request header (the request
          line and one field, no end) and stays silent, as a slowloris client does; the
          growth of the resident set divided by N.
  stalled: opens M connections (default 1,000); each asks for the 10 MB file, reads its
          first 64 KB and then stops reading, so that the server is left mid-download on
          every one. Prints the growth per connection and the peak resident set (VmHWM).

With --nginx, the same cases run against nginx (one worker, no master process, sendfile
on, no access log; its config lives in the temporary directory) for comparison.

    bench/idle_connections.py [path/to/ruelle] [--connections N] [--stalled M] [--nginx]

Builds nothing and asserts nothing; the temporary directory is removed at the end.
"""
import argparse
import os
import re
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PAGE_SIZE = 2048
FILE_SIZE = 10 * 1024 * 1024
STALL_AFTER = 64 * 1024
BATCH = 256


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for process {pid}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("the server ended before it listened")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


class Ruelle:
    name = "ruelle"

    def __init__(self, binary, tmp):
        self.run = tempfile.mkdtemp(dir=tmp, prefix="run-")
        self.log = open(os.path.join(self.run, "console.log"), "wb")
        env = {k: v for k, v in os.environ.items() if k != "PORT"}
        env["PORT"] = "0"
        self.proc = subprocess.Popen([binary], cwd=self.run, env=env, stdout=subprocess.PIPE, stderr=self.log,
                                     stdin=subprocess.DEVNULL)
        first = self.proc.stdout.readline()
        m = re.match(rb"Server listening on port (\d+)\n", first)
        if not m:
            raise RuntimeError("the server did not start: " + first.decode(errors="replace"))
        self.port = int(m.group(1))
        # Later console lines go nowhere: a full pipe must not stall the server.
        self.drain = subprocess.Popen(["cat"], stdin=self.proc.stdout, stdout=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.drain.wait()
        self.log.close()


class Nginx:
    name = "nginx"

    def __init__(self, site, tmp):
        self.dir = tempfile.mkdtemp(dir=tmp, prefix="nginx-")
        self.port = free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        d = self.dir
        with open(conf, "w") as f:
            f.write(f"""master_process off;
daemon off;
worker_processes 1;
worker_rlimit_nofile 30000;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 30000; }}
http {{
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 300;
  keepalive_requests 1000000;
  access_log off;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  server {{
    listen 127.0.0.1:{self.port} backlog=4096;
    root {site};
  }}
}}
""")
        self.log = open(os.path.join(self.dir, "console.log"), "wb")
        self.proc = subprocess.Popen(["nginx", "-p", self.dir, "-c", conf, "-e", os.path.join(d, "error.log")],
                                     stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        wait_listening(self.port, self.proc)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


def response_length(head):
    """The total length of a response whose head ends in `head` (with its blank line)."""
    m = re.search(rb"\r\ncontent-length: *(\d+)", head, re.IGNORECASE)
    if not m:
        raise RuntimeError("a response without content-length: " + head[:200].decode(errors="replace"))
    return len(head) + int(m.group(1))


def fetch_all(port, count, path, enough):
    """Opens `count` connections in batches; each sends one GET of `path` and reads until
    enough(bytes read so far) is true. Returns the open sockets."""
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    kept = []
    sel = selectors.DefaultSelector()
    while len(kept) < count:
        pending = {}
        for _ in range(min(BATCH, count - len(kept))):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(request)
            s.setblocking(False)
            pending[s] = bytearray()
            sel.register(s, selectors.EVENT_READ)
        deadline = time.time() + 30
        while pending:
            if time.time() > deadline:
                raise RuntimeError(f"{len(pending)} responses did not come")
            for key, _ in sel.select(timeout=1):
                s = key.fileobj
                data = s.recv(65536)
                if not data:
                    raise RuntimeError("the server closed a connection")
                got = pending[s]
                got += data
                if enough(got):
                    sel.unregister(s)
                    del pending[s]
                    kept.append(s)
    sel.close()
    return kept


def whole_response(got):
    end = got.find(b"\r\n\r\n")
    if end < 0:
        return False
    total = response_length(bytes(got[:end + 4]))
    if len(got) > total:
        raise RuntimeError("more bytes than one response")
    return len(got) == total


def report_growth(server, label, before, kept, with_peak=False):
    """Prints the growth of the resident set since `before` for the connections `kept`
    (and the peak, VmHWM, when asked), a moment after the last of them got where the case
    wants it, then closes them."""
    time.sleep(1)
    after = status_kb(server.proc.pid, "VmRSS")
    per_conn = (after - before) * 1024 / len(kept)
    peak = f", peak (VmHWM) {status_kb(server.proc.pid, 'VmHWM') / 1024:.1f} MB" if with_peak else ""
    print(f"{server.name:8} {label} x{len(kept)}: VmRSS {before / 1024:.1f} MB -> {after / 1024:.1f} MB, "
          f"{per_conn:.0f} bytes per connection{peak}", flush=True)
    for s in kept:
        s.close()


def idle_case(server, count):
    before = warm_up(server)
    kept = fetch_all(server.port, count, "/page.html", whole_response)
    report_growth(server, "idle keep-alive", before, kept)


def warm_up(server):
    # One request on a connection of its own first: what the first request sets up once
    # (caches, the date, the allocator's first arenas) is not a connection's cost.
    for s in fetch_all(server.port, 1, "/page.html", whole_response):
        s.close()
    time.sleep(0.5)
    return status_kb(server.proc.pid, "VmRSS")


def pieces_case(server, count):
    before = warm_up(server)
    kept = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        s.sendall(b"GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        kept.append(s)
    report_growth(server, "header in pieces", before, kept)


def stalled_case(server, count):
    before = warm_up(server)
    kept = fetch_all(server.port, count, "/file10m.bin", lambda got: len(got) >= STALL_AFTER)
    report_growth(server, "stalled 10 MB downloads", before, kept, with_peak=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default="build/ruelle")
    parser.add_argument("--connections", type=int, default=10_000)
    parser.add_argument("--stalled", type=int, default=1_000)
    parser.add_argument("--nginx", action="store_true")
    args = parser.parse_args()
    binary = os.path.realpath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no server binary at {binary} (build it first)")
    if args.nginx and not shutil.which("nginx"):
        sys.exit("missing: nginx (scripts/install-deps.sh installs it)")

    # Room for the client's sockets; the servers inherit the raised limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(args.connections, args.stalled) + 100
    if hard != resource.RLIM_INFINITY and hard < wanted:
        sys.exit(f"the open-file limit is {hard}; {wanted} are needed")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))

    tmp = tempfile.mkdtemp(prefix="ruelle-idle-")
    try:
        os.chmod(tmp, 0o755)
        site = os.path.join(tmp, "www")
        os.makedirs(site)
        with open(os.path.join(site, "page.html"), "wb") as f:
            f.write(b"x" * PAGE_SIZE)
        with open(os.path.join(site, "file10m.bin"), "wb") as f:
            f.write(os.urandom(FILE_SIZE))
        for name in os.listdir(site):
            os.chmod(os.path.join(site, name), 0o644)

        starts = [lambda: Ruelle(binary, tmp)]
        if args.nginx:
            starts.append(lambda: Nginx(site, tmp))
        for start in starts:
            for case, count in ((idle_case, args.connections), (pieces_case, args.connections),
                                (stalled_case, args.stalled)):
                server = start()
                try:
                    case(server, count)
                finally:
                    server.stop()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
