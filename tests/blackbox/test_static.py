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
# The headers the listener adds to every response, as they stand between the handler's.
SECURITY = b"x-frame-options: SAMEORIGIN\r\nx-content-type-options: nosniff\r\nx-xss-protection: 1; mode=block\r\n"
TAIL = b"x-powered-by: ruelle\r\ndate: <date>\r\nconnection: close\r\n\r\n"
PAGE_HEAD = b"last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\naccept-ranges: bytes\r\n"


class StaticTest(ServerTest):
    """One wire case per behaviour of the static site; the tables of static_handler_test.cpp
    (not-found paths, names, media types, redirects, If-Modified-Since dates) hold the rest."""

    site = {
        "index.html": b"<h1>home</h1>\n",
        "page.html": PAGE,
        "big.bin": BIG,
        "README": b"read me\n",
        "huge.bin": b"",
        "sub/index.html": b"sub\n",
    }

    def prepare(self):
        for name in ("page.html", "README"):
            os.utime(os.path.join(self.www, name), (DATE_1994, DATE_1994))
        with open(os.path.join(self.root, "secret.txt"), "wb") as f:
            f.write(b"outside\n")
        os.truncate(os.path.join(self.www, "huge.bin"), 256 * 1024 * 1024)  # sparse

    def get(self, target, headers=None, method="GET"):
        return self.server.request(method, target, headers)

    def test_whole_file(self):
        self.assertEqual(self.server.raw_response("GET", "/page.html"),
                         b"HTTP/1.1 200 OK\r\n" + SECURITY + PAGE_HEAD
                         + b"content-type: text/html\r\ncontent-length: 1000\r\n" + TAIL + PAGE)

    def test_file_without_media_type_gets_the_listener_default(self):
        self.assertEqual(self.server.raw_response("GET", "/README"),
                         b"HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\n" + SECURITY + PAGE_HEAD
                         + b"content-length: 8\r\n" + TAIL + b"read me\n")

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
        self.assertEqual(self.server.raw_response("GET", "/page.html", b"Range: bytes=1000-2000\r\n"),
                         b"HTTP/1.1 416 Requested range not satisfiable\r\n" + SECURITY + PAGE_HEAD
                         + b"content-type: text/html\r\ncontent-length: 0\r\n" + TAIL)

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

    def test_not_modified(self):
        self.assertEqual(
            self.server.raw_response("GET", "/page.html", b"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"),
            b"HTTP/1.1 304 Not Modified\r\ncontent-type: text/plain; charset=utf-8\r\n" + SECURITY
            + b"date: <date>\r\ncontent-length: 0\r\nx-powered-by: ruelle\r\nconnection: close\r\n\r\n")

    def test_directory_without_slash_is_redirected(self):
        self.assertEqual(self.server.raw_response("GET", "/sub?x=1"),
                         b"HTTP/1.1 301 Moved Permanently\r\ncontent-type: text/plain; charset=utf-8\r\n" + SECURITY
                         + b"location: http://h/sub/?x=1\r\ncontent-length: 0\r\n" + TAIL)

    def test_a_path_leaving_the_root_is_not_found(self):
        self.assertEqual(self.server.raw_response("GET", "/..%2Fsecret.txt"),
                         b"HTTP/1.1 404 Not Found\r\ncontent-type: text/plain; charset=utf-8\r\n" + SECURITY
                         + b"content-length: 9\r\n" + TAIL + b"Not Found")


if __name__ == "__main__":
    unittest.main()
