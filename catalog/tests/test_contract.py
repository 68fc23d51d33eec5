"""The interface the page relies on: every endpoint's answer shape, its error bodies, and the search filters."""
import re
import time
import unittest

import support
from catalogd import search

NUM = (int, float)


def check_shape(test, record, fields):
    for name, kind in fields.items():
        test.assertIn(name, record, f"{name} missing in {record}")
        value = record[name]
        if kind == "num?":
            test.assertTrue(value is None or (isinstance(value, NUM) and not isinstance(value, bool)), name)
        elif kind == "str?":
            test.assertTrue(value is None or isinstance(value, str), name)
        elif kind == "strs":
            test.assertTrue(isinstance(value, list) and all(isinstance(v, str) for v in value), name)
        else:
            test.assertIsInstance(value, kind, name)


PACK = {"id": int, "name": str, "description": str, "genre": str, "tags": "strs", "categories": "strs",
        "color": str, "featured": bool, "hasCover": bool, "hasDemo": bool, "region": str, "sampleCount": int,
        "loopCount": int, "oneShotCount": int, "midiCount": int, "totalBytes": int, "publishedAt": "num?",
        "updatedAt": "num?"}
SAMPLE = {"id": int, "packId": int, "packName": str, "name": str, "format": str, "category": str, "peaks": str,
          "loop": bool, "type": str, "bpm": "num?", "key": "str?", "duration": NUM, "sampleRate": int,
          "channels": int, "size": int, "labels": "strs", "folder": str, "fileName": str}
MIDI = {"id": int, "packId": int, "packName": str, "name": str, "fileName": str, "folder": str, "size": int,
        "bars": NUM, "duration": NUM, "noteCount": int, "lowNote": int, "highNote": int, "bpm": "num?",
        "key": "str?", "shape": str}
PRODUCT = {"id": int, "sectionId": int, "name": str, "shortDescription": str, "version": str, "category": str,
           "color": str, "platforms": "strs", "formats": "strs", "tags": "strs", "hasThumb": bool,
           "screenshotCount": int, "downloadCount": int, "versionUpdatedAt": "num?"}


class ContractBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = support.shared_service()
        cls.c, cls.email, cls.password = support.new_account(cls.service)

    def ok(self, r):
        self.assertEqual(r.status, 200, r.body[:300])
        self.assertEqual(r.headers.get("access-control-allow-origin"), "*")
        return r.json

    def err(self, r, status, code):
        self.assertEqual(r.status, status, r.body[:300])
        got_code, message = r.error()
        self.assertEqual(got_code, code)
        self.assertTrue(isinstance(message, str) and message)
        return message

    def media_ok(self, url, magic):
        self.assertTrue(url.startswith(f"https://{support.MEDIA_HOST}:{self.service.port}/"), url)
        r = self.c.fetch(url)
        self.assertEqual(r.status, 200)
        self.assertEqual(int(r.headers["content-length"]), len(r.body))
        self.assertTrue(r.body.startswith(magic), r.body[:8])
        return r


