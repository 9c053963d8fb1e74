"""The sign-up route on the wire: every reply of POST /htbin/register.py, the user store file,
concurrent registrations, and a body that is left unread after a failure."""
import hashlib
import json
import os
import re
import resource
import signal
import socket
import threading
import unittest

from server import LOG_LINE, ServerTest, read_response

ROUTE = "/htbin/register.py"
BOUNDARY = b"----ruelle-form-7f3a"
FORM_TYPE = "multipart/form-data; boundary=" + BOUNDARY.decode()
NAMES = ("username", "useremail", "userpwd", "firstname", "lastname", "birthdate")
TAKEN = "Erreur : Le nom d'utilisateur existe déjà"
ABSENT = "Erreur : Formulaire absent"
MALFORMED = "Erreur : Formulaire mal formé"
TOO_LARGE = "Erreur : Formulaire trop volumineux"
TOKEN_PATTERN = '/[^()<>@,;:"\\\\/[\\]?={} \\t\\x00-\\x1F\\x7F]+/'


def added(name):
    return "L'utilisateur " + name + " a bien été enregistré"


def user_fields(name, **changes):
    """The six fields of a valid form, in form order, as (name, value) pairs."""
    values = {"username": name, "useremail": name + "@example.org", "userpwd": "secret-" + name,
              "firstname": "First", "lastname": "Last", "birthdate": "2000-01-31"}
    values.update(changes)
    return list(values.items())


def encode(text):
    return text if isinstance(text, bytes) else text.encode()


def field(name, value, headers=b""):
    """One part's bytes (header block and content) for a form field."""
    return (b'Content-Disposition: form-data; name="' + encode(name) + b'"\r\n' + headers + b"\r\n"
            + encode(value))


def multipart(parts, boundary=BOUNDARY, close=b"--\r\n"):
    """A multipart body: each item is (name, value) or a part's raw bytes (headers, blank
    line, content); every byte is the caller's."""
    body = b""
    for part in parts:
        raw = part if isinstance(part, bytes) else field(*part)
        body += b"--" + boundary + b"\r\n" + raw + b"\r\n"
    return body + b"--" + boundary + close


def stored_user(fields):
    """What the store holds for a form given as (name, value) pairs: the six keys in order,
    the password as its SHA-512 digest."""
    values = dict(fields)
    user = {key: values[key] for key in NAMES}
    user["userpwd"] = hashlib.sha512(values["userpwd"].encode()).hexdigest()
    return user


def compact(obj):
    """The store's own layout: compact JSON, non-ASCII written as UTF-8."""
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode()


def drawn(value, start, message):
    """A parse diagnostic for an empty span at `start` in a value without tabs."""
    return (f"Error on line 1, column {start + 1}: {message}\n  ╷\n1 │ {value}\n"
            f"  │ {' ' * start}^\n  ╵")


