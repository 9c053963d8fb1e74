"""The operator guide's reverse-proxy configurations, run as written in front of the server:
nginx (its TLS server block, and its location block in a plain HTTP server), HAProxy,
Apache httpd and Caddy.

Each block is read from the "Behind a reverse proxy" section of doc/operating.md. The TLS blocks run
whole, over TLS, with a throwaway self-signed certificate for www.example.org that openssl
makes in the temporary folder; only the certificate paths, the public port (a free
loopback port) and the server's port are replaced, and the proxy runs unprivileged in the
foreground from a configuration in the temporary folder. The client connects to the
loopback address and names www.example.org (SNI and Host, with the public port), as a
browser would. Through each proxy: a redirect to a directory keeps the public scheme,
host and port; a client's own X-Forwarded-Host / X-Forwarded-Proto never reach the
Location; a registration goes through. A proxy that is not installed is skipped."""
import http.client
import os
import re
import shutil
import socket
import ssl
import subprocess
import textwrap
import time
import unittest

from server import ServerTest, free_port
from test_register import FORM_TYPE, ROUTE, added, multipart, user_fields

GUIDE = os.path.join(os.path.dirname(__file__), "..", "..", "doc", "operating.md")
PUBLIC_HOST = "www.example.org"
GUIDE_PORT = "127.0.0.1:8123"  # the server's address in the guide's blocks


def find_program(name):
    return shutil.which(name) or next(
        (p for p in (f"/usr/sbin/{name}", f"/usr/bin/{name}") if os.access(p, os.X_OK)), None)


def readme_block(proxy):
    """The first code block (indented by four spaces) under "### <proxy>" in the guide's
    reverse-proxy section, without its indentation."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## Behind a reverse proxy"):]
    section = section[:section.index("\n## ", 1)]
    start = section.index(f"\n### {proxy}\n")
    end = section.find("\n### ", start + 1)
    subsection = section[start:end if end >= 0 else None]
    block = re.search(r"(?:^    .*\n)(?:^    .*\n|^\n)*", subsection, re.M)
    if block is None:
        raise AssertionError(f"the guide shows no {proxy} block")
    return textwrap.dedent(block.group(0)).strip("\n") + "\n"


def replace(text, old, new):
    """text with old replaced by new; old must be there, or the guide's block changed."""
    if old not in text:
        raise AssertionError(f"the guide's block no longer holds {old!r}:\n{text}")
    return text.replace(old, new)



class _Loopback:
    """Connects to the loopback address whatever host the connection names."""

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        if isinstance(self, http.client.HTTPSConnection):
            sock = self._context.wrap_socket(sock, server_hostname=self.host)
        self.sock = sock


class _HTTP(_Loopback, http.client.HTTPConnection):
    pass


class _HTTPS(_Loopback, http.client.HTTPSConnection):
    pass