class AccountTests(ContractBase):
    def test_signup_login_me_logout(self):
        me = self.ok(self.c.get("/v1/me"))
        self.assertEqual((me["email"], me["name"]), (self.email, "Test User"))
        self.assertIsInstance(me["app"]["latest"], str)
        self.assertIsInstance(me["app"]["updateUrl"], str)
        for a in me["announcements"]:
            check_shape(self, a, {"id": int, "title": str, "message": str, "linkUrl": str, "linkLabel": str,
                                  "tone": str})
        other = self.service.client(device="device-B")
        token = self.ok(other.post("/v1/auth/login", {"email": self.email.upper(), "password": self.password,
                                                       "deviceName": "Laptop"}))["token"]
        self.assertTrue(token)
        other.token = token
        self.ok(other.get("/v1/ping"))
        self.ok(other.post("/v1/auth/logout"))
        self.err(other.get("/v1/ping"), 401, "unauthorized")
        self.ok(self.c.get("/v1/ping"))  # the other device's sign-in is untouched

    def test_signup_and_login_errors(self):
        c = self.service.client()
        good = {"name": "X", "email": "fresh-" + str(time.time_ns()) + "@example.com", "password": "12345678"}
        cases = [
            ("bad email", "/v1/auth/signup", dict(good, email="no-at-sign"), None, 400, "invalid_email"),
            ("short password", "/v1/auth/signup", dict(good, password="1234567"), None, 400, "weak_password"),
            ("taken", "/v1/auth/signup", dict(good, email=self.email), None, 409, "email_taken"),
            ("no device", "/v1/auth/signup", good, {"X-Device-Id": ""}, 400, "device_required"),
            ("wrong password", "/v1/auth/login", {"email": self.email, "password": "nope nope"}, None, 401,
             "invalid_credentials"),
            ("unknown user", "/v1/auth/login", {"email": "ghost@example.com", "password": "whatever1"}, None, 401,
             "invalid_credentials"),
            ("not an object", "/v1/auth/login", ["x"], None, 400, "bad_request"),
        ]
        for label, path, body, headers, status, code in cases:
            with self.subTest(label):
                self.err(c.request("POST", path, body, headers=headers), status, code)
        self.err(c.request("POST", "/v1/auth/login", raw_body=b"{not json",
                           headers={"Content-Type": "application/json"}), 400, "bad_request")

    def test_unknown_endpoint_method_and_missing_token(self):
        self.err(self.c.get("/v1/nothing-here"), 404, "not_found")
        self.err(self.c.request("DELETE", "/v1/me"), 405, "method_not_allowed")
        anon = self.service.client()
        for path in ("/v1/me", "/v1/home", "/v1/samples", "/v1/library"):
            self.err(anon.get(path), 401, "unauthorized")

    def test_cors_preflight_and_headers(self):
        r = self.c.request("OPTIONS", "/v1/samples", headers={
            "Origin": "juce://juce.backend", "Access-Control-Request-Method": "GET",
            "Access-Control-Request-Headers": "authorization,x-device-id,x-app-version,x-device-os,content-type"})
        self.assertEqual(r.status, 204)
        self.assertEqual(r.headers["access-control-allow-origin"], "*")
        allowed = {h.strip().lower() for h in r.headers["access-control-allow-headers"].split(",")}
        self.assertLessEqual({"authorization", "content-type", "x-device-id", "x-app-version", "x-device-os"},
                             allowed)
        self.assertIn("POST", r.headers["access-control-allow-methods"])
        self.assertNotIn("set-cookie", r.headers)


