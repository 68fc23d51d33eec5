"""Links, tokens, account states, app versions and hostile input."""
import os
import unittest
import urllib.parse

import support
from catalogd import security

HOSTILE = ["'; DROP TABLE samples; --", "\" OR 1=1 --", "%", "_", "\\", "NEAR(a b)", "*", "kick\" OR \"",
           "') UNION SELECT password_hash FROM users --", "x' AND 1=(SELECT count(*) FROM users) --", "\x00", "é∂ƒ©"]


class SecurityBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = support.shared_service()
        cls.c, cls.email, cls.password = support.new_account(cls.service)
        with open(os.path.join(cls.service.data, "link-secret"), "rb") as f:
            cls.signer = security.LinkSigner(f.read().strip(), f"https://{support.MEDIA_HOST}:{cls.service.port}",
                                             3600)

    def code(self, r):
        return r.status, r.json["error"]["code"]


class LinkTests(SecurityBase):
    def preview_url(self):
        s = self.c.get("/v1/samples", limit=1).json["samples"][0]
        return self.c.get(f"/v1/samples/{s['id']}/preview").json["url"]

    def test_expired_and_tampered_links_get_403(self):
        url = self.preview_url()
        self.assertEqual(self.c.fetch(url).status, 200)
        u = urllib.parse.urlsplit(url)
        params = dict(urllib.parse.parse_qsl(u.query))
        key = urllib.parse.unquote(u.path.lstrip("/"))
        expired, _ = self.signer.sign(key, lifetime=-1)
        other = "previews/1.ogg" if key != "previews/1.ogg" else "previews/2.ogg"
        sig = params["signature"]
        flipped = sig[:-1] + ("0" if sig[-1] != "0" else "1")
        base = f"{u.scheme}://{u.netloc}"
        cases = {
            "expired": (expired, "link_expired"),
            "signature changed": (f"{base}{u.path}?expires={params['expires']}&signature={flipped}", "link_invalid"),
            "expiry pushed back": (f"{base}{u.path}?expires={int(params['expires']) + 86400}&signature={sig}",
                                   "link_invalid"),
            "other object, same signature": (f"{base}/{other}?{u.query}", "link_invalid"),
            "no signature": (f"{base}{u.path}", "link_invalid"),
            "signed by another key": (security.LinkSigner(b"x" * 64, base, 60).sign(key)[0], "link_invalid"),
        }
        for label, (link, code) in cases.items():
            with self.subTest(label):
                r = self.c.fetch(link)
                self.assertEqual(self.code(r), (403, code))

    def test_signed_path_cannot_leave_the_media_folder(self):
        for key in ("../catalog.sqlite3", "../link-secret", "previews/../../link-secret"):
            with self.subTest(key):
                link, _ = self.signer.sign(key)
                link = link.replace("%2E%2E", "..").replace("%2e%2e", "..")
                r = self.c.fetch(link)
                # The embedded form finds no such object; a front door refuses a path above its root outright.
                self.assertEqual(r.status, 404 if support.FORM == "embedded" else 400)
                self.assertIn(b'"error"', r.body)

    def test_media_host_does_not_serve_the_api_and_back(self):
        r = self.c.request("GET", "/v1/me", host=support.MEDIA_HOST)
        self.assertEqual(r.status, 403)
        r = self.c.request("GET", "/previews/1.ogg", host=support.API_HOST)
        self.assertEqual(r.status, 404)
        r = self.c.request("GET", "/v1/ping", headers={"Host": "elsewhere.example"})
        self.assertEqual(self.code(r), (421, "wrong_host"))


