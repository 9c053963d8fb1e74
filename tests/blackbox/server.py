"""A fixture that runs the built server in a temporary working directory.

The server is started with PORT=0 (unless a test says otherwise); the port is read
back from its start message. Tests talk raw HTTP over sockets and read the console.
"""
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = os.environ.get("RUELLE_BINARY", "")
NOBODY = 65534


def free_port():
    """A TCP port free on every address now (so also on the loopback address)."""
    with socket.socket() as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


class Server:
    """One server process. `root` is the temporary folder; the server runs in
    root/work, so "../www" is root/www and "www" is root/work/www. `argv`, when given,
    runs in place of the built server (a launcher that runs it, a packaged copy), with
    `pass_fds` left open for it."""

    def __init__(self, root, env=None, cwd=None, preexec=None, user=None, stdout=None, stderr=None,
                 argv=None, pass_fds=()):
        self.root = root
        self.cwd = cwd or os.path.join(root, "work")
        os.makedirs(self.cwd, exist_ok=True)
        self.out_path = os.path.join(root, "stdout.txt")
        self.err_path = os.path.join(root, "stderr.txt")
        full_env = {k: v for k, v in os.environ.items() if k != "PORT"}
        full_env.setdefault("TZ", "UTC")
        full_env.update(env if env is not None else {"PORT": "0"})
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        # stdout / stderr, when given, take the place of the files (a pipe's write end, say).
        self.proc = subprocess.Popen(argv or [BINARY], cwd=self.cwd, env=full_env, pass_fds=pass_fds,
                                     stdout=self.out if stdout is None else stdout,
                                     stderr=self.err if stderr is None else stderr,
                                     stdin=subprocess.DEVNULL, preexec_fn=preexec,
                                     user=user, group=user, extra_groups=[] if user is not None else None)
        self.port = None

    def wait_started(self, timeout=10):
        """Returns the bound port, or None when the process ended first."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            m = re.match(rb"Server listening on port (\d+)\n", self.stdout())
            if m:
                self.port = int(m.group(1))
                return self.port
            if self.proc.poll() is not None:
                return None
            time.sleep(0.02)
        raise AssertionError("server did not start: " + self.stderr().decode(errors="replace"))

    def wait_started_on(self, fd, timeout=10):
        """As wait_started, for a standard output that is the pipe whose read end is fd:
        reads the start message from it and nothing more."""
        deadline = time.time() + timeout
        line = b""
        while not line.endswith(b"\n"):
            if time.time() > deadline or self.proc.poll() is not None:
                return None
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                byte = os.read(fd, 1)
                if not byte:
                    return None
                line += byte
        m = re.match(rb"Server listening on port (\d+)\n", line)
        self.port = int(m.group(1)) if m else None
        return self.port

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def wait_output(self, predicate, timeout=5):
        """Waits until predicate(stdout, stderr) holds; returns (stdout, stderr)."""
        deadline = time.time() + timeout
        while True:
            # Standard error first: the console writes a batch's standard output before its
            # standard error, so what the report shows, the entry before it shows too.
            err = self.stderr()
            out = self.stdout()
            if predicate(out, err) or time.time() > deadline:
                return out, err
            time.sleep(0.02)

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        return s

    def exchange(self, raw, read_all=True):
        """Sends raw bytes on a new connection and returns everything the server sends
        until it closes the connection (or one response when read_all is False)."""
        with self.connect() as s:
            s.sendall(raw)
            if not read_all:
                return read_response(s)
            s.shutdown(socket.SHUT_WR)
            return read_until_close(s)

    def raw_response(self, method, target, headers=b""):
        """The whole raw response to one request (Host: h, Connection: close and the given
        raw header lines), its Date masked (mask_date)."""
        raw = f"{method} {target} HTTP/1.1\r\nHost: h\r\n".encode() + headers + b"Connection: close\r\n\r\n"
        return mask_date(self.exchange(raw))

    def request(self, method, target, headers=None, body=b"", version="1.1"):
        """One request on a fresh connection; returns a parsed Response."""
        lines = [f"{method} {target} HTTP/{version}"]
        hdrs = {"Host": f"127.0.0.1:{self.port}", "Connection": "close"}
        hdrs.update(headers or {})
        if body and not any(k.lower() in ("content-length", "transfer-encoding") for k in hdrs):
            hdrs["Content-Length"] = str(len(body))
        for k, v in hdrs.items():
            if v is not None:
                lines.append(f"{k}: {v}")
        raw = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
        with self.connect() as s:
            s.sendall(raw)
            return read_response(s, head_request=(method == "HEAD"))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        elif self.port is not None:
            # The server ended on its own while serving: show why.
            print(f"\nserver ended with status {self.proc.returncode}; last standard error:\n"
                  + self.stderr()[-4000:].decode(errors="replace"), file=sys.stderr)
        self.proc.wait()
        self.out.close()
        self.err.close()


class Response:
    def __init__(self, status_line, headers, body, raw_head):
        self.status_line = status_line
        self.status = int(status_line.split(b" ")[1])
        self.headers = headers  # list of (lower-case name, value) as str
        self.body = body
        self.raw_head = raw_head

    def header(self, name):
        values = [v for n, v in self.headers if n == name.lower()]
        return ",".join(values) if values else None

    def names(self):
        return [n for n, _ in self.headers]


def mask_date(raw):
    """A raw response with the value of its Date header, the one that changes from run to
    run, replaced by "<date>"; the body is left as it is."""
    head, sep, body = raw.partition(b"\r\n\r\n")
    return re.sub(rb"(\r\ndate:)[^\r\n]*", rb"\1 <date>", head) + sep + body


def read_until_close(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


class _Reader:
    def __init__(self, s, initial=b""):
        self.s = s
        self.buf = initial

    def fill(self):
        chunk = self.s.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buf += chunk

    def until(self, marker):
        while marker not in self.buf:
            self.fill()
        i = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def exactly(self, n):
        while len(self.buf) < n:
            self.fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out


def read_response(s, head_request=False, reader=None):
    """Reads one response from the socket (content-length or chunked framing)."""
    r = reader or _Reader(s)
    head = r.until(b"\r\n\r\n")
    lines = head[:-4].split(b"\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers.append((name.decode("latin-1"), value.strip().decode("latin-1")))
    res = Response(lines[0], headers, b"", head)
    if head_request or res.status in (204, 304) or res.status < 200:
        return res
    if (res.header("transfer-encoding") or "").lower() == "chunked":
        body = b""
        while True:
            size = int(r.until(b"\r\n")[:-2], 16)
            if size == 0:
                r.until(b"\r\n")
                break
            body += r.exactly(size)
            r.exactly(2)
        res.body = body
    else:
        res.body = r.exactly(int(res.header("content-length") or 0))
    res.reader = r
    return res


def read_responses(s, count, head_request=False):
    reader = _Reader(s)
    out = []
    for _ in range(count):
        out.append(read_response(s, head_request, reader))
    return out


class ServerTest(unittest.TestCase):
    """Gives each test a temporary root with a site in root/www and a running server."""

    site = {"index.html": b"<h1>home</h1>\n"}
    env = None
    # Runs in the child before the server starts (e.g. to set resource limits).
    preexec = None
    # Run the server as the user "nobody" (when the tests run as root), so that file modes
    # bind it; the temporary root is then opened to everyone.
    unprivileged = False
    # "stdout" or "stderr": that stream is a pipe, whose read end is self.pipe_read_end
    # and which nothing reads unless the test does (the start message aside).
    console_pipe = None

    def setUp(self):
        if not BINARY:
            self.skipTest("RUELLE_BINARY is not set")
        self.root = tempfile.mkdtemp(prefix="ruelle-test-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.www = os.path.join(self.root, "www")
        write_tree(self.www, self.site)
        self.server_user = None
        if self.unprivileged and os.geteuid() == 0:
            self.server_user = NOBODY
            os.chmod(self.root, 0o755)
        self.prepare()
        streams = {}
        if self.console_pipe:
            self.pipe_read_end, write_end = os.pipe()
            self.addCleanup(os.close, self.pipe_read_end)
            streams = {self.console_pipe: write_end}
        try:
            self.server = Server(self.root, env=self.env, preexec=type(self).preexec, user=self.server_user,
                                 **streams)
        finally:
            for fd in streams.values():
                os.close(fd)  # the server holds the only write end
        self.addCleanup(self.server.stop)
        if self.console_pipe == "stdout":
            self.assertIsNotNone(self.server.wait_started_on(self.pipe_read_end), self.server.stderr())
        else:
            self.assertIsNotNone(self.server.wait_started(), self.server.stderr())

    def prepare(self):
        """Hook for subclasses: adjust the folders before the server starts."""


def write_tree(base, files):
    for name, content in files.items():
        path = os.path.join(base, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? (.{15}) (\S+\s*) \[(\d+)\] (.*)$")