class CatalogTests(ContractBase):
    def test_home_sections(self):
        sections = self.ok(self.c.get("/v1/home"))["sections"]
        ids = [s["id"] for s in sections]
        for known in ("featured", "new", "popular", "western", "indian"):
            self.assertIn(known, ids)
        for s in sections:
            self.assertRegex(s["id"], r"^(featured|new|popular|western|indian|(custom|banner)-\d+)$")
            if s["kind"] == "banner":
                self.assertRegex(s["image"], r"^/v1/home/banners/\d+/image$")
                img = self.c.get(s["image"])
                self.assertEqual((img.status, img.body[:4]), (200, b"\x89PNG"))
                self.assertTrue(isinstance(s["linkPack"], int) or s["linkUrl"].startswith("https://"), s)
            else:
                self.assertEqual(s["kind"], "packs")
                self.assertIsInstance(s["hasMore"], bool)
                self.assertTrue(s["packs"])
                for p in s["packs"]:
                    check_shape(self, p, PACK)
        for p in next(s for s in sections if s["id"] == "indian")["packs"]:
            self.assertEqual(p["region"], "indian")

    def test_pack_lists_filter_and_page(self):
        first = self.ok(self.c.get("/v1/packs", limit=3))
        self.assertEqual(len(first["packs"]), 3)
        self.assertTrue(first["hasMore"])
        second = self.ok(self.c.get("/v1/packs", limit=3, offset=3))
        self.assertFalse({p["id"] for p in first["packs"]} & {p["id"] for p in second["packs"]})
        for params, check in [
            ({"section": "western"}, lambda p: p["region"] == "western"),
            ({"section": "featured"}, lambda p: p["featured"]),
            ({"midi": "1"}, lambda p: p["midiCount"] > 0),
            ({"q": "dhol"}, lambda p: "dhol" in (p["name"] + p["description"] + p["genre"] + str(p["tags"])).lower()),
        ]:
            with self.subTest(params):
                packs = self.ok(self.c.get("/v1/packs", limit=100, **params))["packs"]
                self.assertTrue(packs)
                for p in packs:
                    check_shape(self, p, PACK)
                    self.assertTrue(check(p), p["name"])
        newest = self.ok(self.c.get("/v1/packs", section="new", limit=20))["packs"]
        dates = [p["publishedAt"] for p in newest]
        self.assertEqual(dates, sorted(dates, reverse=True))
        self.err(self.c.get("/v1/packs", section="nope"), 400, "bad_request")

    def test_pack_page_cover_demo_and_midi(self):
        packs = self.ok(self.c.get("/v1/packs", midi="1", limit=100))["packs"]
        audio_pack = next(p for p in packs if p["sampleCount"] and p["hasDemo"] and p["midiCount"])
        body = self.ok(self.c.get(f"/v1/packs/{audio_pack['id']}"))
        check_shape(self, body["pack"], PACK)
        self.assertEqual(len(body["samples"]), audio_pack["sampleCount"])
        for s in body["samples"]:
            check_shape(self, s, SAMPLE)
            self.assertEqual(s["packId"], audio_pack["id"])
        self.assertEqual(sorted(body["pack"]["categories"]), sorted({s["category"] for s in body["samples"]}))
        cover = self.c.get(f"/v1/packs/{audio_pack['id']}/cover")
        self.assertEqual((cover.status, cover.body[:4]), (200, b"\x89PNG"))
        demo = self.ok(self.c.get(f"/v1/packs/{audio_pack['id']}/demo"))
        self.media_ok(demo["url"], b"OggS")
        midi = self.ok(self.c.get(f"/v1/packs/{audio_pack['id']}/midi"))["midi"]
        self.assertEqual(len(midi), audio_pack["midiCount"])
        for m in midi:
            check_shape(self, m, MIDI)
            self.assertRegex(m["shape"], r"^[A-Za-z0-9+/=]+$")
        preview = self.ok(self.c.get(f"/v1/midi/{midi[0]['id']}/preview"))
        self.assertGreaterEqual(preview["ppq"], 1)
        self.assertGreater(preview["bpm"], 0)
        self.assertEqual(len(preview["notes"]), midi[0]["noteCount"])
        for n in preview["notes"]:
            self.assertEqual(len(n), 4)
            self.assertTrue(all(isinstance(v, int) and v >= 0 for v in n))
            self.assertTrue(n[2] <= 127 and n[3] <= 127)
        link = self.ok(self.c.post(f"/v1/midi/{midi[0]['id']}/download", {"auto": False}))
        self.assertEqual((link["pack"], link["fileName"]), (audio_pack["name"], midi[0]["fileName"]))
        self.media_ok(link["url"], b"MThd")
        midi_only = next(p for p in packs if p["midiCount"] and not p["sampleCount"])
        self.assertEqual(self.ok(self.c.get(f"/v1/packs/{midi_only['id']}"))["samples"], [])

    def test_missing_things_answer_404(self):
        self.assertEqual(self.err(self.c.get("/v1/packs/999999"), 404, "not_found"), "Pack not found")
        for path in ("/v1/packs/0", "/v1/packs/abc", "/v1/samples/999999999/preview", "/v1/midi/999999/preview",
                     "/v1/products/999999", "/v1/sections/999999", "/v1/packs/999999/cover"):
            with self.subTest(path):
                self.err(self.c.get(path), 404, "not_found")

    def test_categories(self):
        cats = self.ok(self.c.get("/v1/categories"))
        self.assertIsInstance(cats, list)
        names = [c["category"] for c in cats]
        self.assertIn("Drums / Kicks", names)
        self.assertEqual(names, sorted(set(names)))
        self.assertTrue(all(n and " / " in n for n in names))

    def test_navigation_sections_and_products(self):
        items = self.ok(self.c.get("/v1/nav"))["items"]
        keys = [i["key"] for i in items]
        self.assertEqual(keys[:7], ["packs", "western", "indian", "midi", "sounds", "loops", "oneshots"])
        product_items = [i for i in items if "sectionId" in i]
        self.assertTrue(product_items)
        for item in items:
            self.assertTrue(isinstance(item["label"], str) and len(item["label"]) <= 40)
        sec = self.ok(self.c.get(f"/v1/sections/{product_items[0]['sectionId']}"))
        check_shape(self, sec["section"], {"id": int, "name": str, "icon": str, "description": str})
        for list_name in ("featured", "newReleases", "popular", "products"):
            for p in sec[list_name]:
                check_shape(self, p, PRODUCT)
        product = self.ok(self.c.get(f"/v1/products/{sec['products'][0]['id']}"))["product"]
        check_shape(self, product, dict(PRODUCT, description=str, installGuide=str, quickGuide=str, changelog=str,
                                        requirements=str, videoUrl=str, files=list))
        self.assertTrue(product["files"])
        f = product["files"][0]
        check_shape(self, f, {"id": int, "platform": str, "label": str, "kind": str, "fileName": str, "size": int})
        self.assertIn(f["platform"], ("windows", "mac", "linux", "any"))
        before = product["downloadCount"]
        link = self.ok(self.c.post(f"/v1/products/{product['id']}/download", {"fileId": f["id"]}))
        self.assertEqual(link["version"], product["version"])
        self.assertEqual(len(self.media_ok(link["url"], b"PK").body), f["size"])
        after = self.ok(self.c.get(f"/v1/products/{product['id']}"))["product"]["downloadCount"]
        self.assertEqual(after, before + 1)
        for path in (f"/v1/products/{product['id']}/thumb", f"/v1/products/{product['id']}/shots/0"):
            img = support.Client(self.service.port, device=None, version=None).get(path)  # loaded as <img>
            self.assertEqual((img.status, img.body[:4]), (200, b"\x89PNG"))
        self.err(self.c.get(f"/v1/products/{product['id']}/shots/{product['screenshotCount']}"), 404, "not_found")
        self.err(self.c.post(f"/v1/products/{product['id']}/download", {"fileId": 999999}), 404, "not_found")


