"""Start-up: PORT and the choice of the site root."""
import os
import shutil
import socket
import tempfile
import time
import unittest

from server import BINARY, Server, free_port, write_tree



class StartupTest(unittest.TestCase):
    def setUp(self):
        if not BINARY:
            self.skipTest("RUELLE_BINARY is not set")
        self.root = tempfile.mkdtemp(prefix="ruelle-start-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def start(self, env, www=True):
        if www:
            write_tree(os.path.join(self.root, "www"), {"index.html": b"parent"})
        server = Server(self.root, env=env)
        self.addCleanup(server.stop)
        return server

    def get_root(self, server):
        return server.request("GET", "/").body

    def test_port_forms(self):
        port = free_port()
        cases = {
            "decimal with spaces": (f" {port} ", port),
            "hexadecimal": (hex(port), port),
            "upper-case hexadecimal prefix": ("0X" + format(port, "X"), port),
            "leading zero": ("0" + str(port), port),
            "plus sign": ("+" + str(port), port),
        }
        for name, (text, want) in cases.items():
            with self.subTest(name):
                server = self.start({"PORT": text})
                self.assertEqual(server.wait_started(), want)
                self.assertEqual(server.stdout(), f"Server listening on port {want}\n".encode())
                self.assertEqual(self.get_root(server), b"parent")
                server.stop()

    def test_port_zero_prints_the_chosen_port(self):
        server = self.start({"PORT": "0"})
        port = server.wait_started()
        self.assertNotEqual(port, 0)
        self.assertEqual(self.get_root(server), b"parent")

    def test_threads_are_named(self):
        # top -H, ps -L and perf show each thread's comm.
        server = self.start({"PORT": "0"})
        server.wait_started()
        task_dir = f"/proc/{server.proc.pid}/task"
        want = {"ruelle", "ruelle-store", "ruelle-console"}
        names = set()
        for _ in range(250):
            names = set()
            for task in os.listdir(task_dir):
                with open(os.path.join(task_dir, task, "comm")) as f:
                    names.add(f.read().strip())
            if want <= names:
                break
            time.sleep(0.02)
        self.assertLessEqual(want, names)

    def test_port_unset_means_8123(self):
        server = self.start({})
        port = server.wait_started()
        if port is None and b"in use" in server.stderr():
            self.skipTest("port 8123 is taken on this machine")
        self.assertEqual(port, 8123)

    def test_bad_ports_fail_before_listening(self):
        for text in ["", "abc", "65536", "-1", "0x", "12 34"]:
            with self.subTest(port=text):
                server = self.start({"PORT": text})
                self.assertIsNone(server.wait_started())
                self.assertNotEqual(server.proc.returncode, 0)
                self.assertEqual(server.stdout(), b"")
                self.assertIn(b"port", server.stderr().lower())

    def test_port_in_use_fails_in_plain_words(self):
        with socket.socket() as s:
            s.bind(("0.0.0.0", 0))
            s.listen()
            port = s.getsockname()[1]
            server = self.start({"PORT": str(port)})
            self.assertIsNone(server.wait_started())
            self.assertNotEqual(server.proc.returncode, 0)
            self.assertEqual(server.stdout(), b"")
            self.assertEqual(server.stderr(),
                             f"ruelle: cannot start: Cannot listen on 0.0.0.0:{port}: Address already in use\n".encode())

    def test_listen_address_picks_the_address(self):
        try:
            with socket.socket(socket.AF_INET6) as probe:
                probe.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback on this machine")
        server = self.start({"PORT": "0", "LISTEN_ADDRESS": "::1"})
        port = server.wait_started()
        self.assertIsNotNone(port, server.stderr())
        with socket.create_connection(("::1", port), timeout=5) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n")
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 200 OK\r\n"))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5)
        server.stop()
        server = self.start({"PORT": "0", "LISTEN_ADDRESS": "127.0.0.1"}, www=False)
        self.assertIsNotNone(server.wait_started(), server.stderr())
        self.assertEqual(self.get_root(server), b"parent")

    def test_bad_listen_address_fails_before_listening(self):
        for text in ["", "localhost", "127.0.0.1:80", "192.0.2.1"]:
            with self.subTest(address=text):
                server = self.start({"PORT": "0", "LISTEN_ADDRESS": text})
                self.assertIsNone(server.wait_started())
                self.assertNotEqual(server.proc.returncode, 0)
                self.assertEqual(server.stdout(), b"")
                self.assertIn(b"LISTEN_ADDRESS" if text != "192.0.2.1" else b"Cannot listen on 192.0.2.1:0: ",
                              server.stderr())

    def test_site_root_choices(self):
        work = os.path.join(self.root, "work")
        os.makedirs(work)
        write_tree(os.path.join(work, "www"), {"index.html": b"local"})
        elsewhere = os.path.join(self.root, "elsewhere")
        write_tree(elsewhere, {"index.html": b"linked"})
        parent = os.path.join(self.root, "www")

        def arrange(kind):
            if os.path.islink(parent) or os.path.isfile(parent):
                os.remove(parent)
            elif os.path.isdir(parent):
                shutil.rmtree(parent)
            if kind == "dir":
                write_tree(parent, {"index.html": b"parent"})
            elif kind == "file":
                with open(parent, "wb") as f:
                    f.write(b"not a directory")
            elif kind == "link":
                os.symlink(elsewhere, parent)

        for kind, want in [("dir", b"parent"), ("file", b"local"), ("none", b"local"), ("link", b"linked")]:
            with self.subTest(parent=kind):
                arrange(kind)
                server = self.start({"PORT": "0"}, www=False)
                self.assertIsNotNone(server.wait_started(), server.stderr())
                self.assertEqual(self.get_root(server), want)
                server.stop()

    def test_no_site_root_fails_naming_www(self):
        server = self.start({"PORT": "abc"}, www=False)
        self.assertIsNone(server.wait_started())
        self.assertNotEqual(server.proc.returncode, 0)
        self.assertIn(b'A directory corresponding to fileSystemPath "www" could not be found', server.stderr())
        self.assertNotIn(b"PORT", server.stderr())
        self.assertEqual(server.stdout(), b"")


if __name__ == "__main__":
    unittest.main()
