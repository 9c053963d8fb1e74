#!/usr/bin/env python3
"""Resident memory of the server before and after its first failures.

Starts a server (PORT=0, a temporary site), fetches a page, then sends two requests that
fail with a stack block (GET /%ff and an If-Modified-Since of "yesterday"), reading the
server's resident set (VmRSS, split into RssAnon and RssFile, from /proc/<pid>/status)
after each. The first stack block reads the program's debug information; the file part
is that information mapped read-only, which the kernel may drop under memory pressure.

    bench/first_failure_memory.py [path/to/ruelle]

Prints one row per moment. Nothing is asserted.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def status(pid):
    text = open(f"/proc/{pid}/status").read()
    return [int(re.search(rf"{key}:\s+(\d+)", text).group(1)) / 1024 for key in ("VmRSS", "RssAnon", "RssFile")]


def get(port, target, extra=""):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: h\r\n{extra}Connection: close\r\n\r\n".encode())
        while s.recv(65536):
            pass


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/ruelle")
    root = tempfile.mkdtemp(prefix="ruelle-bench-")
    try:
        os.makedirs(os.path.join(root, "www"))
        os.makedirs(os.path.join(root, "work"))
        with open(os.path.join(root, "www", "index.html"), "w") as f:
            f.write("<h1>home</h1>\n")
        out_path = os.path.join(root, "out.log")
        with open(out_path, "wb") as out, open(os.path.join(root, "err.log"), "wb") as err:
            server = subprocess.Popen([binary], cwd=os.path.join(root, "work"), env={"PORT": "0", "TZ": "UTC"},
                                      stdout=out, stderr=err)
        try:
            port = None
            for _ in range(250):
                m = re.match(rb"Server listening on port (\d+)", open(out_path, "rb").read())
                if m:
                    port = int(m.group(1))
                    break
                time.sleep(0.02)
            print("moment                     resident   anonymous   file")
            steps = [("after one page", "/index.html", ""), ("after the first failure", "/%ff", ""),
                     ("after a second failure", "/", "If-Modified-Since: yesterday\r\n")]
            for label, target, extra in steps:
                get(port, target, extra)
                time.sleep(0.3)
                rss, anon, file = status(server.pid)
                print(f"{label:25}  {rss:6.1f} MB  {anon:6.1f} MB  {file:6.1f} MB")
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
