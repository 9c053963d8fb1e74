"""Real clients post the sign-up form and get their users stored."""
import http.client
import os
import shutil
import subprocess
import unittest
from email.message import EmailMessage
from email.policy import HTTP

from test_register import ROUTE, TAKEN, RegisterFixture, added, stored_user, user_fields


def email_form(fields):
    """The form as the standard library's e-mail package writes multipart/form-data: each
    part with its own Content-Type, Content-Transfer-Encoding and MIME-Version headers, and a
    quoted boundary full of "=". Returns (content type, body)."""
    form = EmailMessage(policy=HTTP)
    form.set_type("multipart/form-data")
    for name, value in fields:
        part = EmailMessage(policy=HTTP)
        part.set_content(value.encode(), maintype="text", subtype="plain", cte="8bit", disposition="form-data")
        part.set_param("name", name, header="Content-Disposition")
        form.attach(part)
    message = form.as_bytes()
    return form["Content-Type"], message.partition(b"\r\n\r\n")[2]


class RegisterClientsTest(RegisterFixture):

    def url(self):
        return f"http://127.0.0.1:{self.server.port}{ROUTE}"

    def curl(self, *args):
        out = subprocess.run(["curl", "-sS", "-v", *args, self.url()], capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.posts += 1
        self.wait_logged(self.posts)
        return out.stdout.decode(), out.stderr.decode(errors="replace")

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_form_with_a_file_part(self):
        path = os.path.join(self.root, "last.txt")
        with open(path, "wb") as f:
            f.write("Ça va\r\n--not a boundary\r\n".encode())
        reply, log = self.curl("-F", "username=Zoé", "-F", "useremail=zoe@example.org",
                               "--form-string", "userpwd=p;w@<d", "-F", "firstname=Zoé",
                               "-F", f"lastname=@{path}", "-F", "birthdate=2001-02-03")
        self.assertEqual(reply, added("Zoé"))
        self.assertIn("< content-type: text/plain; charset=utf-8", log)
        fields = user_fields("Zoé", useremail="zoe@example.org", userpwd="p;w@<d", firstname="Zoé",
                             lastname="Ça va\r\n--not a boundary\r\n", birthdate="2001-02-03")
        self.assertEqual(self.users(), {"Zoé": stored_user(fields)})

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_field_at_the_limit_gets_100_continue(self):
        # curl sends "Expect: 100-continue" on its own only for bodies past 1 MiB, more than
        # a form may hold; asked to, it waits for the interim response before the body.
        birthdate = "".join(f"{i:07}\n" for i in range(512))  # 4,096 bytes, the most a value may have
        path = os.path.join(self.root, "birthdate.txt")
        with open(path, "w") as f:
            f.write(birthdate)
        fields = user_fields("bigfield", birthdate=birthdate)
        args = []
        for name, value in fields[:5]:
            args += ["--form-string", f"{name}={value}"]
        reply, log = self.curl("-H", "Expect: 100-continue", *args, "-F", f"birthdate=<{path}")
        self.assertEqual(reply, added("bigfield"))
        self.assertIn("> Expect: 100-continue", log)
        self.assertIn("< HTTP/1.1 100 Continue", log)
        self.assertEqual(self.users(), {"bigfield": stored_user(fields)})

    def test_http_client_with_an_email_package_body(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(conn.close)
        fields = user_fields("émile", firstname="Émile", userpwd="mot de passe ☃")
        content_type, body = email_form(fields)
        self.assertIn('boundary="=', content_type)
        # Two posts on one connection: a body read to its end leaves the connection usable.
        for want in [added("émile"), TAKEN]:
            conn.request("POST", ROUTE, body=body, headers={"Content-Type": content_type})
            res = conn.getresponse()
            self.assertEqual((res.status, res.read().decode()), (200, want))
            self.assertEqual(res.getheader("content-type"), "text/plain; charset=utf-8")
        self.posts += 2
        self.wait_logged(self.posts)
        self.assertEqual(self.users(), {"émile": stored_user(fields)})


if __name__ == "__main__":
    unittest.main()