class RegisterFixture(ServerTest):
    """A running server whose store starts as "{}" in root/work/data/users.json. The server
    reads the store anew on every registration, so tests rewrite it as they go."""

    initial_store = b"{}"

    def prepare(self):
        self.posts = 0
        if self.initial_store is not None:
            self.write_store(self.initial_store)

    def store_path(self, where="data"):
        """where: "data" (below the working directory) or "../data" (beside it)."""
        base = os.path.join(self.root, "work") if where == "data" else self.root
        return os.path.join(base, "data", "users.json")

    def write_store(self, content, where="data"):
        path = self.store_path(where)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)

    def read_store(self, where="data"):
        with open(self.store_path(where), "rb") as f:
            return f.read()

    def remove_store(self, where="data"):
        os.remove(self.store_path(where))

    def post(self, body, content_type=FORM_TYPE, headers=None):
        """Posts `body` to the route; checks what every reply shares (status 200, text/plain,
        a charset only for a non-ASCII body, a Content-Length in bytes, its log line) and
        returns the reply's text."""
        all_headers = dict(headers or {})
        if content_type is not None:
            all_headers["Content-Type"] = content_type
        res = self.server.request("POST", ROUTE, headers=all_headers, body=body)
        self.posts += 1
        self.check_reply(res)
        self.wait_logged(self.posts)
        return res.body.decode()

    def post_unfinished(self, start):
        """Sends the start of a body announced as 1 GB; returns the reply's text, once the
        server has closed the connection without waiting for the rest."""
        head = (f"POST {ROUTE} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {FORM_TYPE}\r\n"
                f"Content-Length: {1 << 30}\r\n\r\n").encode()
        with self.server.connect() as s:
            s.sendall(head + start)
            res = read_response(s)
            self.posts += 1
            self.check_reply(res)
            self.assertEqual(res.reader.buf, b"")
            self.assertEqual(s.recv(65536), b"")
        self.wait_logged(self.posts)
        return res.body.decode()

    def register(self, fields, **kwargs):
        return self.post(multipart(fields), **kwargs)

    def check_reply(self, res):
        self.assertEqual(res.status, 200, res.body)
        ascii_body = all(b < 0x80 for b in res.body)
        self.assertEqual(res.header("content-type"), "text/plain" if ascii_body else "text/plain; charset=utf-8",
                         res.body)
        self.assertEqual(res.header("content-length"), str(len(res.body)))
        self.assertIsNone(res.header("transfer-encoding"))

    def register_log_lines(self, out):
        lines = [LOG_LINE.match(line) for line in out.split(b"\n")[1:] if line]
        return [m for m in lines if m and m.group(3) == b"POST   " and m.group(5) == ROUTE.encode()]

    def wait_logged(self, count):
        out, _ = self.server.wait_output(lambda o, e: len(self.register_log_lines(o)) >= count)
        lines = self.register_log_lines(out)
        self.assertEqual(len(lines), count, out)
        self.assertTrue(all(m.group(4) == b"200" for m in lines), out)
        self.assertNotIn(b"[ERROR]", out)

    def users(self, where="data"):
        return json.loads(self.read_store(where))


class FormTest(RegisterFixture):
    """The form's shape decides the reply before the store is read: these run without any
    store file."""

    initial_store = None

    def test_no_form_gives_form_absent(self):
        urlencoded = b"username=a&useremail=b&userpwd=c&firstname=d&lastname=e&birthdate=f"
        cases = [
            ("url-encoded form", urlencoded, "application/x-www-form-urlencoded"),
            ("no content-type", multipart(user_fields("alice")), None),
            ("multipart other than form-data", multipart(user_fields("alice")),
             "multipart/mixed; boundary=" + BOUNDARY.decode()),
            ("form-data without boundary", multipart(user_fields("alice")), "multipart/form-data"),
            ("empty form", multipart([]), FORM_TYPE),
            ("all parts skipped", multipart([
                b"Content-Type: text/plain\r\n\r\nno disposition",
                b"Content-Disposition: attachment; name=\"username\"\r\n\r\nalice",
                b"Content-Disposition: Form-Data; name=\"username\"\r\n\r\nalice",
                b"Content-Disposition: form-data; Name=\"username\"\r\n\r\nalice",
                b"Content-Disposition: form-data; filename=\"a.txt\"\r\n\r\nalice",
                b"\r\nno headers at all",
            ]), FORM_TYPE),
        ]
        for label, body, content_type in cases:
            with self.subTest(label):
                self.assertEqual(self.post(body, content_type=content_type), ABSENT)
        self.assertFalse(os.path.exists(os.path.join(self.root, "work", "data")))

    def test_not_six_distinct_names_gives_malformed_form(self):
        six = user_fields("alice")
        cases = [
            ("five fields", six[:5]),
            ("one field", six[:1]),
            ("seven distinct fields", six + [("extra", "x")]),
            ("eight parts, seven names", six + [("extra", "1"), ("extra", "2")]),
            ("eight parts, seven names, the six among them", six + [("username", "bob"), ("nickname", "al")]),
        ]
        for label, fields in cases:
            with self.subTest(label):
                self.assertEqual(self.register(fields), MALFORMED)

    def test_a_wrong_name_among_six_fails_before_the_store_is_read(self):
        fields = user_fields("alice")
        fields[5] = ("birthday", "2000-01-31")
        want = 'Erreur : Missing value for required field "birthdate"'
        self.assertEqual(self.register(fields), want)  # no store file at all
        self.write_store(b"[not json")
        self.assertEqual(self.register(fields), want)
        self.assertEqual(self.read_store(), b"[not json")
        fields[0] = ("", "alice")
        self.assertEqual(self.register(fields), 'Erreur : Missing value for required field "username"')


