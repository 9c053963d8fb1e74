"""Real clients talk to the server without errors."""
import http.client
import os
import resource
import shutil
import subprocess
import unittest

from server import ServerTest


class ClientsTest(ServerTest):
    site = {"index.html": b"<h1>home</h1>\n", "sub/index.html": b"sub\n", "big.bin": bytes(range(256)) * 4096}

    def url(self, path):
        return f"http://127.0.0.1:{self.server.port}{path}"

    def test_http_client_keep_alive(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        for path, status, body in [("/", 200, b"<h1>home</h1>\n"), ("/missing", 404, b"Not Found"),
                                   ("/sub/", 200, b"sub\n"), ("/big.bin", 200, bytes(range(256)) * 4096)]:
            conn.request("GET", path)
            res = conn.getresponse()
            self.assertEqual((res.status, res.read()), (status, body), path)
        conn.request("HEAD", "/big.bin")
        res = conn.getresponse()
        self.assertEqual(res.getheader("content-length"), str(256 * 4096))
        self.assertEqual(res.read(), b"")
        conn.close()

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl(self):
        out = subprocess.run(["curl", "-sS", "--fail-with-body", self.url("/"), self.url("/sub/"),
                              "-o", "/dev/null", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\n"],
                             capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(b"\n")[:2], [b"200 1", b"200 0"])
        out = subprocess.run(["curl", "-sS", "-L", self.url("/sub")], capture_output=True, timeout=30)
        self.assertEqual(out.stdout, b"sub\n")
        out = subprocess.run(["curl", "-sS", "-r", "10-19", self.url("/big.bin")], capture_output=True, timeout=30)
        self.assertEqual(out.stdout, bytes(range(10, 20)))

    @unittest.skipUnless(shutil.which("wget"), "wget is not installed")
    def test_wget(self):
        out = subprocess.run(["wget", "-q", "-O", "-", self.url("/sub")], capture_output=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, b"sub\n")


if __name__ == "__main__":
    unittest.main()


DESCRIPTOR_LIMIT = 64


def limit_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT))


# The sanitizers' runtime needs descriptors of its own (it checks an object's type through
# a pipe); at the limit it takes the object for a wrong one and stops the server.
@unittest.skipIf(os.environ.get("RUELLE_SANITIZED") == "1", "the sanitizers need free descriptors")
class DescriptorLimitTest(ServerTest):
    """The server may hold only DESCRIPTOR_LIMIT open files: more clients than that wait
    in the listen queue, and are served once others leave."""

    preexec = staticmethod(limit_descriptors)

    def test_clients_past_the_limit_are_served_once_others_leave(self):
        holders = [self.server.connect() for _ in range(DESCRIPTOR_LIMIT)]
        out, err = self.server.wait_output(lambda out, err: b"Cannot accept a connection" in err)
        self.assertIn(b"Cannot accept a connection: Too many open files", err)
        late = self.server.connect()  # waits in the listen queue
        late.sendall(b"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        for s in holders:
            s.close()
        late.settimeout(10)
        got = b""
        while chunk := late.recv(65536):
            got += chunk
        late.close()
        self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got)
        self.assertTrue(got.endswith(b"<h1>home</h1>\n"), got)