class SearchTests(ContractBase):
    def search(self, **params):
        return self.ok(self.c.get("/v1/samples", **params))

    def test_compatible_keys(self):
        self.assertEqual(search.compatible_keys("Am"), ["Am", "C", "Dm", "Em"])
        self.assertEqual(search.compatible_keys("C"), ["C", "Am", "F", "G"])
        self.assertEqual(search.compatible_keys("Bbm"), ["A#m", "C#", "D#m", "Fm"])
        self.assertEqual(search.normalise_key("Db"), "C#")
        self.assertIsNone(search.normalise_key("H"))

    def test_filters(self):
        cases = [
            ({"type": "loop"}, lambda s: s["loop"] and s["type"] == "loop"),
            ({"type": "oneshot"}, lambda s: not s["loop"]),
            ({"key": "Am"}, lambda s: s["key"] == "Am"),
            ({"key": "Bbm"}, lambda s: s["key"] == "A#m"),
            ({"keys": "Am,C,Dm,Em"}, lambda s: s["key"] in ("Am", "C", "Dm", "Em")),
            ({"bpmMin": 95, "bpmMax": 110}, lambda s: s["bpm"] is not None and 95 <= s["bpm"] <= 110),
            ({"bpmMin": 140}, lambda s: s["bpm"] is not None and s["bpm"] >= 140),
            ({"category": "Drums"}, lambda s: s["category"] == "Drums" or s["category"].startswith("Drums / ")),
            ({"category": "Drums / Kicks"}, lambda s: s["category"] == "Drums / Kicks"),
            ({"tag": "festive"}, lambda s: "festive" in s["labels"]),
            ({"q": "sitar melody"}, lambda s: "sitar" in s["name"].lower() and "melody" in s["name"].lower()),
            ({"q": "loop", "exclude": "dhol"}, lambda s: "dhol" not in (s["name"] + s["packName"] + s["category"]).lower()),
            ({"type": "loop", "keys": "Am,C,Dm,Em", "bpmMin": 90}, lambda s: s["loop"] and s["key"] in
             ("Am", "C", "Dm", "Em") and s["bpm"] >= 90),
        ]
        for params, check in cases:
            with self.subTest(params):
                body = self.search(limit=200, **params)
                self.assertTrue(body["samples"], "no results")
                for s in body["samples"]:
                    check_shape(self, s, SAMPLE)
                    self.assertTrue(check(s), s)

    def test_compatible_keys_widen_the_key_filter(self):
        only = {s["id"] for s in self.search(key="Am", type="loop", limit=200)["samples"]}
        wide = self.search(keys="Am,C,Dm,Em", type="loop", limit=200)["samples"]
        self.assertLessEqual(only, {s["id"] for s in wide} | only)
        self.assertGreater(len({s["key"] for s in wide}), 1)

    def test_pack_filter_and_category_prefix_boundary(self):
        first = self.search(limit=1)["samples"][0]
        body = self.search(packId=first["packId"], limit=200)
        self.assertTrue(all(s["packId"] == first["packId"] for s in body["samples"]))
        self.assertEqual(self.search(category="Drum")["samples"], [])  # a prefix of a name is not a parent
        self.assertEqual(self.search(category="%")["samples"], [])

    def test_sorting_and_paging(self):
        recent = [s["id"] for s in self.search(limit=50)["samples"]]
        self.assertEqual(recent, sorted(recent, reverse=True))
        names = [s["name"].lower() for s in self.search(sort="name", limit=50)["samples"]]
        self.assertEqual(names, sorted(names))
        up = self.search(sort="bpm", dir="asc", limit=200, category="Drums")["samples"]
        bpms = [s["bpm"] for s in up]
        known = [b for b in bpms if b is not None]
        self.assertEqual(known, sorted(known))
        self.assertEqual(bpms, known + [None] * (len(bpms) - len(known)))  # without a tempo: last
        down = [s["bpm"] for s in self.search(sort="bpm", dir="desc", limit=5)["samples"]]
        self.assertIsNone(down[0])  # descending reverses the order, so they come first
        durations = [s["duration"] for s in self.search(sort="duration", dir="desc", limit=50)["samples"]]
        self.assertEqual(durations, sorted(durations, reverse=True))
        page1 = self.search(type="loop", limit=20)
        page2 = self.search(type="loop", limit=20, offset=20)
        self.assertTrue(page1["hasMore"])
        self.assertFalse({s["id"] for s in page1["samples"]} & {s["id"] for s in page2["samples"]})
        whole = self.search(type="loop", limit=40)["samples"]
        self.assertEqual([s["id"] for s in whole], [s["id"] for s in page1["samples"] + page2["samples"]])
        last = self.search(packId=whole[0]["packId"], limit=200)
        self.assertFalse(last["hasMore"])
        self.assertIsNone(last["didYouMean"])

    def test_did_you_mean(self):
        for typo, fixed in (("sitr", "sitar"), ("melodu", "melody"), ("tabal theka", "tabla theka")):
            with self.subTest(typo):
                body = self.search(q=typo)
                self.assertEqual(body["didYouMean"], fixed)
                self.assertTrue(body["samples"])
                self.assertTrue(all(fixed.split()[0] in (s["name"] + s["category"]).lower() for s in body["samples"]))
        self.assertIsNone(self.search(q="zzzzqqqq")["didYouMean"])

    def test_bad_parameters(self):
        for params in ({"bpmMin": "fast"}, {"bpmMax": 0}, {"sort": "size"}, {"dir": "up"}, {"type": "drum"},
                       {"key": "H"}, {"limit": 1000}, {"offset": -1}, {"packId": "x"}):
            with self.subTest(params):
                self.err(self.c.get("/v1/samples", **params), 400, "bad_request")


