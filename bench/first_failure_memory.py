#!/usr/bin/env python3
"""Resident memory of the server before and after one failure of every kind.

Starts a server (PORT=0, a temporary site with a user store that is not JSON), fetches a
page, then sends, one after the other, a request for each kind of failure that writes a
stack block: each way forming a Request can fail, each way the static handler can fail,
and a registration whose store fails (reported on the console). After each it reads the
server's resident set (VmRSS, split into RssAnon and RssFile, from /proc/<pid>/status)
and prints it with its growth over the server after its first page. Every request must
have been answered with the status the row names; a row that was not says so.

    bench/first_failure_memory.py [path/to/ruelle]

Nothing is asserted: the figures go into the performance document.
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


def exchange(port, request):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    return answer


def get(target, extra=""):
    return f"GET {target} HTTP/1.1\r\nHost: h\r\n{extra}Connection: close\r\n\r\n".encode()


def registration():
    boundary = "b0undary"
    fields = {"username": "memo", "useremail": "m@example.org", "userpwd": "pw", "firstname": "M",
              "lastname": "O", "birthdate": "2000-01-01"}
    body = "".join(f"--{boundary}\r\nContent-Disposition: form-data; name=\"{k}\"\r\n\r\n{v}\r\n"
                   for k, v in fields.items()) + f"--{boundary}--\r\n"
    return (f"POST /htbin/register.py HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
            f"Content-Length: {len(body.encode())}\r\n\r\n{body}").encode()


# (row, request, status expected)
KINDS = [
    ("a page (no failure)", get("/index.html"), 200),
    ("URL: path not UTF-8", get("/%ff"), 400),
    ("URL: bad target", b"GET http://[v1.x/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 400),
    ("URL: fragment", b"GET http://h/a#b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 400),
    ("URL: path without /", b"GET urn:x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 400),
    ("URL: bad port", b"GET / HTTP/1.1\r\nHost: h:99999\r\nConnection: close\r\n\r\n", 500),
    ("URL: bad host", b"GET / HTTP/1.1\r\nHost: [::1\r\nConnection: close\r\n\r\n", 500),
    ("URL: bad scheme", get("/", "X-Forwarded-Proto: 1x\r\n"), 500),
    ("handler: If-Modified-Since", get("/", "If-Modified-Since: yesterday\r\n"), 500),
    ("handler: range past 64 bits", get("/index.html", "Range: bytes=99999999999999999999-\r\n"), 500),
    ("store: not JSON (console)", registration(), 200),
]


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/ruelle")
    root = tempfile.mkdtemp(prefix="ruelle-bench-")
    try:
        for folder in ("www", "work", "data"):
            os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, "www", "index.html"), "w") as f:
            f.write("<h1>home</h1>\n")
        with open(os.path.join(root, "data", "users.json"), "w") as f:
            f.write("{")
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
            print(f"{'after':30}  resident   anonymous   file      growth")
            idle = None
            for label, request, want in KINDS:
                answer = exchange(port, request)
                got = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0
                time.sleep(0.3)
                rss, anon, file = status(server.pid)
                idle = idle if idle is not None else rss
                note = "" if got == want else f"  (answered {got}, not {want})"
                print(f"{label:30}  {rss:6.1f} MB  {anon:6.1f} MB  {file:6.1f} MB  {rss - idle:+5.1f} MB{note}")
            reports = open(os.path.join(root, "err.log"), "rb").read().count(b"ERROR - ")
            print(f"(error reports written: {reports})")
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
