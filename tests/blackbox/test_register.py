"""The sign-up route on the wire: one case for each kind of reply of POST /htbin/register.py,
the user store file, concurrent registrations, and a body that is left unread after a
failure. The readers' and the store's tables (tests/forms, tests/parse, tests/store) hold
every other input."""
import hashlib
import json
import os
import re
import socket
import threading
import unittest

from server import LOG_LINE, ServerTest, mask_date, read_response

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


def raw_reply(text):
    """The whole raw reply carrying `text`, its Date masked (mask_date)."""
    body = text.encode()
    media_type = b"text/plain" if body.isascii() else b"text/plain; charset=utf-8"
    return (b"HTTP/1.1 200 OK\r\nx-frame-options: SAMEORIGIN\r\nx-content-type-options: nosniff\r\n"
            b"x-xss-protection: 1; mode=block\r\ncontent-type: " + media_type + b"\r\ncontent-length: "
            + str(len(body)).encode() + b"\r\nx-powered-by: ruelle\r\ndate: <date>\r\nconnection: close\r\n\r\n"
            + body)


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

    def post_raw(self, body, content_type=FORM_TYPE):
        """Posts `body` to the route; returns the whole raw reply, its Date masked."""
        head = (f"POST {ROUTE} HTTP/1.1\r\nHost: h\r\nContent-Type: {content_type}\r\n"
                f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
        raw = mask_date(self.server.exchange(head + body))
        self.posts += 1
        self.wait_logged(self.posts)
        return raw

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

    def test_the_form_shape_replies(self):
        # One request of each shape; every case of each is in register_handler_test (absent,
        # malformed, a wrong name among six), and what a form and its fields are in
        # form_test.requests, form_field_name.selection and field_reader.fields_in_body_order.
        urlencoded = b"username=a&useremail=b&userpwd=c&firstname=d&lastname=e&birthdate=f"
        self.assertEqual(self.post(urlencoded, content_type="application/x-www-form-urlencoded"), ABSENT)
        self.assertEqual(self.register(user_fields("alice")[:5]), MALFORMED)
        fields = user_fields("alice")
        fields[5] = ("birthday", "2000-01-31")
        self.assertEqual(self.register(fields), 'Erreur : Missing value for required field "birthdate"')
        self.assertFalse(os.path.exists(os.path.join(self.root, "work", "data")))


class ReplyTest(RegisterFixture):

    def test_registration_stores_the_user_compactly_with_the_password_digest(self):
        fields = user_fields("alice", userpwd="pässwörd 🔑")
        self.assertEqual(self.post_raw(multipart(fields)), raw_reply(added("alice")))
        self.assertEqual(self.read_store(), compact({"alice": stored_user(fields)}))
        stored = self.users()["alice"]
        self.assertEqual(list(stored), list(NAMES))
        self.assertEqual(stored["userpwd"], hashlib.sha512("pässwörd 🔑".encode()).hexdigest())

    def test_a_repeated_name_counts_once_and_the_later_value_wins(self):
        fields = user_fields("bob", userpwd="first")
        self.assertEqual(self.register(fields + [("userpwd", "second")]), added("bob"))
        self.assertEqual(self.users()["bob"]["userpwd"], hashlib.sha512(b"second").hexdigest())
        fields = user_fields("carol")
        self.assertEqual(self.register([("username", "dave")] + fields), added("carol"))
        self.assertEqual(list(self.users()), ["bob", "carol"])

    def test_each_value_is_decoded_by_its_charset(self):
        # The charset rule's every case: decode_value.charset_rule.
        latin1_part = field("lastname", b"Ca\xe7a", b"Content-Type: text/plain; charset=latin1\r\n")
        body = multipart(user_fields("u1")[:4] + [latin1_part, ("birthdate", "x")])
        self.assertEqual(self.post(body, content_type=FORM_TYPE + "; charset=utf-8"), added("u1"))
        self.assertEqual(self.users()["u1"]["lastname"], "Caça")

    def test_a_diagnostic_is_the_reply(self):
        # Each reader's diagnostics: form_test.requests, parse_media_type.*, disposition.*,
        # decode_value.*; the disposition's on the wire in UnreadBodyTest.
        want = ("Erreur : Error on line 1, column 12: Invalid media type: expected " + TOKEN_PATTERN
                + ".\n  ╷\n1 │ text/plain;;\n  │            ^\n  ╵")
        self.assertEqual(self.post_raw(multipart(user_fields("alice")), content_type="text/plain;;"), raw_reply(want))
        self.assertEqual(self.read_store(), b"{}")

    def test_a_body_failure_is_the_reply(self):
        # Every body and value failure: field_reader.failures_come_after_the_fields_before_them,
        # multipart_parser.bodies, decode_value.charset_rule.
        self.assertEqual(self.post_raw(multipart(user_fields("alice"), close=b"\r\n")),
                         raw_reply("Erreur : MultipartError: Bad multipart ending"))
        self.assertEqual(self.read_store(), b"{}")


class StoreTest(RegisterFixture):
    """One case per kind of store reply; user_store_test and store_file_test hold the
    store's layouts, places and failures."""

    def test_a_taken_name_leaves_the_file_unchanged(self):
        store = b'{\n  "alice": {"username": "alice"},\n  "other": [1, 2.50, true]\n}\n'
        self.write_store(store)
        self.assertEqual(self.post_raw(multipart(user_fields("alice"))), raw_reply(TAKEN))
        self.assertEqual(self.read_store(), store)

    def test_a_store_failure_leaves_the_file_as_it_was(self):
        store = b'{"a":1,}'
        self.write_store(store)
        self.assertEqual(self.post_raw(multipart(user_fields("alice"))),
                         raw_reply("Erreur : Invalid JSON at line 1, column 8: unexpected '}'; expected a member name"))
        self.assertEqual(self.read_store(), store)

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


class UnreadBodyTest(RegisterFixture):

    def test_a_failure_stops_reading_and_closes_the_connection(self):
        start = multipart([b"Content-Disposition: form-data; name=\r\n\r\nx" + b"y" * 65536], close=b"\r\n")
        self.assertEqual(self.post_unfinished(start),
                         "Erreur : " + drawn("form-data; name=", 16, "expected quoted string."))
        self.assertEqual(self.register(user_fields("alice")), added("alice"))


class LimitTest(RegisterFixture):
    """What the form reader takes from one body through the whole server: field values of
    4,096 bytes as sent, part header blocks of 64 KiB, 64 parts."""

    def test_a_form_at_every_limit_registers(self):
        fields = user_fields("alice", firstname="é" * 2048)  # 4,096 bytes as sent
        padding = b"X-Pad: " + b"p" * (65536 - 11) + b"\r\n\r\nnot a field"  # a header block of 64 KiB
        self.assertEqual(self.register(fields + [padding] + [b"\r\n"] * 57), added("alice"))
        self.assertEqual(self.read_store(), compact({"alice": stored_user(fields)}))

    def test_a_form_past_a_limit_gets_one_reply_and_the_connection_closes(self):
        # Each limit, at it and past it: field_reader.value_limit, field_reader.part_limit,
        # multipart_parser.limits, multipart_parser.default_header_block_limit.
        six = user_fields("alice")
        start = multipart(six[:3], close=b"\r\n") + field("firstname", "x" * 100000)  # a value that goes on
        self.assertEqual(self.post_unfinished(start), TOO_LARGE)
        self.assertEqual(self.read_store(), b"{}")
        self.assertEqual(self.register(six), added("alice"))


if __name__ == "__main__":
    unittest.main()
