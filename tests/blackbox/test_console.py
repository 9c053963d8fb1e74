"""The console: error entries, error reports and asynchronous errors."""
import os
import re
import signal
import socket
import threading
import time
import unittest

from server import LOG_LINE, ServerTest, read_response

PLAIN_TIME = rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?"
INTERNAL_ERROR = (b"HTTP/1.1 500 Internal Server Error\r\n", b"Internal Server Error")


class ConsoleTest(ServerTest):
    site = {"index.html": b"<h1>home</h1>\n", "big.bin": b"\0" * (32 << 20)}

    def test_failing_handler_gives_entry_then_report(self):
        res = self.server.request("GET", "/index.html?x=1", headers={"If-Modified-Since": "yesterday"})
        self.assertEqual(res.status_line + b"\r\n", INTERNAL_ERROR[0])
        self.assertEqual(res.header("content-type"), "text/plain")
        self.assertEqual(res.header("content-length"), "21")
        self.assertEqual(res.body, INTERNAL_ERROR[1])
        out, err = self.server.wait_output(lambda o, e: e.endswith(b"\n\n"))
        diagnostic = ("Error on line 1, column 1: Invalid HTTP date: expected /Mon|Tue|Wed|Thu|Fri|Sat|Sun/.\n"
                      "  \u2577\n1 \u2502 yesterday\n  \u2502 ^\n  \u2575").encode()

        entry = out.split(b"\n", 1)[1]
        self.assertRegex(entry, rb"^\[ERROR\] " + PLAIN_TIME + rb"\t\d+:\d\d:\d\d\.\d{6}\tGET\t/index.html\?x=1\n")
        self.assertIn(b"\n" + diagnostic + b"\n", entry)
        self.assertTrue(entry.endswith(b"\n\n"), entry)
        # The block names our own code with file and line.
        self.assertRegex(entry, rb"\nsrc/static/\S+\.cpp \d+ +\S")
        self.assertNotIn(b"[200]", out)

        lines = err.split(b"\n")
        self.assertRegex(lines[0], b"^ERROR - " + PLAIN_TIME + b"$")
        self.assertEqual(lines[1], b"GET /index.html?x=1")
        self.assertEqual(lines[2], b"Error thrown by handler.")
        self.assertTrue(err[len(b"\n".join(lines[:3])) + 1:].startswith(diagnostic + b"\n"))
        self.assertTrue(err.endswith(b"\n\n"))

    def test_plain_format_failure_is_one_line(self):
        self.server.request("GET", "/", headers={"If-Modified-Since": "Sun, 31 Apr 2024 10:00:00 GMT"})
        out, err = self.server.wait_output(lambda o, e: e.endswith(b"\n\n"))
        text = b"FormatError: Invalid HTTP date \"Sun, 31 Apr 2024 10:00:00 GMT\": invalid day '31' for month '4'.\n"
        self.assertIn(b"\tGET\t/\n" + text, out)
        self.assertIn(b"\nError thrown by handler.\n" + text, err)

    def test_file_cut_short_while_sent_is_an_asynchronous_error(self):
        with self.server.connect() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
            first = s.recv(4096)
            self.assertTrue(first.startswith(b"HTTP/1.1 200 OK\r\n"))
            os.truncate(os.path.join(self.www, "big.bin"), 1000)
            received = len(first)
            s.settimeout(10)
            try:
                while chunk := s.recv(1 << 20):
                    received += len(chunk)
            except ConnectionResetError:
                pass  # the server gave up on the transfer; either end is an end
            self.assertLess(received, 32 << 20)
        out, err = self.server.wait_output(lambda o, e: b"Asynchronous error" in e)
        self.assertRegex(err, b"^ERROR - " + PLAIN_TIME + b"\nAsynchronous error\n")
        self.assertIn(b"[200] /big.bin", out)
        self.assertEqual(self.server.request("GET", "/").status, 200)



LOST = re.compile(rb"^\[LOST\] " + PLAIN_TIME + rb"\t(?P<count>\d+) (entry|entries) lost: "
                  rb"standard output did not keep up$")


def ask(s, target, headers=b""):
    """One keep-alive request on s; its response."""
    s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: h\r\n" + headers + b"\r\n")
    return read_response(s)


def stop_in_grace(test):
    """SIGTERM; the server must end with status 0 within the grace period."""
    start = time.monotonic()
    test.server.proc.send_signal(signal.SIGTERM)
    test.assertEqual(test.server.proc.wait(timeout=15), 0)
    test.assertLess(time.monotonic() - start, 5)


class UnreadConsoleTest(ServerTest):
    """A console that nobody reads (a pipe whose reader never reads) must take neither
    the serving nor the stop away."""
    console_pipe = "stdout"

    def test_unread_standard_output(self):
        with self.server.connect() as s:
            for n in range(1000):  # some 250 KB of log lines, four times what a pipe holds
                self.assertEqual(ask(s, b"/index.html?n=%04d&pad=" % n + b"x" * 200).status, 200, n)
        stop_in_grace(self)

    def test_a_console_read_late_tells_how_many_entries_it_lost(self):
        total = 400  # some 2.4 MB of log lines: more than the console holds for a reader
        with self.server.connect() as s:
            for n in range(total):
                self.assertEqual(ask(s, b"/index.html?n=%04d&pad=" % n + b"x" * 6000).status, 200, n)
            read = bytearray()

            def reader():
                while chunk := os.read(self.pipe_read_end, 1 << 16):
                    read.extend(chunk)

            threading.Thread(target=reader, daemon=True).start()
            # The lost line comes once the console takes output again, with no request needed.
            deadline = time.monotonic() + 10
            while b"[LOST] " not in read and time.monotonic() < deadline:
                time.sleep(0.02)
            for n in range(5):
                self.assertEqual(ask(s, b"/index.html?after=%d" % n).status, 200)
            while read.count(b"after=") < 5 and time.monotonic() < deadline:
                time.sleep(0.02)
        lines = bytes(read).split(b"\n")
        self.assertEqual(lines.pop(), b"")  # every line whole
        notes = [i for i, line in enumerate(lines) if line.startswith(b"[LOST] ")]
        self.assertEqual(len(notes), 1, notes)
        lost = LOST.match(lines[notes[0]])
        self.assertIsNotNone(lost, lines[notes[0]])
        before, after = lines[:notes[0]], lines[notes[0] + 1:]
        # Before the note: the first requests, in order; the note counts the rest.
        for n, line in enumerate(before):
            self.assertIsNotNone(LOG_LINE.match(line), line[:100])
            self.assertIn(b"[200] /index.html?n=%04d&pad=" % n, line)
        self.assertGreater(len(before), 0)
        self.assertEqual(len(before) + int(lost.group("count")), total)
        self.assertEqual([re.search(rb"\[200\] (\S+)$", line).group(1) for line in after],
                         [b"/index.html?after=%d" % n for n in range(5)])
        stop_in_grace(self)


class UnreadStandardErrorTest(ServerTest):
    console_pipe = "stderr"

    def test_unread_standard_error(self):
        with self.server.connect() as s:
            for n in range(1000):  # each error report is over a kilobyte
                self.assertEqual(ask(s, b"/index.html", b"If-Modified-Since: yesterday\r\n").status, 500, n)
        stop_in_grace(self)


if __name__ == "__main__":
    unittest.main()
