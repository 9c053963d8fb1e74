"""The static site on the wire: files, ranges, conditional requests, redirects, refusals."""
import os
import socket
import struct
import time
import unittest

from server import ServerTest

PAGE = (bytes(range(256)) * 4)[:1000]
BIG = os.urandom(3 * 1024 * 1024 + 17)
DATE_1994 = 784111777  # Sun, 06 Nov 1994 08:49:37 GMT


class StaticTest(ServerTest):
    site = {
        "index.html": b"<h1>home</h1>\n",
        "page.html": PAGE,
        "big.bin": BIG,
        "README": b"read me\n",
        "huge.bin": b"",
        "sub/index.html": b"sub\n",
        "empty/": None,
        "a b.html": b"space\n",
        "a+b.html": b"plus\n",
    }

    def prepare(self):
        os.utime(os.path.join(self.www, "page.html"), (DATE_1994, DATE_1994))
        with open(os.path.join(self.root, "secret.txt"), "wb") as f:
            f.write(b"outside\n")
        os.symlink(os.path.join(self.root, "secret.txt"), os.path.join(self.www, "out.html"))
        os.symlink("page.html", os.path.join(self.www, "alias.txt"))
        os.truncate(os.path.join(self.www, "huge.bin"), 256 * 1024 * 1024)  # sparse

    def get(self, target, headers=None, method="GET"):
        return self.server.request(method, target, headers)

    def test_whole_file_and_head(self):
        for method in ("GET", "HEAD"):
            with self.subTest(method=method):
                res = self.get("/page.html", method=method)
                self.assertEqual(res.status_line, b"HTTP/1.1 200 OK")
                self.assertEqual(res.header("last-modified"), "Sun, 06 Nov 1994 08:49:37 GMT")
                self.assertEqual(res.header("accept-ranges"), "bytes")
                self.assertEqual(res.header("content-type"), "text/html")
                self.assertEqual(res.header("content-length"), "1000")
                self.assertEqual(res.body, PAGE if method == "GET" else b"")
        # Nothing follows the head of a HEAD answer.
        raw = self.server.exchange(b"HEAD /page.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
        self.assertTrue(raw.endswith(b"\r\n\r\n"), raw[-40:])

    def test_large_file_and_range_are_exact(self):
        self.assertEqual(self.get("/big.bin").body, BIG)
        res = self.get("/big.bin", {"Range": "bytes=1048570-1049599"})
        self.assertEqual(res.status_line, b"HTTP/1.1 206 Partial Content")
        self.assertEqual(res.header("content-range"), f"bytes 1048570-1049599/{len(BIG)}")
        self.assertEqual(res.header("content-length"), "1030")
        self.assertEqual(res.body, BIG[1048570:1049600])
        res = self.get("/big.bin", {"Range": "bytes=-7"})
        self.assertEqual(res.body, BIG[-7:])

    def test_client_leaving_during_a_download_does_not_stop_the_server(self):
        # The file is sent with sendfile(2), which raises SIGPIPE on a closed socket.
        for i in range(20):
            self.assertIsNone(self.server.proc.poll(), "the server has ended")
            with self.server.connect() as s:
                s.sendall(b"GET /huge.bin HTTP/1.1\r\nHost: h\r\n\r\n")
                s.recv(100)
                if i % 2:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # reset
            time.sleep(0.02)
        self.assertIsNone(self.server.proc.poll(), "the server has ended")
        self.assertEqual(self.get("/page.html").body, PAGE)

    def test_unsatisfiable_range(self):
        res = self.get("/page.html", {"Range": "bytes=1000-2000"})
        self.assertEqual(res.status_line, b"HTTP/1.1 416 Requested range not satisfiable")
        self.assertEqual(res.header("content-length"), "0")
        self.assertIsNone(res.header("content-range"))
        self.assertEqual(res.header("content-type"), "text/html")

    def test_resumed_download_of_a_changed_file_gets_the_whole_new_file(self):
        path = os.path.join(self.www, "page.html")
        seen = self.get("/page.html").header("last-modified")
        res = self.get("/page.html", {"Range": "bytes=600-", "If-Range": seen})
        self.assertEqual((res.status, res.body), (206, PAGE[600:]))
        with open(path, "wb") as f:
            f.write(b"new version\n")
        os.utime(path, (DATE_1994 + 60, DATE_1994 + 60))
        for if_range in (seen, '"an-etag"'):
            with self.subTest(if_range=if_range):
                res = self.get("/page.html", {"Range": "bytes=600-", "If-Range": if_range})
                self.assertEqual(res.status_line, b"HTTP/1.1 200 OK")
                self.assertIsNone(res.header("content-range"))
                self.assertEqual(res.body, b"new version\n")

    def test_if_modified_since(self):
        cases = [
            ("Sun, 06 Nov 1994 08:49:37 GMT", 304),
            ("Sunday, 06-Nov-94 08:49:37 GMT", 304),
            ("Sun Nov  6 08:49:37 1994", 304),
            ("Sun, 06 Nov 1994 08:49:36 GMT", 200),
            ("Fri, 01 Jan 2100 00:00:00 GMT", 304),
        ]
        for since, status in cases:
            with self.subTest(since=since):
                res = self.get("/page.html", {"If-Modified-Since": since, "Range": "bytes=0-1"})
                self.assertEqual(res.status, status if status == 304 else 206)
        res = self.get("/page.html", {"If-Modified-Since": "Sun, 06 Nov 1994 08:49:37 GMT"})
        self.assertEqual(res.status_line, b"HTTP/1.1 304 Not Modified")
        self.assertIsNotNone(res.header("date"))
        self.assertIsNone(res.header("last-modified"))
        self.assertNotEqual(res.header("content-type"), "text/html")  # only the listener's default

    def test_invalid_if_modified_since_is_a_500(self):
        for since in ("yesterday", "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 31 Apr 2024 10:00:00 GMT"):
            with self.subTest(since=since):
                res = self.get("/page.html", {"If-Modified-Since": since})
                self.assertEqual(res.status_line, b"HTTP/1.1 500 Internal Server Error")
                self.assertEqual(res.body, b"Internal Server Error")
        _, err = self.server.wait_output(lambda o, e: e.count(b"Invalid HTTP date") >= 3)
        self.assertEqual(err.count(b"Invalid HTTP date"), 3, err)

    def test_redirects(self):
        port = self.server.port
        cases = [
            ("/sub", f"http://127.0.0.1:{port}/sub/"),
            ("/sub?x=1", f"http://127.0.0.1:{port}/sub/?x=1"),
            ("/sub?", f"http://127.0.0.1:{port}/sub/"),
        ]
        for target, location in cases:
            with self.subTest(target=target):
                res = self.get(target)
                self.assertEqual(res.status_line, b"HTTP/1.1 301 Moved Permanently")
                self.assertEqual(res.header("location"), location)
                self.assertEqual(res.header("content-length"), "0")
        res = self.get("/sub", {"Host": "example.org", "X-Forwarded-Proto": "https"})
        self.assertEqual(res.header("location"), "https://example.org/sub/")
        self.assertEqual(self.get("/sub/").body, b"sub\n")
        self.assertEqual(self.get("/").body, b"<h1>home</h1>\n")

    def test_not_found(self):
        secret = os.path.join(self.root, "secret.txt").replace("/", "%2F")
        targets = ["/missing.html", "/empty", "/empty/", "/%2Fetc%2Fpasswd", "/" + secret,
                   "/..%2Fsecret.txt", "/out.html", "/page.html%00.png", "/sub%00"]
        for target in targets:
            with self.subTest(target=target):
                res = self.get(target)
                self.assertEqual(res.status_line, b"HTTP/1.1 404 Not Found")
                self.assertEqual(res.header("content-type"), "text/plain; charset=utf-8")
                self.assertEqual(res.header("content-length"), "9")
                self.assertEqual(res.body, b"Not Found")

    def test_names_and_media_types(self):
        inside = (os.path.realpath(self.www) + "/index.html").replace("/", "%2F")
        cases = [
            ("/a%20b.html", b"space\n", "text/html"),
            ("/a+b.html", b"plus\n", "text/html"),
            ("/page.html/", PAGE, "text/html"),
            ("/alias.txt", PAGE, "text/plain"),
            ("/README", b"read me\n", "text/plain; charset=utf-8"),  # the listener's default
            ("/" + inside, b"<h1>home</h1>\n", "text/html"),
        ]
        for target, body, media_type in cases:
            with self.subTest(target=target):
                res = self.get(target)
                self.assertEqual(res.status, 200)
                self.assertEqual(res.body, body)
                self.assertEqual(res.header("content-type"), media_type)
        for method in ("POST", "DELETE"):
            self.assertEqual(self.get("/a+b.html", method=method).body, b"plus\n")


if __name__ == "__main__":
    unittest.main()