class ReplyTest(RegisterFixture):

    def test_registration_stores_the_user_compactly_with_the_password_digest(self):
        fields = user_fields("alice", userpwd="pässwörd 🔑")
        reply = self.register(fields)
        self.assertEqual(reply, added("alice"))
        self.assertEqual(self.read_store(), compact({"alice": stored_user(fields)}))
        stored = self.users()["alice"]
        self.assertEqual(list(stored), list(NAMES))
        self.assertEqual(stored["userpwd"], hashlib.sha512("pässwörd 🔑".encode()).hexdigest())
        self.assertRegex(stored["userpwd"], r"^[0-9a-f]{128}$")

    def test_success_reply_is_utf8_with_a_byte_count(self):
        res = self.server.request("POST", ROUTE, headers={"Content-Type": FORM_TYPE},
                                  body=multipart(user_fields("alice")))
        self.posts += 1
        self.assertEqual(res.body, added("alice").encode())
        self.assertEqual(res.header("content-type"), "text/plain; charset=utf-8")
        self.assertEqual(res.header("content-length"), str(len(added("alice")) + 3))  # three é, two bytes each
        self.wait_logged(1)

    def test_values_are_stored_as_submitted(self):
        cases = [
            ("empty user name", user_fields("", userpwd=""), "L'utilisateur  a bien été enregistré"),
            ("non-ASCII name", user_fields("Zoé Ünal 名前"), added("Zoé Ünal 名前")),
            ("quotes, backslash and controls", user_fields('q"\\', firstname="tab\there\x01", lastname="\x7f"),
             added('q"\\')),
            ("no validation at all", user_fields("  spaced  ", useremail="not an address", birthdate="yesterday"),
             added("  spaced  ")),
        ]
        expected = {}
        for label, fields, reply in cases:
            with self.subTest(label):
                self.assertEqual(self.register(fields), reply)
                expected[dict(fields)["username"]] = stored_user(fields)
                self.assertEqual(self.read_store(), compact(expected))
        self.assertEqual(self.users()[""]["userpwd"], hashlib.sha512(b"").hexdigest())

    def test_a_repeated_name_counts_once_and_the_later_value_wins(self):
        fields = user_fields("bob", userpwd="first")
        self.assertEqual(self.register(fields + [("userpwd", "second")]), added("bob"))
        self.assertEqual(self.users()["bob"]["userpwd"], hashlib.sha512(b"second").hexdigest())
        fields = user_fields("carol")
        self.assertEqual(self.register([("username", "dave")] + fields), added("carol"))
        self.assertEqual(list(self.users()), ["bob", "carol"])

    def test_request_forms_that_still_register(self):
        latin1_part = field("lastname", b"Ca\xe7a", b"Content-Type: text/plain; charset=latin1\r\n")
        cases = [
            ("capital type and quoted boundary", multipart(user_fields("u1")),
             'MULTIPART/Form-Data; BOUNDARY="' + BOUNDARY.decode() + '"', {}),
            ("preamble and epilogue", b"preamble bytes \xff\r\n" + multipart(user_fields("u2")) + b"epilogue \xff",
             FORM_TYPE, {}),
            ("part decoded as ISO-8859-1", multipart(user_fields("u3")[:4] + [latin1_part, ("birthdate", "x")]),
             FORM_TYPE + "; charset=utf-8", {"lastname": "Caça"}),
            ("request charset applies to parts without their own", multipart(user_fields("u4", firstname=b"J\xe9r")),
             FORM_TYPE + "; charset=iso-8859-1", {"firstname": "Jér"}),
            ("unknown charset falls back to UTF-8",
             multipart(user_fields("u5", firstname="Jér".encode())), FORM_TYPE + "; charset=klingon",
             {"firstname": "Jér"}),
            ("file part, folded disposition, empty value",
             multipart(user_fields("u6")[:5] + [
                 b'Content-Disposition: form-data;\r\n name="birthdate"; filename="b.txt"\r\n'
                 b"Content-Type: application/octet-stream\r\n\r\n"]),
             FORM_TYPE, {"birthdate": ""}),
        ]
        for label, body, content_type, changes in cases:
            with self.subTest(label):
                reply = self.post(body, content_type=content_type)
                self.assertTrue(reply.startswith("L'utilisateur u"), reply)
                name = reply[len("L'utilisateur "):-len(" a bien été enregistré")]
                stored = self.users()[name]
                for key, value in changes.items():
                    self.assertEqual(stored[key], value)

    def test_parse_diagnostics_are_the_reply(self):
        six = user_fields("alice")
        disposition = lambda value: multipart(six[:5] + [b"Content-Disposition: " + value + b"\r\n\r\nx"])
        part_type = lambda value: multipart(six[:5] + [field("birthdate", "x", b"Content-Type: " + value + b"\r\n")])
        cases = [
            ("request content-type fails for a token",
             multipart(six), "text/plain;;",
             "Erreur : Error on line 1, column 12: Invalid media type: expected "
             '/[^()<>@,;:"\\\\/[\\]?={} \\t\\x00-\\x1F\\x7F]+/.\n'
             "  ╷\n"
             "1 │ text/plain;;\n"
             "  │            ^\n"
             "  ╵"),
            ("a tab counts as one position and is drawn as four spaces", multipart(six), "text/plain;\t;",
             "Erreur : Error on line 1, column 13: Invalid media type: expected " + TOKEN_PATTERN
             + ".\n  ╷\n1 │ text/plain;    ;\n  │ " + " " * 15 + "^\n  ╵"),
            ("disposition without a quoted value", disposition(b"form-data; name="), FORM_TYPE,
             "Erreur : " + drawn("form-data; name=", 16, "expected quoted string.")),
            ("part content-type without subtype", part_type(b"text"), FORM_TYPE,
             "Erreur : " + drawn("text", 4, 'Invalid media type: expected "/".')),
        ]
        for label, body, content_type, want in cases:
            with self.subTest(label):
                self.assertEqual(self.post(body, content_type=content_type), want)
        self.assertEqual(self.read_store(), b"{}")

    def test_body_and_value_failures_are_the_reply(self):
        six = user_fields("alice")
        cases = [
            ("no close delimiter", multipart(six, close=b"\r\n"), "Erreur : MultipartError: Bad multipart ending"),
            ("empty body", b"", "Erreur : MultipartError: Bad multipart ending"),
            ("space in a header name", multipart([b"Content Disposition: form-data; name=\"a\"\r\n\r\nx"]),
             "Erreur : MultipartError: Invalid header field name"),
            ("US-ASCII value with a high byte",
             multipart(six[:5] + [field("birthdate", b"caf\xe9", b"Content-Type: text/plain; charset=us-ascii\r\n")]),
             "Erreur : Invalid US-ASCII byte 0xE9 at offset 3"),
            ("UTF-8 value that is not UTF-8", multipart(six[:5] + [("birthdate", b"ok\xc3(")]),
             "Erreur : Invalid UTF-8 byte sequence at offset 2"),
        ]
        for label, body, want in cases:
            with self.subTest(label):
                self.assertEqual(self.post(body), want)
        self.assertEqual(self.read_store(), b"{}")


