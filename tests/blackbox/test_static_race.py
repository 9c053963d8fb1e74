"""A directory of the site swapped, again and again, with a link to a folder outside the
site while its file is requested: no byte from outside ever reaches the client.

The file inside may not be read by the server, so every lookup that finds it fails to
open it; that failure is the answer (500), never a later open by name, which the swap
could lead outside. The server runs as "nobody" when the tests run as root, since
permission bits do not bind root.
"""
import os
import subprocess
import sys
import unittest

from server import ServerTest, read_response

INSIDE = b"inside, not readable\n"
OUTSIDE = b"OUTSIDE-THE-SITE " * 8
SWAP_SECONDS = 4

# Exchanges two names atomically (renameat2 with RENAME_EXCHANGE) until the time is up,
# then prints how many exchanges it made.
SWAPPER = r"""
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
a, b, seconds = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2]), float(sys.argv[3])
swaps, end = 0, time.monotonic() + seconds
while time.monotonic() < end:
    for _ in range(100):
        if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
            raise OSError(ctypes.get_errno(), "renameat2")
        swaps += 1
print(swaps)
"""


class SwappedDirectoryTest(ServerTest):
    site = {"index.html": b"<h1>home</h1>\n", "d/secret.txt": INSIDE}
    unprivileged = True

    def prepare(self):
        # The server's user may enter every folder and read everything but the one file.
        for folder in (self.www, os.path.join(self.www, "d")):
            os.chmod(folder, 0o755)
        outside = os.path.join(self.root, "outside")
        os.mkdir(outside, 0o755)
        with open(os.path.join(outside, "secret.txt"), "wb") as f:
            f.write(OUTSIDE)
        os.chmod(os.path.join(outside, "secret.txt"), 0o644)
        os.chmod(os.path.join(self.www, "d", "secret.txt"), 0o000)
        os.symlink(outside, os.path.join(self.www, "swap"))

    def test_no_byte_from_outside_reaches_the_client(self):
        swapper = subprocess.Popen(
            [sys.executable, "-c", SWAPPER, os.path.join(self.www, "d"), os.path.join(self.www, "swap"),
             str(SWAP_SECONDS)],
            stdout=subprocess.PIPE)
        self.addCleanup(swapper.kill)
        statuses = {}
        leaked = whole = 0
        request = b"GET /d/secret.txt HTTP/1.1\r\nHost: h\r\n\r\n"
        s = None
        while swapper.poll() is None:
            try:
                if s is None:
                    s = self.server.connect()
                s.sendall(request)
                res = read_response(s)
            except (OSError, EOFError):
                if s is not None:
                    s.close()
                s = None
                continue
            statuses[res.status] = statuses.get(res.status, 0) + 1
            if res.body and OUTSIDE.startswith(res.body):
                leaked += 1
                whole += len(res.body) == len(OUTSIDE)
            if (res.header("connection") or "").lower() == "close":
                s.close()
                s = None
        if s is not None:
            s.close()
        swaps = int(swapper.communicate()[0])
        print(f"\n{sum(statuses.values())} answers {statuses}, {swaps} swaps, {leaked} bodies from outside"
              f" ({whole} whole)",
              file=sys.stderr)
        self.assertEqual(swapper.returncode, 0)
        self.assertEqual(leaked, 0, statuses)
        # Both sides of the swap were met: the file that cannot be opened, the link outside.
        self.assertEqual(sorted(statuses), [404, 500], statuses)
        _, err = self.server.wait_output(lambda o, e: b"Permission denied" in e)
        real = os.path.realpath(self.www) + "/d/secret.txt"
        self.assertIn(f"Cannot open the file {real}: Permission denied".encode(), err)


if __name__ == "__main__":
    unittest.main()
