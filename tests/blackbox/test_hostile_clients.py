"""Clients that hold descriptors and do nothing with them cannot keep others out: a server
at a hard descriptor limit it cannot raise closes the connections that least deserve
theirs (idle ones, headers in pieces, answers nobody reads) and serves the client who
asks and reads at once."""
import os
import re
import resource
import socket
import threading
import time
import unittest

from server import ServerTest, read_response
from test_register import FORM_TYPE, ROUTE, added, multipart, user_fields

HARD_LIMIT = 256
BIG = bytes(range(256)) * 4096 * 4  # 4 MB: far more than the socket buffers hold


def limit_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (HARD_LIMIT, HARD_LIMIT))


# The sanitizers' runtime needs descriptors of its own (it checks an object's type through
# a pipe); at the limit it takes the object for a wrong one and stops the server.
@unittest.skipIf(os.environ.get("RUELLE_SANITIZED") == "1", "the sanitizers need free descriptors")
class HostileClientsTest(ServerTest):
    site = {"index.html": b"<h1>home</h1>\n", "big.bin": BIG}
    preexec = staticmethod(limit_descriptors)

    def prepare(self):
        os.makedirs(os.path.join(self.root, "work", "data"))
        with open(os.path.join(self.root, "work", "data", "users.json"), "wb") as f:
            f.write(b"{}")
        self.held = []
        self.addCleanup(lambda: [s.close() for s in self.held])

    # ---- the verbs of an attack: each holds `count` connections of its kind --------------

    def idle(self, count):
        """Connections that had one answer and keep silent."""
        for _ in range(count):
            s = self.open()
            if s is None:
                continue
            try:
                s.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n\r\n")
                read_response(s)
            except OSError:
                pass

    def header_in_pieces(self, count):
        """Connections whose header never ends."""
        for _ in range(count):
            self.send_on_new(b"GET / HTTP/1.1\r\nHost: a\r\nX-a: b\r\n")

    def not_reading(self, count):
        """Connections that ask for the large file and read none of it."""
        for _ in range(count):
            self.send_on_new(b"GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n", receive_buffer=4096)

    def send_on_new(self, raw, receive_buffer=None):
        """Sends `raw` on a new connection, which the server may have refused."""
        s = self.open(receive_buffer)
        if s is not None:
            try:
                s.sendall(raw)
            except OSError:
                pass

    def open(self, receive_buffer=None):
        s = socket.socket()
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", self.server.port))
        except OSError:
            s.close()
            return None
        self.held.append(s)
        return s

    def fetch(self, raw):
        """Sends `raw` on a fresh connection and reads one answer, within 5 seconds."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            s.sendall(raw)
            return read_response(s)

    def registration(self, name):
        body = multipart(user_fields(name))
        return (f"POST {ROUTE} HTTP/1.1\r\nHost: a\r\nContent-Type: {FORM_TYPE}\r\n"
                f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body

    # ---- the tests ---------------------------------------------------------------------

    def test_a_fresh_client_is_served_past_every_kind_of_holder(self):
        self.not_reading(80)
        time.sleep(1.2)  # their answers stall
        self.idle(100)
        self.header_in_pieces(150)
        self.assertGreater(len(self.held), HARD_LIMIT, "the attack holds fewer than the server may")
        for _ in range(20):
            res = self.fetch(b"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
            self.assertEqual((res.status, res.body), (200, b"<h1>home</h1>\n"))
        self.assertEqual(self.server.proc.poll(), None)

    def test_registrations_land_while_holders_pile_up(self):
        attack = threading.Thread(target=lambda: (self.idle(150), self.header_in_pieces(250)))
        attack.start()
        try:
            for i in range(6):
                res = self.fetch(self.registration(f"during{i}"))
                self.assertEqual((res.status, res.body.decode()), (200, added(f"during{i}")))
        finally:
            attack.join()
        with open(os.path.join(self.root, "work", "data", "users.json"), "rb") as f:
            store = f.read()
        for i in range(6):
            self.assertIn(f'"username":"during{i}"'.encode(), store)

    def test_room_made_is_reported_at_most_once_a_second(self):
        start = time.monotonic()
        self.header_in_pieces(600)  # past the limit: the server refuses those it cannot place
        time.sleep(1.2)  # their headers are late now
        res = self.fetch(b"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        self.assertEqual(res.status, 200)
        self.header_in_pieces(150)  # each takes the place of a late one: room made again and again
        elapsed = time.monotonic() - start
        _, err = self.server.wait_output(lambda out, err: b"Descriptors ran short" in err)
        reports = re.findall(rb"Descriptors ran short: (\d+) connections closed", err)
        self.assertGreaterEqual(len(reports), 1)
        self.assertLessEqual(len(reports), int(elapsed) + 2, err)
        self.assertNotIn(b"Cannot accept a connection", err)
        self.assertNotIn(b"Too many open files", err, "the reserve was spent")


if __name__ == "__main__":
    unittest.main()