class StoreTest(RegisterFixture):

    def test_a_taken_name_leaves_the_file_unchanged(self):
        store = b'{\n  "alice": {"username": "alice"},\n  "other": [1, 2.50, true]\n}\n'
        self.write_store(store)
        self.assertEqual(self.register(user_fields("alice")), TAKEN)
        self.assertEqual(self.read_store(), store)
        self.assertEqual(self.register(user_fields("Alice")), added("Alice"))
        self.assertEqual(list(self.users()), ["alice", "other", "Alice"])
        self.assertEqual(self.register(user_fields("Alice")), TAKEN)

    def test_an_indented_store_comes_back_compact_in_order(self):
        self.write_store(b'{\n    "zed": {"username": "zed", "n": -1.50e3},\n'
                         b'    "caf\\u00e9": "\\/ \\ud83d\\ude00",\n    "amy": null\n}')
        fields = user_fields("bob", lastname="Müller")
        self.assertEqual(self.register(fields), added("bob"))
        self.assertEqual(self.read_store(),
                         b'{"zed":{"username":"zed","n":-1.50e3},"caf\xc3\xa9":"/ \xf0\x9f\x98\x80","amy":null,"bob":'
                         + compact(stored_user(fields)) + b"}")

    def test_the_store_beside_the_working_directory_wins(self):
        self.write_store(b"{}", where="../data")
        self.assertEqual(self.register(user_fields("alice")), added("alice"))
        self.assertEqual(list(self.users("../data")), ["alice"])
        self.assertEqual(self.read_store("data"), b"{}")
        self.remove_store("../data")
        self.assertEqual(self.register(user_fields("alice")), added("alice"))
        self.assertEqual(list(self.users("data")), ["alice"])
        self.assertFalse(os.path.exists(self.store_path("../data")))

    def test_store_failures_leave_the_file_as_it_was(self):
        cases = [
            ("top-level array", b'["alice"]', 'Erreur : Cannot look up member "alice" in a JSON array'),
            ("invalid JSON", b'{"a":1,}', "Erreur : Invalid JSON at line 1, column 8: unexpected '}'; "
                                          "expected a member name"),
            ("invalid JSON past a whole character", '{"é":1}€'.encode(),
             "Erreur : Invalid JSON at line 1, column 8: unexpected '€'; expected end of input"),
            ("invalid UTF-8", b'{"a\xff":1}', "Erreur : data/users.json: Invalid UTF-8 byte sequence at offset 3"),
        ]
        for label, store, want in cases:
            with self.subTest(label):
                self.write_store(store)
                self.assertEqual(self.register(user_fields("alice")), want)
                self.assertEqual(self.read_store(), store)
        self.write_store(b"\xfe{}", where="../data")
        self.assertEqual(self.register(user_fields("alice")),
                         "Erreur : ../data/users.json: Invalid UTF-8 byte sequence at offset 0")

    def test_only_a_regular_file_is_read_as_the_store(self):
        # A FIFO with no writer, a device that never ends and a directory are refused at once,
        # at either location, and the server goes on serving once a real store is back.
        def link_to(target):
            return lambda path: os.symlink(target, path)

        makers = [
            ("FIFO", os.mkfifo, "Operation not supported"),
            ("link to /dev/zero", link_to("/dev/zero"), "Operation not supported"),
            ("link to /dev/null", link_to("/dev/null"), "Operation not supported"),
            ("directory", os.mkdir, "Is a directory"),
        ]
        for label, make, reason in makers:
            with self.subTest(label):
                self.remove_store()
                make(self.store_path())
                self.assertEqual(self.register(user_fields("alice")),
                                 f"Erreur : Cannot read file data/users.json: {reason}")
                # Beside the working directory, only a regular file is taken for the store.
                os.makedirs(os.path.dirname(self.store_path("../data")), exist_ok=True)
                make(self.store_path("../data"))
                self.assertEqual(self.register(user_fields("alice")),
                                 f"Erreur : Cannot read file data/users.json: {reason}")
                for where in ("data", "../data"):
                    if label == "directory":
                        os.rmdir(self.store_path(where))
                    else:
                        os.remove(self.store_path(where))
                self.write_store(b"{}")
                self.assertEqual(self.register(user_fields("alice")), added("alice"))

    def test_a_registration_the_store_fails_is_reported_on_standard_error(self):
        # The client's reply and the log line stay as they are; the operator also gets a
        # report. A name already taken or a malformed form is the user's, and reported not.
        self.remove_store()
        missing = "Cannot open file data/users.json: No such file or directory"
        self.assertEqual(self.register(user_fields("alice")), "Erreur : " + missing)
        _, err = self.server.wait_output(lambda o, e: missing.encode() in e)
        self.assertRegex(err.decode(), r"^ERROR - \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\n"
                                       r"POST /htbin/register.py\nThe user store data/users.json failed a "
                                       r"registration\.\n" + re.escape(missing) + "\n")
        self.write_store(b"{}")
        self.assertEqual(self.register(user_fields("alice")), added("alice"))
        self.assertEqual(self.register(user_fields("alice")), TAKEN)
        self.assertEqual(self.post(multipart([field("username", "bob")])), "Erreur : Formulaire mal formé")
        self.assertEqual(self.server.stderr().count(b"failed a registration"), 1)

    def test_a_failure_text_cut_inside_a_character_still_gives_utf8(self):
        # The JSON reader's text may quote the bytes it read last, which can end inside a
        # character. Whatever its wording, the reply is valid UTF-8 (post decodes strictly).
        store = '{"a":1}€'.encode()
        self.write_store(store)
        reply = self.register(user_fields("alice"))
        self.assertTrue(reply.startswith("Erreur : "), reply)
        self.assertEqual(self.read_store(), store)

    def test_a_missing_store_is_not_created(self):
        self.remove_store()
        want = "Erreur : Cannot open file data/users.json: No such file or directory"
        self.assertEqual(self.register(user_fields("alice")), want)
        self.assertEqual(os.listdir(os.path.join(self.root, "work", "data")), [])
        os.rmdir(os.path.join(self.root, "work", "data"))
        self.assertEqual(self.register(user_fields("alice")), want)
        self.assertFalse(os.path.exists(os.path.join(self.root, "work", "data")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "data")))


