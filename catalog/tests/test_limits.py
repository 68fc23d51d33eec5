"""Account limits: sign-in throttling, bounded password work, token lifetime and revocation, one count
per person, refusals instead of silent changes, and malformed input answered as such."""
import json
import random
import threading
import time
import unittest

import support
from catalogd import db, limits

def fresh_source():
    """A loopback address (all of 127/8 is this machine) that no earlier test has failed sign-ins from."""
    return "127.{}.{}.{}".format(*(random.randint(1, 254) for _ in range(3)))


class LimitsBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = support.shared_service()

    def code(self, r):
        self.assertEqual(set(r.json), {"error"}, r.body[:200])
        return r.status, r.json["error"]["code"]


class SignInThrottleTests(LimitsBase):
    def test_wrong_passwords_slow_down_that_account_from_that_address_only(self):
        c, email, password = support.new_account(self.service)
        attacker = self.service.client(source=fresh_source())
        statuses = [attacker.post("/v1/auth/login", {"email": email, "password": f"guess number {i}"}).status
                    for i in range(6)]
        self.assertEqual(statuses[:4], [401] * 4)
        self.assertIn(429, statuses)
        r = attacker.post("/v1/auth/login", {"email": email, "password": password})
        self.assertEqual(self.code(r), (429, "too_many_attempts"))  # even the right password waits
        self.assertGreaterEqual(int(r.headers["retry-after"]), 1)
        # The owner, elsewhere, signs in at once; the flood did not lock the account.
        owner = self.service.client(source=fresh_source())
        self.assertEqual(owner.post("/v1/auth/login", {"email": email, "password": password}).status, 200)
        # After the wait the address may try again.
        time.sleep(int(r.headers["retry-after"]))
        self.assertEqual(attacker.post("/v1/auth/login", {"email": email, "password": password}).status, 200)

    def test_one_address_guessing_across_accounts_is_slowed_everywhere(self):
        source = fresh_source()
        c = self.service.client(source=source)
        seen = []
        for i in range(limits.ADDRESS_FREE + 1):
            seen.append(c.post("/v1/auth/login", {"email": f"nobody{i}@example.com", "password": "password1"}).status)
        self.assertEqual(seen[:limits.ADDRESS_FREE - 1], [401] * (limits.ADDRESS_FREE - 1))
        r = c.post("/v1/auth/login", {"email": "someone-else@example.com", "password": "password1"})
        self.assertEqual(self.code(r), (429, "too_many_attempts"))
        self.assertIn("retry-after", r.headers)


class ThrottleUnitTests(unittest.TestCase):
    def setUp(self):
        self.conn = db.connect(":memory:")
        db.create_schema(self.conn)
        self.now = [1000.0]
        self.t = limits.Throttle(signup_limit=3, signup_window=600, clock=lambda: self.now[0])

    def test_waits_double_and_are_forgotten(self):
        waits = []
        for _ in range(8):
            try:
                self.t.check_login(self.conn, "a", "x@example.com")
                waits.append(0)
            except limits.TooMany as e:
                waits.append(e.retry_after)
            self.t.failed_login(self.conn, "a", "x@example.com")
            self.now[0] += 0.1
        self.assertEqual(waits[:5], [0] * 5)
        self.assertEqual(waits[5:], [1, 2, 4])  # 1 s after the fifth failure, then doubling
        self.t.check_login(self.conn, "b", "x@example.com")  # another address is not held up
        self.now[0] += limits.FORGET_AFTER
        self.t.check_login(self.conn, "a", "x@example.com")

    def test_sign_ups_per_address_in_a_window(self):
        for _ in range(3):
            self.t.signup(self.conn, "a")
        with self.assertRaises(limits.TooMany) as e:
            self.t.signup(self.conn, "a")
        self.assertEqual(e.exception.retry_after, 600)
        self.t.signup(self.conn, "b")
        self.now[0] += 601
        self.t.signup(self.conn, "a")


