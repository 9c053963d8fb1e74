"""The Debian package: built by CPack from the tested build, it passes lintian, its units
pass systemd-analyze, and the packaged program, unpacked into a throwaway root, serves
the packaged example site."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from server import BINARY, Server, write_tree

SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
UNITS = ["ruelle.service", "ruelle@.service", "ruelle.socket", "ruelle-socket.service"]
SANITIZED = os.environ.get("RUELLE_SANITIZED") == "1"


@unittest.skipUnless(shutil.which("cpack") and shutil.which("dpkg-deb"), "cpack or dpkg-deb is not installed")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BINARY:
            raise unittest.SkipTest("RUELLE_BINARY is not set")
        cls.work = tempfile.mkdtemp(prefix="ruelle-package-")
        build = os.path.dirname(os.path.abspath(BINARY))
        subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                        "-B", cls.work], check=True, stdout=subprocess.DEVNULL)
        cls.deb = glob.glob(os.path.join(cls.work, "ruelle_*_amd64.deb"))[0]
        cls.root = os.path.join(cls.work, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def packaged(self, path):
        return os.path.join(self.root, path)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_finds_no_error_nor_warning(self):
        if SANITIZED:
            self.skipTest("the sanitized build is never shipped")
        result = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]: ")

    def test_program_keeps_its_debug_information(self):
        with open(self.packaged("usr/sbin/ruelle"), "rb") as f:
            self.assertIn(b".debug_line", f.read())

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_units_verify_and_are_hardened(self):
        # verify looks the units' targets up under --root: the host's, copied beside ours.
        unit_dir = self.packaged("usr/lib/systemd/system")
        for pattern in ("*.target", "*.slice"):
            for path in glob.glob(os.path.join("/lib/systemd/system", pattern)):
                shutil.copy(path, unit_dir)
        for unit in UNITS:
            with self.subTest(unit):
                result = subprocess.run(["systemd-analyze", "verify", "--man=no", f"--root={self.root}",
                                         os.path.join(unit_dir, unit)], capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                if unit.endswith(".service"):
                    # 12 is an exposure of 1.2.
                    result = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--threshold=12",
                                             os.path.join(unit_dir, unit)], capture_output=True, text=True)
                    self.assertEqual(result.returncode, 0, result.stdout[-300:] + result.stderr)

    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_manual_page_formats_without_warnings(self):
        result = subprocess.run(["man", "--warnings", "-l", self.packaged("usr/share/man/man8/ruelle.8.gz")],
                                capture_output=True, text=True, env={**os.environ, "MANWIDTH": "80"})
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("SYNOPSIS", result.stdout)

    def test_packaged_program_serves_the_example_site(self):
        site = tempfile.mkdtemp(prefix="ruelle-package-site-")
        self.addCleanup(shutil.rmtree, site, ignore_errors=True)
        os.symlink(self.packaged("usr/share/ruelle/www"), os.path.join(site, "www"))
        write_tree(os.path.join(site, "data"), {"users.json": b"{}"})
        server = Server(site, argv=[self.packaged("usr/sbin/ruelle")])
        self.addCleanup(server.stop)
        self.assertIsNotNone(server.wait_started(), server.stderr())
        response = server.request("GET", "/index.html")
        self.assertEqual(response.status_line, b"HTTP/1.1 200 OK")
        with open(os.path.join(SOURCE_ROOT, "example", "www", "index.html"), "rb") as f:
            self.assertEqual(response.body, f.read())


if __name__ == "__main__":
    unittest.main()