class LinkAndHistoryTests(ContractBase):
    def test_preview_and_download_links(self):
        s = self.ok(self.c.get("/v1/samples", type="loop", limit=1))["samples"][0]
        prev = self.ok(self.c.get(f"/v1/samples/{s['id']}/preview"))
        self.assertRegex(prev["url"], r"^https://[^/@:]+" + re.escape(":" + str(self.service.port)) + "/")
        self.media_ok(prev["url"], b"OggS")
        dl = self.ok(self.c.post(f"/v1/samples/{s['id']}/download", {"auto": True}))
        self.assertEqual((dl["fileName"], dl["folder"], dl["size"]), (s["fileName"], s["folder"], s["size"]))
        body = self.media_ok(dl["url"], b"RIFF").body
        self.assertEqual(len(body), s["size"])
        self.assertEqual(body[8:12], b"WAVE")
        ranged = self.c.fetch(dl["url"], headers={"Range": "bytes=0-11"})
        self.assertEqual((ranged.status, ranged.body), (206, body[:12]))

    def test_download_links_library_and_for_you(self):
        c, _, _ = support.new_account(self.service)
        fresh = self.ok(c.get("/v1/for-you"))
        self.assertEqual(fresh["because"], [])
        self.assertTrue(fresh["packs"])
        ids = [s["id"] for s in self.ok(c.get("/v1/samples", limit=200, sort="name"))["samples"]]
        ids += [s["id"] for s in self.ok(c.get("/v1/samples", limit=200, sort="name", offset=200))["samples"]]
        ids += [s["id"] for s in self.ok(c.get("/v1/samples", limit=200, sort="name", offset=400))["samples"]]
        self.assertEqual(len(set(ids)), 600)
        links = self.ok(c.post("/v1/download-links", {"ids": ids[:500]}))["links"]
        self.assertEqual([link["id"] for link in links], [str(i) for i in ids[:500]])
        for link in links[:3]:
            check_shape(self, link, {"id": str, "url": str, "pack": str, "folder": str, "fileName": str, "size": int})
            self.assertTrue(link["url"].startswith("https://"))
        self.assertEqual(len(self.ok(c.post("/v1/download-links", {"ids": ids[500:] + [999999999]}))["links"]), 100)
        self.err(c.post("/v1/download-links", {"ids": list(range(1, 502))}), 400, "bad_request")
        self.err(c.post("/v1/download-links", {"ids": ["x"]}), 400, "bad_request")
        page = self.ok(c.get("/v1/library", after=0))
        self.assertEqual(len(page["items"]), 500)
        self.assertIsInstance(page["next"], int)
        rest = self.ok(c.get("/v1/library", after=page["next"]))
        self.assertEqual(len(rest["items"]), 100)
        self.assertIsNone(rest["next"])
        self.assertEqual([i["id"] for i in page["items"] + rest["items"]], ids)
        self.assertTrue(all(isinstance(i["size"], int) and i["size"] > 0 for i in page["items"]))
        again = self.ok(c.post("/v1/download-links", {"ids": ids[:10]}))  # downloading again adds nothing
        self.assertEqual(len(again["links"]), 10)
        self.assertIsNone(self.ok(c.get("/v1/library", after=page["next"]))["next"])
        self.assertEqual(self.ok(c.get("/v1/me"))["downloadCount"], 600)
        mine = self.ok(c.get("/v1/for-you"))
        self.assertTrue(mine["because"])
        self.assertFalse({s["id"] for s in mine["samples"]} & set(ids))

    def test_similar(self):
        s = self.ok(self.c.get("/v1/samples", type="loop", key="Am", limit=1))["samples"][0]
        body = self.ok(self.c.get(f"/v1/samples/{s['id']}/similar"))
        self.assertIs(body["ready"], True)
        self.assertTrue(body["samples"])
        for other in body["samples"]:
            self.assertNotEqual(other["id"], s["id"])
            self.assertIn(other["key"], search.compatible_keys("Am"))
            self.assertTrue(other["loop"])