class TokenTests(SecurityBase):
    def test_token_is_bound_to_its_device(self):
        for device in ("device-B", "", None):
            with self.subTest(device=device):
                thief = self.service.client(device=device, token=self.c.token)
                self.assertEqual(self.code(thief.get("/v1/me")), (401, "device_mismatch"))
        self.assertEqual(self.c.get("/v1/me").status, 200)

    def test_unknown_and_malformed_tokens(self):
        for token in ("twc_" + "A" * 43, "", "x" * 400):
            with self.subTest(token=token[:10]):
                r = self.service.client(token=token).get("/v1/me")
                self.assertEqual(self.code(r), (401, "unauthorized"))
        r = self.c.request("GET", "/v1/me", headers={"Authorization": "Basic " + self.c.token})
        self.assertEqual(self.code(r), (401, "unauthorized"))

    def test_blocked_and_suspended_accounts(self):
        c, email, password = support.new_account(self.service)

        def set_status(status):
            self.service.catalogd("account", email, status)
        for status, code in (("blocked", "account_blocked"), ("suspended", "account_suspended")):
            with self.subTest(status):
                set_status(status)
                self.assertEqual(self.code(c.get("/v1/me")), (403, code))
                r = self.service.client().post("/v1/auth/login", {"email": email, "password": password})
                self.assertEqual(self.code(r), (403, code))
        set_status("active")
        self.assertEqual(c.get("/v1/me").status, 200)

    def test_old_app_versions_get_426(self):
        for version, status in (("0.9.9", 426), ("0.99", 426), ("1.0.0", 200), ("1.0", 200), ("10.0.0", 200)):
            with self.subTest(version):
                r = self.service.client(version=version, token=self.c.token).get("/v1/ping")
                self.assertEqual(r.status, status)
                if status == 426:
                    self.assertEqual(r.json["error"]["code"], "update_required")
        r = self.service.client(version="0.5.0").post("/v1/auth/login", {"email": self.email,
                                                                           "password": self.password})
        self.assertEqual(r.status, 426)

    def test_secrets_are_not_stored_or_logged_in_the_clear(self):
        stored = self.service.rows("SELECT password_hash FROM users WHERE email = ?", (self.email,))[0][0]
        hashes = [r[0] for r in self.service.rows("SELECT token_hash FROM tokens")]
        self.assertTrue(stored.startswith("scrypt$"))
        self.assertNotIn(self.password, stored)
        self.assertTrue(security.verify_password(self.password, stored))
        self.assertFalse(security.verify_password(self.password + "x", stored))
        self.assertIn(security.token_hash(self.c.token), hashes)
        for name in os.listdir(self.service.data) if support.FORM == "embedded" else ():
            if name.startswith("catalog.sqlite3"):
                with open(os.path.join(self.service.data, name), "rb") as f:
                    self.assertNotIn(self.c.token.encode(), f.read())
        url = self.c.get("/v1/samples/1/preview").json["url"]
        self.c.fetch(url)
        with open(self.service.log_path) as f:
            log = f.read()
        self.assertIn("GET /v1/samples/1/preview", log)
        self.assertNotIn(self.c.token, log)
        self.assertNotIn("signature=", log)


class HostileInputTests(SecurityBase):
    def test_hostile_search_text_is_only_text(self):
        before = self.service.rows("SELECT count(*) FROM samples")[0][0]
        for text in HOSTILE:
            for param in ("q", "exclude", "category", "tag", "keys", "key"):
                with self.subTest(param=param, text=text):
                    r = self.c.get("/v1/samples", **{param: text})
                    self.assertIn(r.status, (200, 400), r.body[:200])
                    if param in ("category", "tag") and r.status == 200:
                        self.assertEqual(r.json["samples"], [])  # no wildcard, no always-true clause
            r = self.c.get("/v1/packs", q=text)
            self.assertEqual(r.status, 200)
        self.assertEqual(self.service.rows("SELECT count(*) FROM samples")[0][0], before)
        self.assertTrue(self.service.rows("SELECT count(*) FROM users")[0][0] > 0)
        # An injected always-true text must not widen the results beyond the literal words.
        everything = self.c.get("/v1/samples", limit=1).json["hasMore"]
        self.assertTrue(everything)
        self.assertEqual(self.c.get("/v1/samples", q="zzqx' OR '1'='1").json["samples"], [])

    def test_hostile_bodies_and_sizes(self):
        message = "'); DROP TABLE feedback; --"
        self.assertEqual(self.c.post("/v1/feedback", {"kind": "bug", "message": message}).status, 200)
        self.assertEqual(self.service.rows("SELECT count(*) FROM feedback f JOIN users u ON u.id = f.user_id "
                                           "WHERE f.message = ? AND u.email = ?", (message, self.email))[0][0], 1)
        big = self.c.request("POST", "/v1/feedback", raw_body=b"{" + b" " * (1 << 20) + b"}",
                             headers={"Content-Type": "application/json"})
        self.assertEqual(self.code(big), (413, "too_large"))
        for body in ({"ids": [True]}, {"ids": [-1]}, {"ids": [10**13]}, {"ids": "1,2"}, {"ids": [1.5]}):
            with self.subTest(body):
                r = self.c.post("/v1/download-links", body)
                self.assertEqual(self.code(r), (400, "bad_request"))


if __name__ == "__main__":
    unittest.main()