class PasswordPoolTests(unittest.TestCase):
    def test_at_most_slots_run_and_overflow_is_turned_away(self):
        pool = limits.PasswordPool(slots=2, queue=4)
        running, peak, gate = [0], [0], threading.Event()
        lock = threading.Lock()

        def work(_):
            with lock:
                running[0] += 1
                peak[0] = max(peak[0], running[0])
            gate.wait(5)
            with lock:
                running[0] -= 1
        def until(condition):  # a busy machine may start threads late
            deadline = time.time() + 10
            while not condition() and time.time() < deadline:
                time.sleep(0.02)
        threads = [threading.Thread(target=pool._run, args=(work, None)) for _ in range(6)]
        for t in threads[:2]:
            t.start()
        until(lambda: running[0] == 2)
        for t in threads[2:]:
            t.start()
        until(lambda: len(pool._jobs) == 4)  # two run, four wait: the queue is full
        with self.assertRaises(limits.Busy):
            pool._run(work, None)
        gate.set()
        for t in threads:
            t.join(5)
        self.assertEqual(peak[0], 2)
        pool._run(work, None)  # free again

    def test_urgent_callers_go_first(self):
        pool = limits.PasswordPool(slots=1, queue=8)
        order, gate = [], threading.Event()
        blocker = threading.Thread(target=pool._run, args=(lambda: gate.wait(5),))
        blocker.start()
        time.sleep(0.1)
        threads = []
        for name, urgent in (("guess-1", False), ("guess-2", False), ("owner", True)):
            t = threading.Thread(target=pool._run, args=(order.append, name), kwargs={"urgent": urgent})
            t.start()
            threads.append(t)
            time.sleep(0.05)
        gate.set()
        for t in threads + [blocker]:
            t.join(5)
        self.assertEqual(order, ["owner", "guess-1", "guess-2"])


class TokenTests(LimitsBase):
    def test_tokens_expire_after_disuse_and_use_renews_them(self):
        c, email, _ = support.new_account(self.service)
        self.assertEqual(c.get("/v1/ping").status, 200)
        old = int(time.time() * 1000) - 31 * 86_400_000
        self.service.write("UPDATE tokens SET last_used_at = ? WHERE user_id = (SELECT id FROM users WHERE email = ?)",
                           (old, email))
        self.assertEqual(self.code(c.get("/v1/ping")), (401, "unauthorized"))
        d, email2, _ = support.new_account(self.service)
        recent = int(time.time() * 1000) - 29 * 86_400_000
        self.service.write("UPDATE tokens SET last_used_at = ? WHERE user_id = (SELECT id FROM users WHERE email = ?)",
                           (recent, email2))
        self.assertEqual(d.get("/v1/ping").status, 200)
        used = self.service.rows("SELECT last_used_at FROM tokens t JOIN users u ON u.id = t.user_id "
                                 "WHERE u.email = ?", (email2,))[0][0]
        self.assertGreater(used, int(time.time() * 1000) - 60_000)  # renewed by that use

    def test_sign_out_everywhere_revokes_every_token_of_the_account(self):
        a, email, password = support.new_account(self.service)
        b = self.service.client(device="device-B")
        b.token = b.post("/v1/auth/login", {"email": email, "password": password}).json["token"]
        other, _, _ = support.new_account(self.service)
        r = a.post("/v1/auth/logout-all")
        self.assertEqual((r.status, r.json), (200, {"ok": True, "revoked": 2}))
        for c in (a, b):
            self.assertEqual(self.code(c.get("/v1/ping")), (401, "unauthorized"))
        self.assertEqual(other.get("/v1/ping").status, 200)