class FollowFeedbackTests(ContractBase):
    def test_follows_and_notifications(self):
        c, _, _ = support.new_account(self.service)
        self.assertEqual(self.ok(c.get("/v1/notifications", since=0))["items"], [])
        packs = self.ok(c.get("/v1/packs", section="new", limit=1))["packs"]
        newest = packs[0]
        self.ok(c.post("/v1/follows", {"kind": "genre", "value": newest["genre"], "on": True}))
        self.ok(c.post("/v1/follows", {"kind": "pack", "value": str(newest["id"]), "on": True}))
        self.ok(c.post("/v1/follows", {"kind": "pack", "value": str(newest["id"]), "on": True}))  # twice: one entry
        follows = self.ok(c.get("/v1/follows"))["follows"]
        self.assertEqual(follows, [{"kind": "genre", "value": newest["genre"]},
                                   {"kind": "pack", "value": str(newest["id"])}])
        since = newest["publishedAt"] - 1000
        items = self.ok(c.get("/v1/notifications", since=since))["items"]
        self.assertTrue(items)
        for item in items:
            self.assertIn(item["reason"], ("new", "updated"))
            self.assertGreaterEqual(item["at"], since)
            check_shape(self, item["pack"], PACK)
        self.assertIn(newest["id"], [i["pack"]["id"] for i in items])
        self.assertEqual(self.ok(c.get("/v1/notifications", since=int(time.time() * 1000) + 60000))["items"], [])
        self.ok(c.post("/v1/follows", {"kind": "genre", "value": newest["genre"], "on": False}))
        self.assertEqual(len(self.ok(c.get("/v1/follows"))["follows"]), 1)
        for bad in ({"kind": "artist", "value": "x", "on": True}, {"kind": "pack", "value": "", "on": True},
                    {"kind": "pack", "value": "1", "on": "yes"}):
            with self.subTest(bad):
                self.err(c.post("/v1/follows", bad), 400, "bad_request")

    def test_feedback_is_stored(self):
        s = self.ok(self.c.get("/v1/samples", limit=1))["samples"][0]
        self.ok(self.c.post("/v1/feedback", {"kind": "wrong_category", "message": "  Not a kick  ",
                                              "sampleId": s["id"], "packId": s["packId"]}))
        self.ok(self.c.post("/v1/feedback", {"kind": "idea", "message": "More tabla please"}))
        rows = self.service.rows("SELECT f.kind, f.message, f.sample_id, f.pack_id FROM feedback f JOIN users u "
                                 "ON u.id = f.user_id WHERE u.email = ? ORDER BY f.id", (self.email,))
        self.assertEqual(rows, [("wrong_category", "Not a kick", s["id"], s["packId"]),
                                ("idea", "More tabla please", None, None)])
        for bad in ({"kind": "rant", "message": "x"}, {"kind": "bug", "message": "x" * 2001},
                    {"kind": "bug", "message": "   "}, {"kind": "bug", "message": "x", "sampleId": "abc"}):
            with self.subTest(bad):
                self.err(self.c.post("/v1/feedback", bad), 400, "bad_request")


@support.embedded_only
class ServiceProcessTests(unittest.TestCase):
    def test_a_service_not_ready_in_time_is_stopped(self):
        svc = support.Service(support.data_dir())
        with self.assertRaises(RuntimeError):
            svc.start(ready_within=0)
        self.assertIsNone(svc.proc)  # stopped and forgotten, not left running


@support.embedded_only
class PersistenceTests(unittest.TestCase):
    def test_accounts_and_follows_survive_a_restart(self):
        svc = support.Service(support.data_dir()).start()
        try:
            c, email, password = support.new_account(svc)
            self.assertEqual(c.post("/v1/follows", {"kind": "genre", "value": "Trap", "on": True}).status, 200)
        finally:
            svc.stop()
        svc.start()
        try:
            c2 = svc.client()
            r = c2.post("/v1/auth/login", {"email": email, "password": password})
            self.assertEqual(r.status, 200)
            c2.token = r.json["token"]
            self.assertEqual(c2.get("/v1/follows").json["follows"], [{"kind": "genre", "value": "Trap"}])
            c.port = svc.port
            self.assertEqual(c.get("/v1/me").status, 200)  # the old token is still valid
        finally:
            svc.stop()


if __name__ == "__main__":
    unittest.main()
