"""Socket activation: the server serves the one listening TCP socket it is passed
(LISTEN_FDS, LISTEN_PID), refuses any other, and a socket held outside it outlives a
restart without failing a request."""
import os
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest

from server import BINARY, Server, free_port, read_until_close, write_tree

SOCKET_ACTIVATE = shutil.which("systemd-socket-activate")

# Puts descriptor argv[1] at 3, the first passed descriptor, and runs argv[2] with the
# variables that say so, as systemd does: LISTEN_PID must be the server's own pid, which
# only the process that execs it knows.
PASS_AS_FD_3 = """import os, sys
os.dup2(int(sys.argv[1]), 3)
os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
os.execv(sys.argv[2], sys.argv[2:])
"""


def passing(fd):
    """The argv and pass_fds of a server that is passed descriptor fd as its socket."""
    return {"argv": [sys.executable, "-c", PASS_AS_FD_3, str(fd), BINARY], "pass_fds": (fd,)}


class SocketActivationTest(unittest.TestCase):
    def setUp(self):
        if not BINARY:
            self.skipTest("RUELLE_BINARY is not set")
        self.root = tempfile.mkdtemp(prefix="ruelle-activation-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def folder(self, name):
        """A working layout of its own (www, data, work) under the test's folder."""
        base = os.path.join(self.root, name)
        write_tree(os.path.join(base, "www"), {"index.html": b"activated"})
        write_tree(os.path.join(base, "data"), {"users.json": b"{}"})
        return base

    def start(self, name, **kwargs):
        server = Server(self.folder(name), **kwargs)
        self.addCleanup(server.stop)
        return server

    def wait_for_launcher(self, server):
        """systemd-socket-activate listens first and starts the server at the first
        connection; waits until it listens."""
        out, err = server.wait_output(lambda out, err: b"Listening on" in err, timeout=10)
        self.assertIn(b"Listening on", err)

    @unittest.skipUnless(SOCKET_ACTIVATE, "systemd-socket-activate is not installed")
    def test_serves_a_socket_it_did_not_open(self):
        port = free_port()
        # Settings that would each stop start-up if they were read: beside a passed socket
        # they are not.
        env = {"PORT": "not a port", "LISTEN_ADDRESS": "nowhere", "REUSE_PORT": "yes"}
        server = self.start("one", env=env,
                            argv=[SOCKET_ACTIVATE, "-l", f"127.0.0.1:{port}", "--fdname=http", BINARY])
        self.wait_for_launcher(server)
        server.port = port
        response = server.request("GET", "/")
        self.assertEqual(response.status_line, b"HTTP/1.1 200 OK")
        self.assertEqual(response.body, b"activated")
        out, _ = server.wait_output(lambda out, err: b"[200] /" in out)
        self.assertTrue(out.startswith(f"Server listening on port {port}\n".encode()), out)

    @unittest.skipUnless(SOCKET_ACTIVATE, "systemd-socket-activate is not installed")
    def test_a_socket_it_cannot_serve_stops_start_up(self):
        local_path = os.path.join(self.root, "local.sock")
        ports = [free_port(), free_port()]

        def send_datagram():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(b"x", ("127.0.0.1", ports[0]))

        def connect_local():
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(local_path)

        def connect_first():
            socket.create_connection(("127.0.0.1", ports[0]), timeout=5).close()

        # Each launcher starts the server at the first datagram or connection.
        cases = {
            "datagram": (["-d", "-l", f"127.0.0.1:{ports[0]}"], send_datagram,
                         "Passed descriptor 3 is not a listening TCP socket: a datagram socket"),
            "local": (["-l", local_path], connect_local,
                      "Passed descriptor 3 is not a listening TCP socket: an AF_UNIX socket"),
            "two": (["-l", f"127.0.0.1:{ports[0]}", "-l", f"127.0.0.1:{ports[1]}"], connect_first,
                    "2 sockets passed (LISTEN_FDS): ruelle serves exactly one"),
        }
        for name, (options, trigger, want) in cases.items():
            with self.subTest(name):
                server = self.start(name, argv=[SOCKET_ACTIVATE, *options, BINARY])
                self.wait_for_launcher(server)
                trigger()
                self.assertEqual(server.proc.wait(timeout=10), 1)
                self.assertEqual(server.stderr().splitlines()[-1], f"ruelle: cannot start: {want}".encode())
                self.assertEqual(server.stdout(), b"")

    def test_a_descriptor_that_is_not_a_socket_stops_start_up(self):
        path = os.path.join(self.root, "plain-file")
        with open(path, "wb"):
            pass
        fd = os.open(path, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        server = self.start("file", **passing(fd))
        self.assertEqual(server.proc.wait(timeout=10), 1)
        self.assertEqual(server.stderr(),
                         b"ruelle: cannot start: Passed descriptor 3 is not a listening TCP socket: not a socket\n")

    def test_restart_on_a_held_socket_fails_no_request(self):
        # This process holds the socket, as systemd does for a socket unit, while one server
        # stops and the next starts on it; clients keep fetching, each on a new connection.
        held = socket.socket()
        self.addCleanup(held.close)
        held.bind(("127.0.0.1", 0))
        held.listen(4096)
        port = held.getsockname()[1]
        first = self.start("first", **passing(held.fileno()))
        self.assertEqual(first.wait_started(), port)

        stop = threading.Event()
        answered = []
        failures = []

        def fetch_until_stopped():
            while not stop.is_set():
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
                        s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
                        reply = read_until_close(s)
                    if reply.startswith(b"HTTP/1.1 200 OK\r\n") and reply.endswith(b"activated"):
                        answered.append(1)
                    else:
                        failures.append(reply[:80])
                except OSError as e:
                    failures.append(repr(e) + " at " + str(len(answered)))

        clients = [threading.Thread(target=fetch_until_stopped) for _ in range(4)]
        for client in clients:
            client.start()
        try:
            self.wait_for_answers(answered, 200)
            first.proc.send_signal(signal.SIGTERM)
            self.assertEqual(first.proc.wait(timeout=15), 0)
            first.port = None  # it ended as asked: nothing to show when it is cleaned up
            before_restart = len(answered)
            second = self.start("second", **passing(held.fileno()))
            self.assertEqual(second.wait_started(), port)
            self.wait_for_answers(answered, before_restart + 200)
        finally:
            stop.set()
            for client in clients:
                client.join()
        self.assertEqual(failures, [])
        # Both servers answered some of them.
        self.assertIn(b"[200] /", first.stdout())
        self.assertIn(b"[200] /", second.stdout())

    def wait_for_answers(self, answered, count):
        deadline = time.time() + 30
        while len(answered) < count and time.time() < deadline:
            time.sleep(0.01)
        self.assertGreaterEqual(len(answered), count)


if __name__ == "__main__":
    unittest.main()