class CountingAndRefusalTests(LimitsBase):
    def test_popularity_counts_one_download_per_account_and_sound(self):
        s = self.service.client()
        a, _, _ = support.new_account(self.service)
        b, _, _ = support.new_account(self.service)
        sid = a.get("/v1/samples", limit=1, sort="name").json["samples"][0]["id"]
        before = self.service.rows("SELECT popularity FROM samples WHERE id = ?", (sid,))[0][0]
        for _ in range(3):
            self.assertEqual(a.post(f"/v1/samples/{sid}/download", {}).status, 200)
        self.assertEqual(a.post("/v1/download-links", {"ids": [sid, sid]}).status, 200)
        self.assertEqual(b.post("/v1/download-links", {"ids": [sid]}).status, 200)
        after = self.service.rows("SELECT popularity FROM samples WHERE id = ?", (sid,))[0][0]
        self.assertEqual(after - before, 2)
        s.close()

    def test_long_passwords_are_refused_not_cut(self):
        c = self.service.client(source=fresh_source())
        long_pw = "p" * 201
        email = f"long-{time.time_ns()}@example.com"
        r = c.post("/v1/auth/signup", {"name": "L", "email": email, "password": long_pw})
        self.assertEqual(self.code(r), (400, "password_too_long"))
        self.assertIn("200", r.json["error"]["message"])
        self.assertEqual(self.service.rows("SELECT count(*) FROM users WHERE email = ?", (email,))[0][0], 0)
        r = c.post("/v1/auth/signup", {"name": "L", "email": email, "password": "p" * 200})
        self.assertEqual(r.status, 200)
        r = c.post("/v1/auth/login", {"email": email, "password": "p" * 200 + "extra"})
        self.assertEqual(self.code(r), (400, "password_too_long"))

    def test_malformed_input_answers_400_with_the_error_shape(self):
        c, _, _ = support.new_account(self.service)
        sid = c.get("/v1/samples", limit=1).json["samples"][0]["id"]
        deep = b"[" * 100_000 + b"]" * 100_000
        cases = [
            ("superscript id", "POST", "/v1/feedback", {"kind": "bug", "message": "x", "sampleId": "\u00b2"}, None),
            ("arabic digits", "POST", "/v1/download-links", {"ids": ["\u0661\u0662"]}, None),
            ("huge id text", "POST", "/v1/download-links", {"ids": ["9" * 5000]}, None),
            ("superscript file id", "POST", "/v1/products/1/download", {"fileId": "\u00b2"}, None),
            ("nested JSON", "POST", f"/v1/samples/{sid}/download", deep, None),
            ("nested object", "POST", "/v1/feedback", b'{"kind":' + b'{"a":' * 50_000 + b'1' + b'}' * 50_001, None),
            ("5000-digit version", "GET", "/v1/ping", None, {"X-App-Version": "1." + "9" * 5000}),
            ("long version", "GET", "/v1/ping", None, {"X-App-Version": "1." * 40}),
            ("huge offset", "GET", "/v1/samples?offset=" + "9" * 5000, None, None),
            ("superscript limit", "GET", "/v1/samples?limit=%C2%B2", None, None),
        ]
        for label, method, path, body, headers in cases:
            with self.subTest(label):
                if isinstance(body, bytes):
                    r = c.request(method, path, raw_body=body, headers={"Content-Type": "application/json"})
                else:
                    r = c.request(method, path, body, headers=headers)
                self.assertEqual(r.status, 400, r.body[:200])
                self.assertEqual(r.json["error"]["code"], "bad_request")
                self.assertIsInstance(r.json["error"]["message"], str)


class BlockedAccountTests(LimitsBase):
    def test_a_blocked_account_answers_the_same_whatever_the_password(self):
        c, email, password = support.new_account(self.service)
        caller = self.service.client(source=fresh_source())
        for status, code in (("blocked", "account_blocked"), ("suspended", "account_suspended")):
            with self.subTest(status):
                self.service.catalogd("account", email, status)
                answers = {json.dumps(caller.post("/v1/auth/login", {"email": email, "password": pw}).json)
                           for pw in (password, "wrong password")}
                self.assertEqual(len(answers), 1, answers)
                self.assertEqual(json.loads(answers.pop())["error"]["code"], code)
        self.service.catalogd("account", email, "active")
        self.assertEqual(caller.post("/v1/auth/login", {"email": email, "password": password}).status, 200)


if __name__ == "__main__":
    unittest.main()
