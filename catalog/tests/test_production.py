"""The production form's own checks: who its processes run as, the front door's limits and media
answers, and database migrations upgrading an existing database."""
import os
import unittest
import urllib.parse

import support
from test_limits import fresh_source


@unittest.skipUnless(support.FORM == "production", "checks of the production form")
class ProductionTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = support.shared_service()
        cls.c, cls.email, cls.password = support.new_account(cls.service)

    def test_no_process_runs_as_root(self):
        run = os.path.join(self.service.state, "run")
        pids = {"API": os.path.join(run, "api", "api.pid"), "nginx": os.path.join(run, "api", "nginx.pid"),
                "PostgreSQL": os.path.join(self.service.state, "pg", "postmaster.pid")}
        uids = {}
        for name, path in pids.items():
            with open(path) as f:
                pid = int(f.readline())
            family = [pid] + [int(c) for c in _children(pid)]
            for p in family:
                with open(f"/proc/{p}/status") as f:
                    uid = next(int(line.split()[1]) for line in f if line.startswith("Uid:"))
                self.assertNotEqual(uid, 0, f"{name} process {p} runs as root")
                uids.setdefault(name, set()).add(uid)
        if os.getuid() == 0:  # started by root: the database has a user of its own
            self.assertFalse(uids["PostgreSQL"] & uids["API"])

    def test_front_door_paces_sign_ins_per_address(self):
        c = self.service.client(source=fresh_source())
        statuses = [c.post("/v1/auth/login", {"email": "pace@example.com"}).status for _ in range(40)]
        self.assertIn(429, statuses)
        r = c.post("/v1/auth/login", {"email": "pace@example.com"})
        self.assertEqual((r.status, r.json["error"]["code"]), (429, "too_many_requests"))
        self.assertEqual(r.headers.get("retry-after"), "1")
        # Another address is not affected.
        other = self.service.client(source=fresh_source())
        self.assertEqual(other.post("/v1/auth/login", {"email": self.email, "password": self.password}).status, 200)

    def test_media_is_sent_by_the_front_door_with_ranges_after_the_link_is_checked(self):
        s = self.c.get("/v1/samples", limit=1, type="loop").json["samples"][0]
        url = self.c.get(f"/v1/samples/{s['id']}/preview").json["url"]
        whole = self.c.fetch(url)
        self.assertEqual(whole.status, 200)
        self.assertEqual(whole.headers["content-type"], "audio/ogg")
        self.assertEqual(int(whole.headers["content-length"]), len(whole.body))
        self.assertEqual(whole.headers.get("access-control-allow-origin"), "*")
        part = self.c.fetch(url, headers={"Range": "bytes=10-19"})
        self.assertEqual((part.status, part.body), (206, whole.body[10:20]))
        self.assertEqual(part.headers["content-range"], f"bytes 10-19/{len(whole.body)}")
        u = urllib.parse.urlsplit(url)
        internal = f"{u.scheme}://{u.netloc}/_objects{u.path}"
        self.assertEqual(self.c.fetch(internal).status, 404)  # the internal location is not reachable from outside

    def test_migrations_upgrade_an_existing_database(self):
        from catalogd import pgdb
        schema = "upgrade_check"
        dsn = self.service.database + f" options='-c search_path={schema},public'"
        conn = pgdb.Connection(dsn)
        try:
            conn.execute(f"DROP SCHEMA IF EXISTS {schema} CASCADE")
            conn.execute(f"CREATE SCHEMA {schema}")
            self.assertEqual(pgdb.migrate(conn, log=lambda m: None, upto=1), [1])
            conn.execute("INSERT INTO users (email, name, password_hash, created_at) VALUES (?, ?, ?, ?)",
                         ("old@example.com", "Old", "scrypt$x", 1))
            self.assertEqual(pgdb.migrate(conn, log=lambda m: None), list(range(2, pgdb.LATEST + 1)))
            self.assertEqual(pgdb.schema_version(conn), pgdb.LATEST)
            self.assertEqual(conn.execute("SELECT name FROM users WHERE email = 'OLD@example.com'").fetchone()[0],
                             "Old")  # kept, and e-mail addresses still compare without case
            conn.execute("INSERT INTO auth_limits VALUES ('k', 1, 0, 0)")
            conn.execute("SELECT search_doc, label_set FROM sample_search LIMIT 1")
            self.assertEqual(pgdb.migrate(conn, log=lambda m: None), [])  # nothing left to do
        finally:
            conn.execute(f"DROP SCHEMA IF EXISTS {schema} CASCADE")
            conn.close()


def _children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += f.read().split()
        except OSError:
            pass
    return out


if __name__ == "__main__":
    unittest.main()
