"""The handling chain on the wire: routing, bad requests, headers, framing, the log."""
import re
import socket
import time
import unittest

from server import LOG_LINE, ServerTest, read_response, read_responses

DEFAULTS = {"x-frame-options": "SAMEORIGIN", "x-content-type-options": "nosniff",
            "x-xss-protection": "1; mode=block", "x-powered-by": "ruelle"}
REGISTER_REPLY_START = b"Erreur : "


class ChainTest(ServerTest):
    site = {"index.html": b"<h1>home</h1>\n", "htbin/register.py": b"print('source')\n",
            "docs/index.html": b"docs\n"}

    def log_lines(self):
        out = self.server.stdout().split(b"\n")
        return [line for line in out[1:] if line]

    def test_routing(self):
        source = b"print('source')\n"
        cases = [
            ("POST", "/htbin/register.py", None),
            ("post", "/htbin/register.py", None),
            ("POST", "/htbin/register.py?x=1", None),
            ("POST", "/htbin/%72egister.py", None),
            ("POST", "/htbin/x/../register.py", None),
            ("GET", "/htbin/register.py", source),
            ("POST", "/htbin/register.py/", source),
            ("POST", "/HTBIN/register.py", b"Not Found"),
            ("DELETE", "/nothing", b"Not Found"),
        ]
        for method, target, static_body in cases:
            with self.subTest(method=method, target=target):
                res = self.server.request(method, target)
                if static_body is None:
                    self.assertEqual(res.status, 200)
                    self.assertTrue(res.body.startswith(REGISTER_REPLY_START), res.body)
                else:
                    self.assertEqual(res.body, static_body)

    def test_bad_requests_get_400_without_a_log_line(self):
        for target in ["/a#frag", "/%FF", "/a?x=%FF", "/%C3%28"]:
            with self.subTest(target=target):
                raw = f"GET {target} HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n".encode()
                reply = self.server.exchange(raw)
                head, _, body = reply.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 400 Bad Request\r\n"), head)
                self.assertIn(b"\r\ncontent-type: text/plain\r\n", head)
                self.assertIn(b"\r\ncontent-length: 11\r\n", head)
                self.assertEqual(body, b"Bad Request")
        out, err = self.server.wait_output(lambda o, e: e.count(b"Error parsing request.") >= 4)
        self.assertEqual(self.log_lines(), [])
        reports = err.split(b"ERROR - ")[1:]
        self.assertEqual(len(reports), 4)
        for report in reports:
            lines = report.split(b"\n")
            self.assertRegex(lines[0], rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?$")
            self.assertEqual(lines[1], b"Error parsing request.")
            self.assertTrue(report.endswith(b"\n\n"), report)

    def test_host_without_a_url_gets_500(self):
        res = self.server.request("GET", "/", headers={"Host": "a b"})
        self.assertEqual(res.status, 500)
        self.assertEqual(res.body, b"Internal Server Error")
        _, err = self.server.wait_output(lambda o, e: b"Error parsing request." in e)
        self.assertIn(b"Error parsing request.", err)

    def test_forwarded_headers_form_the_requested_url(self):
        res = self.server.request("GET", "/docs?q=1", headers={
            "X-Forwarded-Proto": "https", "X-Forwarded-Host": "www.example.org"})
        self.assertEqual(res.status, 301)
        self.assertEqual(res.header("location"), "https://www.example.org/docs/?q=1")
        res = self.server.request("GET", "/docs", headers={"Host": "site.example:8123"})
        self.assertEqual(res.header("location"), "http://site.example:8123/docs/")
        res = self.server.request("GET", "/docs", headers={"Host": "site.example:80"})
        self.assertEqual(res.header("location"), "http://site.example/docs/")

    def test_default_headers_lower_case_on_every_response(self):
        for method, target in [("GET", "/"), ("GET", "/missing"), ("POST", "/htbin/register.py"),
                               ("GET", "/docs")]:
            with self.subTest(target=target):
                res = self.server.request(method, target)
                for name, value in DEFAULTS.items():
                    self.assertEqual(res.header(name), value)
                self.assertRegex(res.header("date"), r"^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$")
                self.assertIsNotNone(res.header("content-length"))
                for name in res.names():
                    self.assertEqual(name, name.lower())
                self.assertNotIn("server", res.names())

    def test_not_found_uses_the_default_content_type(self):
        res = self.server.request("GET", "/missing.html")
        self.assertEqual(res.status_line, b"HTTP/1.1 404 Not Found")
        self.assertEqual(res.header("content-type"), "text/plain; charset=utf-8")
        self.assertEqual(res.header("content-length"), "9")
        self.assertEqual(res.body, b"Not Found")

    def test_head_sends_no_body(self):
        with self.server.connect() as s:
            s.sendall(b"HEAD / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n")
            time.sleep(0.2)
            s.shutdown(socket.SHUT_WR)
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        first, second = data.split(b"HTTP/1.1 200 OK", 2)[1:]
        self.assertIn(b"\r\ncontent-length: 14\r\n", first)
        self.assertTrue(first.endswith(b"\r\n\r\n"), first)
        self.assertTrue(second.endswith(b"<h1>home</h1>\n"))

    def test_gzip_is_not_applied_to_fixed_length_bodies(self):
        res = self.server.request("GET", "/", headers={"Accept-Encoding": "gzip"})
        self.assertIsNone(res.header("content-encoding"))
        self.assertEqual(res.header("content-length"), "14")
        self.assertEqual(res.body, b"<h1>home</h1>\n")

    def test_http_10(self):
        res = self.server.request("GET", "/", version="1.0")
        self.assertEqual(res.status_line, b"HTTP/1.0 200 OK")
        with self.server.connect() as s:
            s.sendall(b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            (r1,) = read_responses(s, 1)
            self.assertEqual(r1.header("connection"), "keep-alive")
            s.sendall(b"GET /missing HTTP/1.0\r\n\r\n")
            (r2,) = read_responses(s, 1)
            self.assertEqual(r2.status, 404)

    def test_pipelined_requests_in_one_write(self):
        with self.server.connect() as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n" * 3 + b"GET /missing HTTP/1.1\r\nHost: h\r\n\r\n")
            responses = read_responses(s, 4)
        self.assertEqual([r.status for r in responses], [200, 200, 200, 404])

    def test_log_lines(self):
        for method, target in [("GET", "/"), ("POST", "/htbin/register.py"), ("OPTIONS", "/a?x=1"),
                               ("PROPFIND", "/a?"), ("GET", "/htbin/x/../register.py")]:
            self.server.request(method, target)
        out, _ = self.server.wait_output(lambda o, e: o.count(b"\n") >= 6)
        lines = self.log_lines()
        self.assertEqual(len(lines), 5, lines)
        want = [(b"GET    ", b"200", b"/"), (b"POST   ", b"200", b"/htbin/register.py"),
                (b"OPTIONS", b"404", b"/a?x=1"), (b"PROPFIND", b"404", b"/a"),
                (b"GET    ", b"200", b"/htbin/register.py")]
        for line, (method, status, path) in zip(lines, want):
            m = LOG_LINE.match(line)
            self.assertIsNotNone(m, line)
            self.assertRegex(m.group(2), rb"^ *\d+:\d\d:\d\d\.\d{6}$")
            self.assertEqual(m.group(3), method)
            self.assertEqual(m.group(4), status)
            self.assertEqual(m.group(5), path)
        self.assertIn(b" OPTIONS [404] /a?x=1", lines[2])
        self.assertIn(b" PROPFIND [404] /a", lines[3])

    def test_hostile_requests_leave_the_server_serving(self):
        hostile = [
            b"\x00\x01\x02\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n",
            b"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            b"GET / HTTP/9.9\r\n\r\n",
            b"GET " + b"/a" * 40000 + b" HTTP/1.1\r\n\r\n",
            b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 20000 + b"\r\n",
            b"POST /htbin/register.py HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nshort",
            b"GET / HTTP/1.1\r\nHost: \xff\xfe\r\n\r\n",
            b"GET /\xff\xfe HTTP/1.1\r\nHost: h\r\n\r\n",
        ]
        for raw in hostile:
            with self.subTest(raw=raw[:40]):
                try:
                    reply = self.server.exchange(raw)
                except (ConnectionResetError, BrokenPipeError):
                    reply = b""
                if reply:
                    self.assertTrue(reply.startswith(b"HTTP/1."), reply[:100])
                self.assertEqual(self.server.request("GET", "/").status, 200)
        self.assertIsNone(self.server.proc.poll())

    def test_unparsable_request_gets_plain_400_and_close(self):
        reply = self.server.exchange(b"GET / HTTP/1.1\r\nBad Header\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)
        self.assertIn(b"\r\nconnection: close\r\n", reply)

    def test_ambiguous_framing_gets_400_and_never_a_second_response(self):
        # Each request carries, as its body, bytes that read as a second request; a
        # server that took the body for the next request would answer it with a 404.
        smuggled = b"GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n"
        body = b"%x\r\n" % len(smuggled) + smuggled + b"\r\n0\r\n\r\n"
        framings = [
            (b"1.1", b"Transfer-Encoding: chunked, identity\r\n"),
            (b"1.1", b"Transfer-Encoding: identity\r\n"),
            (b"1.1", b"Transfer-Encoding: gzip\r\n"),
            (b"1.1", b"Transfer-Encoding: xchunked\r\n"),
            (b"1.1", b"Transfer-Encoding: chunked, chunked\r\n"),
            (b"1.1", b"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n"),
            (b"1.1", b"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n"),
            (b"1.0", b"Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n"),
        ]
        for version, framing in framings:
            with self.subTest(version=version, framing=framing):
                raw = b"POST /index.html HTTP/" + version + b"\r\nHost: h\r\n" + framing + b"\r\n" + body
                reply = self.server.exchange(raw)
                self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply[:200])
                self.assertIn(b"\r\nconnection: close\r\n", reply)
                self.assertEqual(reply.count(b"HTTP/1.1 "), 1, reply)
        out = self.server.stdout()
        self.assertNotIn(b"/smuggled", out)
        self.assertNotIn(b"/index.html", out)

    def test_slow_body_post_to_static_file_keeps_serving(self):
        with self.server.connect() as s:
            s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
                      b"GET /missing HTTP/1.1\r\nHost: h\r\n\r\n")
            first, second = read_responses(s, 2)
        self.assertEqual((first.status, second.status), (200, 404))


    def test_a_body_no_handler_reads_does_not_hold_back_the_response(self):
        # The response goes out before the rest of the body arrives; a body that then
        # never arrives whole ends the connection, not the response.
        head = b"POST /htbin/register.py HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\nabc"
        for close_sending_side in (False, True):
            with self.server.connect() as s:
                s.settimeout(5)
                s.sendall(head)
                if close_sending_side:
                    s.shutdown(socket.SHUT_WR)
                res = read_response(s)
            self.assertEqual(res.status, 200, close_sending_side)
            self.assertEqual(res.body, b"Erreur : Formulaire absent", close_sending_side)
        # A body that does arrive whole keeps the connection for the next request.
        with self.server.connect() as s:
            s.sendall(head)
            first = read_response(s)
            s.sendall(b"x" * 997 + b"GET /missing HTTP/1.1\r\nHost: h\r\n\r\n")
            second = read_response(s, reader=first.reader)
        self.assertEqual((first.status, second.status), (200, 404))


if __name__ == "__main__":
    unittest.main()