def register_on_own_connection(port, name, replies, index):
    body = multipart(user_fields(name))
    head = (f"POST {ROUTE} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            f"Content-Type: {FORM_TYPE}\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(head + body)
        replies[index] = read_response(s)


def register_in_parallel(requests):
    """Registers each (port, name) on its own connection, all at once; returns the responses."""
    replies = [None] * len(requests)
    barrier = threading.Barrier(len(requests))

    def one(i):
        barrier.wait()
        register_on_own_connection(requests[i][0], requests[i][1], replies, i)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(requests))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return replies


class ConcurrencyTest(RegisterFixture):

    def run_in_parallel(self, names):
        replies = register_in_parallel([(self.server.port, name) for name in names])
        for res in replies:
            self.check_reply(res)
        self.posts += len(names)
        self.wait_logged(self.posts)
        return [res.body.decode() for res in replies]

    def test_parallel_registrations_of_distinct_names_are_all_stored(self):
        names = [f"user{i:02}" for i in range(50)]
        replies = self.run_in_parallel(names)
        self.assertEqual(replies, [added(n) for n in names])
        users = self.users()
        self.assertEqual(sorted(users), names)
        for name in names:
            self.assertEqual(users[name], stored_user(user_fields(name)))

    def test_parallel_registrations_of_one_name_give_one_success(self):
        replies = self.run_in_parallel(["same"] * 20)
        self.assertEqual(sorted(replies), sorted([added("same")] + [TAKEN] * 19))
        self.assertEqual(self.read_store(), compact({"same": stored_user(user_fields("same"))}))


