"""A rolling restart with REUSE_PORT=1: a new process starts on the port the old one
listens on, then the old one gets SIGTERM, all under a steady load from several clients.
Not one request fails and not one registration answered as stored is missing.

Where the test may, it sets net.ipv4.tcp_migrate_req=1, as the operator guide advises. The clients
behave as HTTP clients do: a request on a new connection is never retried; a
request on a kept connection that the server closed before answering anything (it was
idle when the stop began) is sent again on a new connection, which is what every client
does for a connection closed while idle."""
import json
import os
import shutil
import signal
import socket
import tempfile
import threading
import time
import unittest

from server import BINARY, Server, _Reader, free_port, read_response
from test_register import FORM_TYPE, ROUTE, added, multipart, user_fields

CLIENTS = 6
LOAD_SECONDS_EACH_SIDE = 1.0



class Client(threading.Thread):
    """Sends requests until told to stop: page fetches on one kept connection, and every
    fifth request a registration on a connection of its own."""

    def __init__(self, port, index, stop):
        super().__init__(daemon=True)
        self.port, self.index, self.stop = port, index, stop
        self.answered = 0
        self.failures = []
        self.registered = []  # names answered as stored

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=10)

    def fetch(self, kept):
        """One GET, on the kept connection when there is one; returns the connection to keep."""
        request = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode()
        if kept is not None:
            try:
                kept.sendall(request)
                first = kept.recv(1)
            except OSError:
                first = b""
            if first:
                return self.kept_after(read_response(kept, reader=_Reader(kept, first)), kept)
            kept.close()  # closed while idle, before any byte of an answer: sent again
        s = self.connect()
        try:
            s.sendall(request)
            res = read_response(s)
        except (OSError, EOFError) as e:
            s.close()
            raise AssertionError(f"a request on a new connection failed: {e!r}")
        return self.kept_after(res, s)

    @staticmethod
    def kept_after(res, s):
        if res.status != 200 or res.body != b"<h1>home</h1>\n":
            s.close()
            raise AssertionError(f"GET / answered {res.status} {res.body!r}")
        if (res.header("connection") or "").lower() == "close":
            s.close()
            return None
        return s

    def register(self, name):
        body = multipart(user_fields(name))
        head = (f"POST {ROUTE} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nContent-Type: {FORM_TYPE}\r\n"
                f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
        with self.connect() as s:
            s.sendall(head + body)
            res = read_response(s)
        reply = res.body.decode()
        if res.status != 200 or reply != added(name):
            raise AssertionError(f"registration of {name}: {res.status} {reply}")
        self.registered.append(name)

    def run(self):
        kept = None
        n = 0
        while not self.stop.is_set():
            n += 1
            try:
                if n % 5 == 0:
                    self.register(f"c{self.index}n{n}")
                else:
                    kept = self.fetch(kept)
                self.answered += 1
            except AssertionError as e:
                self.failures.append(str(e))
                kept = None
        if kept is not None:
            kept.close()


class RollingRestartTest(unittest.TestCase):

    def setUp(self):
        if not BINARY:
            self.skipTest("RUELLE_BINARY is not set")
        self.root = tempfile.mkdtemp(prefix="ruelle-test-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "www"))
        with open(os.path.join(self.root, "www", "index.html"), "wb") as f:
            f.write(b"<h1>home</h1>\n")
        os.makedirs(os.path.join(self.root, "work", "data"))
        self.store = os.path.join(self.root, "work", "data", "users.json")
        with open(self.store, "w") as f:
            f.write("{}")
        self.port = free_port()
        self.migrate_queued_connections()

    def migrate_queued_connections(self):
        """The README's setting for rolling restarts, where this test may make it (as root):
        the kernel hands the connections still queued on a closing listener to another one."""
        path = "/proc/sys/net/ipv4/tcp_migrate_req"

        def write(value):
            with open(path, "w") as f:
                f.write(value)

        try:
            with open(path) as f:
                before = f.read().strip()
            write("1")
        except OSError:
            return
        self.addCleanup(write, before)

    def start(self, name):
        # Each process keeps its console files apart, in the same working directory.
        console_root = os.path.join(self.root, name)
        os.makedirs(console_root)
        server = Server(console_root, cwd=os.path.join(self.root, "work"),
                        env={"PORT": str(self.port), "LISTEN_ADDRESS": "127.0.0.1", "REUSE_PORT": "1"})
        self.addCleanup(server.stop)
        self.assertEqual(server.wait_started(), self.port, server.stderr())
        return server

    def test_a_new_process_takes_over_the_port_without_a_failed_request(self):
        old = self.start("old")
        stop = threading.Event()
        clients = [Client(self.port, i, stop) for i in range(CLIENTS)]
        for c in clients:
            c.start()
        time.sleep(LOAD_SECONDS_EACH_SIDE)
        new = self.start("new")
        old.proc.send_signal(signal.SIGTERM)
        self.assertEqual(old.proc.wait(timeout=10), 0, old.stderr())
        time.sleep(LOAD_SECONDS_EACH_SIDE)
        stop.set()
        for c in clients:
            c.join(timeout=20)
        failures = [f for c in clients for f in c.failures]
        answered = sum(c.answered for c in clients)
        print(f"\n{answered} requests answered across the restart, {len(failures)} failed", flush=True)
        self.assertEqual(failures, [])
        self.assertGreater(answered, 0)
        # Both processes served: the old one until its stop, the new one after.
        self.assertIn(b"[200]", old.stdout())
        self.assertIn(b"[200]", new.stdout())
        with open(self.store, encoding="utf-8") as f:
            stored = json.load(f)
        names = [n for c in clients for n in c.registered]
        self.assertEqual(sorted(n for n in stored), sorted(names))


if __name__ == "__main__":
    unittest.main()
