"""Real clients talk to the server without errors."""
import http.client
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