FILE_SIZE_LIMIT = 4096


def limit_file_size():
    # Any write past FILE_SIZE_LIMIT bytes into any file fails with EFBIG, root included;
    # an ignored SIGXFSZ stays ignored across exec, so the server gets the error instead of
    # being killed by the signal.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, resource.RLIM_INFINITY))


class WriteFailureTest(RegisterFixture):
    """The server may write no file past 4096 bytes: its console output stays far below
    that, and a store that grows past it cannot be written."""

    preexec = staticmethod(limit_file_size)

    def test_a_store_that_cannot_be_written_keeps_its_old_content(self):
        store = compact({"filler": "x" * (FILE_SIZE_LIMIT - 100)})
        self.write_store(store)
        reply = self.register(user_fields("alice"))
        self.assertEqual(reply, "Erreur : Cannot write file data/users.json: File too large")
        self.assertEqual(self.read_store(), store)
        self.assertEqual(os.listdir(os.path.dirname(self.store_path())), ["users.json"])
        self.write_store(b"{}")
        self.assertEqual(self.register(user_fields("alice")), added("alice"))


class UnreadBodyTest(RegisterFixture):

    def test_a_failure_stops_reading_and_closes_the_connection(self):
        start = multipart([b"Content-Disposition: form-data; name=\r\n\r\nx" + b"y" * 65536], close=b"\r\n")
        self.assertEqual(self.post_unfinished(start),
                         "Erreur : " + drawn("form-data; name=", 16, "expected quoted string."))
        self.assertEqual(self.register(user_fields("alice")), added("alice"))


