"""The demo library as the page's views show it: the app's own version as the latest, dates that stay
recent on any day, every kind of product file, banners, home sections of our own and announcements,
and an older library brought up to date by `ensure`."""
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest

import support
from catalogd.gen import library

DAY = 86_400_000
MONTH = 30 * DAY
HOUR = 3_600_000


def app_version():
    with open(os.path.join(support.CATALOG_DIR, "..", "webui", "package.json"), encoding="utf-8") as f:
        return json.load(f)["version"]


class LibraryCopy:
    """A private copy of the test library's database (media and images shared read-only), to age or
    strip without touching the shared one. Only the demo packs are kept: a service on it starts in a
    moment even when the test library was grown for load tests."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="catalog-demo-test-")
        self.data = os.path.join(self.root, "data")
        source = support.data_dir()
        os.makedirs(self.data)
        src = sqlite3.connect(os.path.join(source, "catalog.sqlite3"))
        dst = sqlite3.connect(self.db)
        src.backup(dst)
        src.close()
        dst.close()
        for shared in ("media", "images"):
            os.symlink(os.path.join(source, shared), os.path.join(self.data, shared))
        self.sql(f"DELETE FROM samples WHERE pack_id > {len(library.PACKS)}",
                 f"DELETE FROM packs WHERE id > {len(library.PACKS)}")

    @property
    def db(self):
        return os.path.join(self.data, "catalog.sqlite3")

    def sql(self, *statements):
        conn = sqlite3.connect(self.db)
        with conn:
            for s in statements:
                conn.execute(s)
        conn.close()

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class DemoTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = support.shared_service()
        cls.c, _, _ = support.new_account(cls.service)

    def get(self, path, client=None, **params):
        r = (client or self.c).get(path, **params)
        self.assertEqual(r.status, 200, r.body[:300])
        return r.json

    def test_latest_version_is_the_apps_own(self):
        self.assertEqual(self.get("/v1/me")["app"]["latest"], app_version())

    def test_announcements_of_every_tone_with_links(self):
        announcements = self.get("/v1/me")["announcements"]
        self.assertEqual({a["tone"] for a in announcements}, {"info", "offer", "warning"})
        linked = [a for a in announcements if a["linkUrl"]]
        self.assertTrue(linked)
        for a in linked:
            self.assertTrue(a["linkUrl"].startswith("https://") and a["linkLabel"], a)

    def test_home_has_banners_to_packs_and_to_a_page_and_sections_of_its_own(self):
        sections = self.get("/v1/home")["sections"]
        banners = [s for s in sections if s["kind"] == "banner"]
        self.assertTrue(any(isinstance(b["linkPack"], int) for b in banners))
        self.assertTrue(any(b["linkPack"] is None and b["linkUrl"].startswith("https://") for b in banners))
        ids = [s["id"] for s in sections if s["kind"] == "packs"]
        custom = [i for i in ids if i.startswith("custom-")]
        self.assertGreaterEqual(len(custom), 1)
        # Placed among the known sections, not only after them.
        self.assertLess(ids.index(custom[0]), ids.index("indian"))
        for s in sections:
            if s["id"] in custom:
                self.assertTrue(s["title"] and s["packs"], s)
                self.assertIs(s["hasMore"], False)

    def test_product_files_of_every_kind_and_videos(self):
        kinds, videos = {}, []
        for item in self.get("/v1/nav")["items"]:
            if "sectionId" not in item:
                continue
            for p in self.get(f"/v1/sections/{item['sectionId']}")["products"]:
                product = self.get(f"/v1/products/{p['id']}")["product"]
                if product["videoUrl"]:
                    videos.append(product["videoUrl"])
                for f in product["files"]:
                    kinds.setdefault(f["kind"], (product, f))
        self.assertEqual(set(kinds), {"upload", "link", "magnet"})
        self.assertTrue(videos)
        for url in videos:
            self.assertTrue(url.startswith("https://"), url)
        expected = {"upload": f"https://{support.MEDIA_HOST}:", "link": "https://", "magnet": "magnet:?xt=urn:btih:"}
        for kind, (product, f) in kinds.items():
            with self.subTest(kind):
                r = self.c.post(f"/v1/products/{product['id']}/download", {"fileId": f["id"]})
                self.assertEqual(r.status, 200, r.body[:300])
                self.assertTrue(r.json["url"].startswith(expected[kind]), r.json["url"])
                self.assertEqual(r.json["version"], product["version"])
                if kind != "upload":
                    self.assertTrue(f["label"], f)


class RelativeDateTests(unittest.TestCase):
    """A library generated long ago still has new and updated packs and products today."""

    def test_dates_move_to_today_when_the_service_starts(self):
        copy = LibraryCopy()
        ago = 400 * DAY
        copy.sql(f"UPDATE packs SET published_at = published_at - {ago}, updated_at = updated_at - {ago}",
                 f"UPDATE products SET published_at = published_at - {ago}, "
                 f"version_updated_at = version_updated_at - {ago}",
                 f"UPDATE meta SET value = CAST(value AS INTEGER) - {ago} WHERE name IN ('dates_anchor', 'generated_at')")
        svc = support.Service(copy.data).start()
        try:
            c, _, _ = support.new_account(svc)
            now = int(time.time() * 1000)
            newest = c.get("/v1/packs", section="new", limit=1).json["packs"][0]
            self.assertLess(now - newest["publishedAt"], 14 * DAY)
            self.assertGreaterEqual(now - newest["publishedAt"], 0)
            packs = c.get("/v1/packs", limit=100).json["packs"]
            updated = [p for p in packs if p["updatedAt"] is not None and now - p["updatedAt"] <= MONTH
                       and (p["publishedAt"] is None or p["updatedAt"] - p["publishedAt"] > HOUR)]
            self.assertTrue(updated, "no pack counts as updated")
            self.assertEqual(c.post("/v1/follows", {"kind": "genre", "value": newest["genre"], "on": True}).status, 200)
            items = c.get("/v1/notifications", since=now - 14 * DAY).json["items"]
            self.assertIn(newest["id"], [i["pack"]["id"] for i in items])
            product = c.get("/v1/products/1").json["product"]
            self.assertLess(now - product["versionUpdatedAt"], MONTH)
        finally:
            svc.stop()
            copy.remove()


class UpgradeTests(unittest.TestCase):
    def test_ensure_brings_an_older_librarys_extras_up_to_date(self):
        copy = LibraryCopy()
        try:
            # What a library of the previous generator held: uploads only, no sections of our own.
            copy.sql("DELETE FROM product_files WHERE kind != 'upload'", "DROP TABLE home_sections",
                     "UPDATE products SET video_url = ''", "DELETE FROM meta WHERE name = 'extras_version'")
            # Its new images and product files go into folders of its own, never into the shared ones.
            for shared in ("media", "images"):
                os.unlink(os.path.join(copy.data, shared))
                os.mkdir(os.path.join(copy.data, shared))
            run = subprocess.run([support.PYTHON, "-m", "catalogd", "--data", copy.data, "ensure"],
                                 cwd=support.CATALOG_DIR, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            conn = sqlite3.connect(copy.db)
            kinds = {k for (k,) in conn.execute("SELECT DISTINCT kind FROM product_files")}
            sections = conn.execute("SELECT count(*) FROM home_sections").fetchone()[0]
            videos = conn.execute("SELECT count(*) FROM products WHERE video_url != ''").fetchone()[0]
            sounds = conn.execute("SELECT count(*) FROM samples").fetchone()[0]
            conn.close()
            self.assertEqual(kinds, {"upload", "link", "magnet"})
            self.assertGreater(sections, 0)
            self.assertGreater(videos, 0)
            self.assertGreater(sounds, 0)  # the sounds themselves are left alone
        finally:
            copy.remove()


if __name__ == "__main__":
    unittest.main()
