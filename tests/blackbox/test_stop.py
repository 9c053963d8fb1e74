"""Stopping the server: SIGTERM and SIGINT let requests in progress finish, close idle
connections, refuse new ones, and end with status 0; a second signal ends it at once.
SIGHUP is ignored."""
import json
import os
import signal
import socket
import time
import unittest

from server import LOG_LINE, ServerTest, read_response
from test_register import FORM_TYPE, ROUTE, added, multipart, user_fields


class StopTest(ServerTest):

    def prepare(self):
        os.makedirs(os.path.join(self.root, "data"))
        with open(os.path.join(self.root, "data", "users.json"), "w") as f:
            f.write("{}")

    def wait_exit(self, timeout=15):
        return self.server.proc.wait(timeout=timeout)

    def test_a_registration_still_arriving_is_stored_and_answered(self):
        body = multipart(user_fields("late"))
        head = (f"POST {ROUTE} HTTP/1.1\r\nHost: h\r\nContent-Type: {FORM_TYPE}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        idle = self.server.connect()
        idle.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(read_response(idle).status, 200)
        with self.server.connect() as s:
            s.sendall(head + body[:40])
            time.sleep(0.2)
            self.server.proc.send_signal(signal.SIGTERM)
            time.sleep(0.3)
            # The idle keep-alive connection is closed; new connections are refused.
            self.assertEqual(idle.recv(100), b"")
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", self.server.port), timeout=2).close()
            s.sendall(body[40:])
            res = read_response(s)
        idle.close()
        self.assertEqual(res.body.decode(), added("late"))
        self.assertEqual(res.header("connection"), "close")
        self.assertEqual(self.wait_exit(), 0)
        with open(os.path.join(self.root, "data", "users.json")) as f:
            self.assertIn("late", json.load(f))
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "data"))), ["users.json"])

    def test_a_client_that_stalls_is_cut_after_the_grace_period(self):
        with self.server.connect() as s:
            s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabc")
            read_response(s)  # answered at once; the unread body keeps the connection
            start = time.monotonic()
            self.server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(self.wait_exit(), 0)
        self.assertLess(time.monotonic() - start, 12)

    def test_an_inherited_ignored_sigint_still_stops_the_server(self):
        self.server.stop()
        from server import Server
        server = Server(self.root, env={"PORT": "0"},
                        preexec=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        self.addCleanup(server.stop)
        self.assertIsNotNone(server.wait_started())
        server.proc.send_signal(signal.SIGINT)
        self.assertEqual(server.proc.wait(timeout=15), 0)

    def test_a_connection_accepted_before_the_stop_gets_its_first_answer(self):
        # Its client cannot know of the stop; a kept connection waiting idle is closed.
        kept = self.server.connect()
        kept.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(read_response(kept).status, 200)
        with self.server.connect() as s:
            self.server.wait_output(lambda o, e: True, timeout=0.2)
            self.server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(kept.recv(100), b"")
            kept.close()
            s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
            res = read_response(s)
            self.assertEqual((res.status, res.header("connection")), (200, "close"))
        self.assertEqual(self.wait_exit(), 0)

    def test_a_hangup_neither_stops_nor_cuts_anything(self):
        with self.server.connect() as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
            self.assertEqual(read_response(s).status, 200)
            for _ in range(2):
                self.server.proc.send_signal(signal.SIGHUP)
            time.sleep(0.3)
            self.assertIsNone(self.server.proc.poll())
            # The kept connection and the listener both serve on.
            s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
            self.assertEqual(read_response(s).status, 200)
        self.assertEqual(self.server.request("GET", "/").status, 200)
        self.server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(), 0)

    def test_a_second_signal_ends_it_at_once(self):
        with self.server.connect() as s:
            s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabc")
            read_response(s)
            self.server.proc.send_signal(signal.SIGTERM)
            time.sleep(0.3)
            self.assertIsNone(self.server.proc.poll())
            self.server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(self.wait_exit(timeout=3), -signal.SIGTERM)

    def test_every_line_is_written_before_the_exit(self):
        with self.server.connect() as s:
            for n in range(300):
                s.sendall(b"GET /?n=%d HTTP/1.1\r\nHost: h\r\n\r\n" % n)
                self.assertEqual(read_response(s).status, 200)
        self.server.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(), 0)
        lines = self.server.stdout().split(b"\n")
        self.assertEqual(lines.pop(), b"")
        self.assertEqual([LOG_LINE.match(line).group(5) for line in lines[1:]],
                         [b"/?n=%d" % n for n in range(300)])


class StuckConsoleStopTest(StopTest):
    """The same stops, with a standard output that is a pipe nobody reads, full before
    the signal: the console must not take the stop away."""
    console_pipe = "stdout"

    def fill(self):
        with self.server.connect() as s:
            for n in range(1000):
                s.sendall(b"GET /?n=%04d&pad=%s HTTP/1.1\r\nHost: h\r\n\r\n" % (n, b"x" * 200))
                self.assertEqual(read_response(s).status, 200, n)

    def test_a_registration_still_arriving_is_stored_and_answered(self):
        self.fill()
        super().test_a_registration_still_arriving_is_stored_and_answered()

    def test_a_second_signal_ends_it_at_once(self):
        self.fill()
        super().test_a_second_signal_ends_it_at_once()

    def test_a_client_that_stalls_is_cut_after_the_grace_period(self):
        self.fill()
        super().test_a_client_that_stalls_is_cut_after_the_grace_period()

    # These two start a server of their own or read standard output: not for a pipe.
    test_an_inherited_ignored_sigint_still_stops_the_server = None
    test_every_line_is_written_before_the_exit = None


if __name__ == "__main__":
    unittest.main()