class LimitTest(RegisterFixture):
    """What the form reader takes from one body: field values of 4,096 bytes as sent, part
    header blocks of 64 KiB, 64 parts."""

    def test_a_form_at_every_limit_registers(self):
        fields = user_fields("alice", firstname="é" * 2048)  # 4,096 bytes as sent
        padding = b"X-Pad: " + b"p" * (65536 - 11) + b"\r\n\r\nnot a field"  # a header block of 64 KiB
        self.assertEqual(self.register(fields + [padding] + [b"\r\n"] * 57), added("alice"))
        self.assertEqual(self.read_store(), compact({"alice": stored_user(fields)}))

    def test_a_form_past_a_limit_gets_one_reply_and_the_connection_closes(self):
        six = user_fields("alice")
        cases = [
            ("a value of 4,097 bytes", multipart(six[:3] + [("firstname", "x" * 4097)] + six[4:])),
            ("a value that goes on", multipart(six[:3], close=b"\r\n") + field("firstname", "x" * 100000)),
            ("65 parts", multipart(six + [b"\r\nnot a field"] * 59)),
            ("a header block of 64 KiB and one byte",
             multipart([b"X-Pad: " + b"p" * (65536 - 10) + b"\r\n\r\n"] + six)),
            ("a header line that goes on", b"--" + BOUNDARY + b"\r\nX-Long: " + b"h" * 100000),
        ]
        for label, start in cases:
            with self.subTest(label):
                self.assertEqual(self.post_unfinished(start), TOO_LARGE)
                self.assertEqual(self.read_store(), b"{}")
        self.assertEqual(self.register(six), added("alice"))

    def test_a_long_header_value_within_the_limit_gets_its_diagnostic(self):
        value = 'form-data; name="' + "n" * 65000
        body = multipart([b"Content-Disposition: " + value.encode() + b"\r\n\r\nx"])
        self.assertEqual(self.post(body), "Erreur : " + drawn(value, len("form-data; name="), "expected quoted string."))
        self.assertEqual(self.read_store(), b"{}")


if __name__ == "__main__":
    unittest.main()