class ProxyChecks:
    """The checks, run through the proxy that a subclass starts in start_proxy."""

    site = {"index.html": b"<h1>home</h1>\n", "sub/index.html": b"sub\n"}
    env = {"PORT": "0", "LISTEN_ADDRESS": "127.0.0.1"}
    scheme = "https"
    # program: the proxy's executable, by name (set by each subclass)

    def prepare(self):
        os.makedirs(os.path.join(self.root, "data"))
        with open(os.path.join(self.root, "data", "users.json"), "w") as f:
            f.write("{}")

    def setUp(self):
        self.binary = find_program(self.program)
        if self.binary is None:
            self.skipTest(f"{self.program} is not installed")
        if self.scheme == "https" and find_program("openssl") is None:
            self.skipTest("openssl is not installed: no certificate for the TLS blocks")
        super().setUp()
        self.public_port = free_port()
        self.conf_dir = os.path.join(self.root, self.program)
        os.makedirs(self.conf_dir)
        if self.scheme == "https":
            self.make_certificate()
        self.proxy_log = open(os.path.join(self.conf_dir, "console.txt"), "wb")
        self.addCleanup(self.proxy_log.close)
        command, env = self.start_proxy()
        self.proxy = subprocess.Popen(command, cwd=self.conf_dir, stdin=subprocess.DEVNULL,
                                      stdout=self.proxy_log, stderr=subprocess.STDOUT,
                                      env=dict(os.environ, **(env or {})))
        self.addCleanup(self.stop_proxy)
        deadline = time.time() + 15
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.public_port), timeout=1).close()
                break
            except OSError:
                if self.proxy.poll() is not None or time.time() > deadline:
                    self.fail(f"{self.program} did not start:\n" + self.proxy_output())
                time.sleep(0.05)

    def stop_proxy(self):
        self.proxy.terminate()
        try:
            self.proxy.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proxy.kill()
            self.proxy.wait()

    def proxy_output(self):
        with open(os.path.join(self.conf_dir, "console.txt"), "rb") as f:
            return f.read().decode(errors="replace")

    def make_certificate(self):
        self.cert = os.path.join(self.conf_dir, "cert.pem")
        self.key = os.path.join(self.conf_dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
                        "-subj", f"/CN={PUBLIC_HOST}", "-addext", f"subjectAltName=DNS:{PUBLIC_HOST}"],
                       check=True, capture_output=True, timeout=30)
        self.cert_and_key = os.path.join(self.conf_dir, "cert-and-key.pem")
        with open(self.cert_and_key, "w") as out:
            for path in (self.cert, self.key):
                with open(path) as f:
                    out.write(f.read())

    def write_conf(self, name, text):
        path = os.path.join(self.conf_dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def upstream(self, block):
        return replace(block, GUIDE_PORT, f"127.0.0.1:{self.server.port}")

    def through_proxy(self, method, target, body=None, headers=()):
        """One request through the proxy, as a browser sends it: to the public host, with
        the public port in Host. headers is a list of (name, value), a name may repeat."""
        if self.scheme == "https":
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            conn = _HTTPS(PUBLIC_HOST, self.public_port, timeout=20, context=context)
        else:
            conn = _HTTP(PUBLIC_HOST, self.public_port, timeout=20)
        try:
            conn.putrequest(method, target)
            for name, value in headers:
                conn.putheader(name, value)
            if body is not None:
                conn.putheader("Content-Length", str(len(body)))
            conn.endheaders(body)
            res = conn.getresponse()
            return res.status, res.getheader("Location"), res.read()
        finally:
            conn.close()

    def test_redirect_keeps_the_public_scheme_host_and_port(self):
        status, location, _ = self.through_proxy("GET", "/sub?x=1")
        self.assertEqual((status, location), (301, f"{self.scheme}://{PUBLIC_HOST}:{self.public_port}/sub/?x=1"),
                         self.proxy_output())
        status, _, body = self.through_proxy("GET", "/sub/")
        self.assertEqual((status, body), (200, b"sub\n"))

    def test_a_clients_forwarded_headers_never_reach_the_location(self):
        other_scheme = "http" if self.scheme == "https" else "https"
        cases = [
            [("X-Forwarded-Host", "evil.example")],
            [("X-Forwarded-Host", "evil.example:8443"), ("X-Forwarded-Host", "other.example")],
            [("X-Forwarded-Host", "evil.example, other.example")],
            [("X-Forwarded-Proto", other_scheme)],
            [("X-Forwarded-Proto", other_scheme), ("X-Forwarded-Host", "evil.example")],
        ]
        for headers in cases:
            with self.subTest(headers=headers):
                status, location, _ = self.through_proxy("GET", "/sub", headers=headers)
                self.assertEqual((status, location), (301, f"{self.scheme}://{PUBLIC_HOST}:{self.public_port}/sub/"))

    def test_registration_through_the_proxy(self):
        status, _, body = self.through_proxy("POST", ROUTE, multipart(user_fields("proxied")),
                                             [("Content-Type", FORM_TYPE)])
        self.assertEqual((status, body.decode()), (200, added("proxied")))
        with open(os.path.join(self.root, "data", "users.json")) as f:
            self.assertIn('"proxied"', f.read())


class NginxTest:
    program = "nginx"

    def nginx(self, server_block):
        d = self.conf_dir
        conf = f"""daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{}}
http {{
    access_log off;
    client_body_temp_path {d}/body;
    proxy_temp_path {d}/proxy;
    fastcgi_temp_path {d}/fastcgi;
    uwsgi_temp_path {d}/uwsgi;
    scgi_temp_path {d}/scgi;
{textwrap.indent(server_block, "    ")}
}}
"""
        return [self.binary, "-p", d, "-c", self.write_conf("nginx.conf", conf)], None


class NginxTLSTest(ProxyChecks, NginxTest, ServerTest):
    """The README's nginx server block, TLS and all."""

    def start_proxy(self):
        block = self.upstream(readme_block("nginx"))
        block = replace(block, "listen 443 ssl;", f"listen 127.0.0.1:{self.public_port} ssl;")
        block = re.sub(r"ssl_certificate( +)\S+;", f"ssl_certificate\\1{self.cert};", block)
        block = re.sub(r"ssl_certificate_key( +)\S+;", f"ssl_certificate_key\\1{self.key};", block)
        return self.nginx(block)


class NginxPlainTest(ProxyChecks, NginxTest, ServerTest):
    """The location block of the guide's nginx server block, in a plain HTTP server."""

    scheme = "http"

    def start_proxy(self):
        block = self.upstream(readme_block("nginx"))
        location = re.search(r"^    location / \{\n.*?^    \}\n", block, re.M | re.S)
        self.assertIsNotNone(location, block)
        return self.nginx(f"server {{\n    listen 127.0.0.1:{self.public_port};\n{location.group(0)}}}\n")


class HAProxyTest(ProxyChecks, ServerTest):
    program = "haproxy"

    def start_proxy(self):
        block = self.upstream(readme_block("HAProxy"))
        block = re.sub(r"bind :443 ssl crt \S+", f"bind 127.0.0.1:{self.public_port} ssl crt {self.cert_and_key}",
                       block)
        self.assertIn(self.cert_and_key, block)
        return [self.binary, "-db", "-f", self.write_conf("haproxy.cfg", block)], None


class ApacheTest(ProxyChecks, ServerTest):
    """Apache httpd in one process (-X), with a main configuration of its own that loads
    the modules the README enables; the guide's virtual host inside it."""

    program = "apache2"

    def start_proxy(self):
        modules = next((d for d in ("/usr/lib/apache2/modules", "/usr/lib64/httpd/modules", "/usr/lib/httpd/modules")
                        if os.path.exists(os.path.join(d, "mod_proxy.so"))), None)
        if modules is None:
            self.skipTest("the modules of Apache httpd are not found")
        block = self.upstream(readme_block("Apache httpd"))
        block = replace(block, "<VirtualHost *:443>", f"<VirtualHost 127.0.0.1:{self.public_port}>")
        block = re.sub(r"SSLCertificateFile( +)\S+", f"SSLCertificateFile\\1{self.cert}", block)
        block = re.sub(r"SSLCertificateKeyFile( +)\S+", f"SSLCertificateKeyFile\\1{self.key}", block)
        d = self.conf_dir
        load = "\n".join(f"LoadModule {name}_module {modules}/mod_{name}.so" for name in
                         ("mpm_event", "authz_core", "socache_shmcb", "ssl", "proxy", "proxy_http", "headers"))
        # Run as root, Apache serves as another user (it refuses root); it opens its files first.
        user = "User nobody\nGroup nogroup\n" if os.geteuid() == 0 else ""
        conf = f"""ServerRoot {d}
DefaultRuntimeDir {d}
PidFile {d}/httpd.pid
ErrorLog {d}/error.log
LogLevel warn
ServerName localhost
Listen 127.0.0.1:{self.public_port}
{load}
{user}
{block}"""
        return [self.binary, "-X", "-f", self.write_conf("httpd.conf", conf)], None

    def stop_proxy(self):
        super().stop_proxy()
        if os.path.exists(os.path.join(self.conf_dir, "error.log")):
            with open(os.path.join(self.conf_dir, "error.log"), "rb") as f:
                self.proxy_log.write(f.read())


class CaddyTest(ProxyChecks, ServerTest):
    """The README's Caddy site, with the throwaway certificate in place of the one Caddy
    would obtain, on the loopback address, and no admin endpoint."""

    program = "caddy"

    def start_proxy(self):
        block = self.upstream(readme_block("Caddy"))
        block = replace(block, f"{PUBLIC_HOST} {{",
                        f"https://{PUBLIC_HOST}:{self.public_port} {{\n"
                        f"    bind 127.0.0.1\n    tls {self.cert} {self.key}")
        conf = "{\n    admin off\n    auto_https disable_redirects\n}\n\n" + block
        home = os.path.join(self.conf_dir, "home")
        env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_CONFIG_HOME": os.path.join(home, "config")}
        return [self.binary, "run", "--adapter", "caddyfile", "--config", self.write_conf("Caddyfile", conf)], env


if __name__ == "__main__":
    unittest.main()
