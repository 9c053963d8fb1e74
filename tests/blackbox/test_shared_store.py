"""Several server processes in one working directory share its user store: each store
sequence holds a lock on the store (and on its directory, where it may open it), so none of
them loses or doubles a registration."""
import os
import shutil
import tempfile

from server import Server
from test_register import TAKEN, RegisterFixture, added, register_in_parallel, stored_user, user_fields


class SharedStoreTest(RegisterFixture):

    def setUp(self):
        super().setUp()
        # A second process in the same working directory (its console files apart).
        other_root = tempfile.mkdtemp(prefix="ruelle-test-second-")
        self.addCleanup(shutil.rmtree, other_root, ignore_errors=True)
        if self.server_user is not None:
            os.chmod(other_root, 0o755)
        self.second = Server(other_root, cwd=self.server.cwd, user=self.server_user)
        self.addCleanup(self.second.stop)
        self.assertIsNotNone(self.second.wait_started(), self.second.stderr())

    def register_at_once(self, requests):
        replies = register_in_parallel(requests)
        for res in replies:
            self.check_reply(res)
        return [res.body.decode() for res in replies]

    def test_distinct_names_sent_to_both_processes_are_all_stored(self):
        ports = (self.server.port, self.second.port)
        names = [f"user{i:03}" for i in range(100)]
        replies = self.register_at_once([(ports[i % 2], name) for i, name in enumerate(names)])
        self.assertEqual(replies, [added(name) for name in names])
        users = self.users()
        self.assertEqual(sorted(users), names)
        for name in names:
            self.assertEqual(users[name], stored_user(user_fields(name)))
        self.assertEqual(sorted(os.listdir(os.path.join(self.server.cwd, "data"))), ["users.json"])

    def test_one_name_sent_to_both_processes_at_once_is_stored_once(self):
        for round_number in range(10):
            name = f"same{round_number}"
            requests = [(port, name) for port in (self.server.port, self.second.port) for _ in range(3)]
            replies = self.register_at_once(requests)
            self.assertEqual(sorted(replies), sorted([added(name)] + [TAKEN] * 5), name)
        self.assertEqual(sorted(self.users()), [f"same{i}" for i in range(10)])


class SharedStoreInUnlistableDirectoryTest(SharedStoreTest):
    """The same, with a store directory that the servers may enter but not open (0711) and a
    store that only the file's own rights let them write, in place."""

    unprivileged = True

    def prepare(self):
        super().prepare()
        os.chmod(self.store_path(), 0o666)
        os.chmod(os.path.dirname(self.store_path()), 0o711)
        os.chmod(os.path.join(self.root, "work"), 0o755)
