"""The README's reverse-proxy example, run as written: nginx in front of the server, a
redirect to a directory keeps the public port, a registration goes through."""
import http.client
import os
import re
import shutil
import socket
import subprocess
import time
import unittest

from server import ServerTest
from test_register import FORM_TYPE, ROUTE, added, multipart, user_fields

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def readme_location_block():
    """The nginx `location` block of the README's reverse-proxy section."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## Behind a reverse proxy"):]
    return re.search(r"^    location / \{\n.*?^    \}\n", section, re.M | re.S).group(0)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ProxyTest(ServerTest):
    site = {"index.html": b"<h1>home</h1>\n", "sub/index.html": b"sub\n"}
    env = {"PORT": "0", "LISTEN_ADDRESS": "127.0.0.1"}

    def prepare(self):
        os.makedirs(os.path.join(self.root, "data"))
        with open(os.path.join(self.root, "data", "users.json"), "w") as f:
            f.write("{}")

    def setUp(self):
        if not os.path.exists(NGINX):
            self.skipTest("nginx is not installed")
        super().setUp()
        self.public_port = free_port()
        conf_dir = os.path.join(self.root, "nginx")
        os.makedirs(conf_dir)
        location = readme_location_block().replace("127.0.0.1:8123", f"127.0.0.1:{self.server.port}")
        conf = f"""
daemon off;
master_process off;
worker_processes 1;
pid {conf_dir}/nginx.pid;
error_log {conf_dir}/error.log;
events {{}}
http {{
    access_log off;
    client_body_temp_path {conf_dir}/body;
    proxy_temp_path {conf_dir}/proxy;
    fastcgi_temp_path {conf_dir}/fastcgi;
    uwsgi_temp_path {conf_dir}/uwsgi;
    scgi_temp_path {conf_dir}/scgi;
    server {{
        listen 127.0.0.1:{self.public_port};
{location}
    }}
}}
"""
        with open(os.path.join(conf_dir, "nginx.conf"), "w") as f:
            f.write(conf)
        self.nginx = subprocess.Popen([NGINX, "-p", conf_dir, "-c", os.path.join(conf_dir, "nginx.conf")],
                                      stderr=subprocess.PIPE)
        self.addCleanup(self.nginx.wait)
        self.addCleanup(self.nginx.kill)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.public_port), timeout=1).close()
                break
            except OSError:
                if self.nginx.poll() is not None or time.time() > deadline:
                    self.fail("nginx did not start: " + self.nginx.stderr.read().decode(errors="replace"))
                time.sleep(0.05)

    def through_proxy(self, method, target, body=None, headers=None):
        """One request through nginx, as a client would send it (Host with the public port)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.public_port, timeout=10)
        try:
            conn.request(method, target, body=body, headers=headers or {})
            res = conn.getresponse()
            return res.status, res.getheader("Location"), res.read()
        finally:
            conn.close()

    def test_redirect_keeps_the_public_port(self):
        status, location, _ = self.through_proxy("GET", "/sub?x=1")
        self.assertEqual((status, location), (301, f"http://127.0.0.1:{self.public_port}/sub/?x=1"))
        status, _, body = self.through_proxy("GET", "/sub/")
        self.assertEqual((status, body), (200, b"sub\n"))

    def test_registration_through_the_proxy(self):
        status, _, body = self.through_proxy("POST", ROUTE, multipart(user_fields("proxied")),
                                             {"Content-Type": FORM_TYPE})
        self.assertEqual((status, body.decode()), (200, added("proxied")))
        with open(os.path.join(self.root, "data", "users.json")) as f:
            self.assertIn('"proxied"', f.read())


if __name__ == "__main__":
    unittest.main()
