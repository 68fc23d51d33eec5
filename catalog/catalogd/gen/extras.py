"""What the demo library offers beside its sounds: product sections with products and their files
(uploads, download links and magnet links), banners, home sections of our own and announcements.

They are cheap to make, so a library made by an older generator gets the current ones from `ensure`
(EXTRAS_VERSION in the catalog's meta table says which it has)."""
import hashlib
import io
import json
import os
import re
import zipfile

from .. import dates
from . import images

DAY = 86_400_000
EXTRAS_VERSION = 2
EXTRA_TABLES = ("product_files", "products", "product_sections", "banners", "home_sections", "announcements")
SITE = "https://tallowmere.test"

# section, name, category, platforms, short description, version, video slug or None
PRODUCTS = [
    (1, "Tallowmere Tuner", "Utility", ["windows", "mac", "linux"], "A precise chromatic tuner plug-in.", "1.4.2",
     "tuner-in-two-minutes"),
    (1, "Loop Slicer", "Effect", ["windows", "mac"], "Slice loops on their transients and play the slices.", "2.0.1",
     "slicing-a-drum-loop"),
    (1, "Tape Warmth", "Effect", ["windows", "mac", "linux"], "Gentle tape saturation for drums and keys.", "1.1.0",
     None),
    (1, "Drum Rack Builder", "Tool", ["windows", "mac", "linux"], "Turn a folder of one-shots into a kit.", "0.9.5",
     None),
    (1, "Key Finder", "Utility", ["linux", "mac"], "Finds the key of any audio file.", "3.2.0", None),
    (1, "Swing Shaper", "MIDI", ["windows", "mac", "linux"], "Adds groove and swing to MIDI clips.", "1.0.0", None),
    (2, "Mixing Drums Guide", "Guide", ["windows", "mac", "linux"], "Getting punch and space into drum loops.", "1.0",
     "mixing-drums"),
    (2, "Indian Rhythms Primer", "Guide", ["windows", "mac", "linux"], "Teentaal, keherwa and dadra explained.", "1.1",
     None),
    (2, "Music Theory for Producers", "Guide", ["windows", "mac", "linux"], "Keys, chords and the circle of fifths.",
     "2.0", None),
]
# Products that also offer their files as a link to another site, and as a magnet link.
LINKED = {"Tape Warmth", "Music Theory for Producers"}
MAGNET = {"Key Finder", "Music Theory for Producers"}

# id, title, subtitle, pack id or None, link or None
BANNERS = [
    (1, "Bollywood Dhol Nights", "Wedding-season dhol grooves are here", 6, None),
    (2, "Midnight Trap", "Tuned 808s and dark melodies", 1, None),
    (3, "Making of the demo catalog", "How every sound here was synthesized", None, SITE + "/news/demo-catalog"),
]
# id, title, subtitle, position among the known sections (featured 10, new 20, popular 30, western 40,
# indian 50), pack names
HOME_SECTIONS = [
    (1, "Wedding season", "Dhol, bhangra and strings for the big day", 25,
     ["Bollywood Dhol Nights", "Punjabi Bhangra Pulse", "Raga Roots"]),
    (2, "Late-night beats", "Slow tempos, dark keys", 45, ["Lo-Fi Sunday", "Midnight Trap", "Chord Theory MIDI"]),
]
# id, title, message, link, link label, tone
ANNOUNCEMENTS = [
    (1, "Welcome to the demo catalog",
     "Every sound here was synthesized for testing: tempos, keys and MIDI notes are exact.", "", "", "info"),
    (2, "Plug-ins and guides", "Free tools and short guides are in the sidebar under Plug-ins & apps and Guides.",
     SITE + "/products", "Have a look", "offer"),
    (3, "Maintenance on Sunday", "Downloads may pause for a few minutes on Sunday morning.", SITE + "/status",
     "Status page", "warning"),
]


def _safe(text):
    return re.sub(r"[^A-Za-z0-9#]+", "_", text).strip("_")


def make(conn, data_dir, pack_colors):
    """Writes every extra and its images into data_dir; the caller holds the transaction.
    pack_colors maps pack ids to their colours, for the banners."""
    now = dates.anchor(conn)
    for sub in ("images/banners", "images/products", "media/products"):
        os.makedirs(os.path.join(data_dir, sub), exist_ok=True)
    _sections(conn)
    _products(conn, data_dir, now)
    _banners(conn, data_dir, pack_colors)
    _home_sections(conn)
    conn.executemany("INSERT INTO announcements (id, title, message, link_url, link_label, tone) "
                     "VALUES (?, ?, ?, ?, ?, ?)", ANNOUNCEMENTS)
    conn.execute("INSERT OR REPLACE INTO meta VALUES ('extras_version', ?)", (str(EXTRAS_VERSION),))


def upgrade(conn, data_dir, log=print):
    """Replaces the extras of a library made by an older generator; False when they are current."""
    row = conn.execute("SELECT value FROM meta WHERE name = 'extras_version'").fetchone()
    if row and int(row[0]) >= EXTRAS_VERSION:
        return False
    colors = {r["id"]: r["color"] for r in conn.execute("SELECT id, color FROM packs")}
    conn.execute("BEGIN IMMEDIATE")
    try:
        for table in EXTRA_TABLES:
            conn.execute(f"DELETE FROM {table}")
        make(conn, data_dir, colors)
        conn.execute("COMMIT")
    except BaseException:
        conn.execute("ROLLBACK")
        raise
    log(f"brought the products, banners, home sections and announcements up to version {EXTRAS_VERSION}")
    return True


def _sections(conn):
    conn.execute("INSERT INTO product_sections (id, name, icon, description, position) VALUES "
                 "(1, 'Plug-ins & apps', 'plugin', 'Tools that make the sounds go further.', 1), "
                 "(2, 'Guides', 'book', 'Short reads on making music with samples.', 2)")


def _products(conn, data_dir, now):
    file_id = 0
    for pid, (section, name, category, platforms, short, version, video) in enumerate(PRODUCTS, start=1):
        color = images.hue_color(pid * 0.11)
        thumb = f"products/{pid}-thumb.png"
        images.write_png(os.path.join(data_dir, "images", thumb), images.artwork(256, 256, color, 100 + pid, "waves"))
        shots = []
        for s in range(3):
            shot = f"products/{pid}-shot{s}.png"
            images.write_png(os.path.join(data_dir, "images", shot), images.screenshot(640, 400, color, pid * 10 + s))
            shots.append(shot)
        conn.execute(
            "INSERT INTO products (id, section_id, name, short_description, description, install_guide, quick_guide, "
            "changelog, requirements, video_url, version, category, color, platforms, formats, tags, thumb, shots, "
            "featured, download_count, published_at, version_updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (pid, section, name, short, f"{name}: {short} This is a demo product of the bundled catalog.",
             "Unzip the archive and follow the README inside.", "Open it, pick a sound, listen.",
             f"{version}: first release in the demo catalog.", "Any computer that runs Tallowmere.",
             f"{SITE}/videos/{video}" if video else "", version, category, color, json.dumps(platforms),
             json.dumps(["VST3", "AU"] if section == 1 else ["PDF"]), json.dumps([category.lower(), "demo"]), thumb,
             json.dumps(shots), int(pid in (1, 2, 7)), (pid * 137) % 1000, now - pid * 5 * DAY, now - pid * 2 * DAY))
        # Uploads first, one per platform (or one for all); then the other kinds where a product has them.
        for platform in (platforms if section == 1 else ["any"]):
            file_id += 1
            _upload(conn, data_dir, file_id, pid, name, short, version, platform)
        if name in LINKED:
            file_id += 1
            slug = _safe(f"{name} {version}").lower()
            conn.execute("INSERT INTO product_files (id, product_id, platform, label, kind, file_name, size, object) "
                         "VALUES (?, ?, 'any', 'Mirror', 'link', ?, 0, ?)",
                         (file_id, pid, slug + ".zip", f"{SITE}/downloads/{slug}.zip"))
        if name in MAGNET:
            file_id += 1
            file_name = _safe(f"{name} {version}") + ".zip"
            digest = hashlib.sha1(file_name.encode()).hexdigest()
            conn.execute("INSERT INTO product_files (id, product_id, platform, label, kind, file_name, size, object) "
                         "VALUES (?, ?, 'any', 'Torrent', 'magnet', ?, 0, ?)",
                         (file_id, pid, file_name, f"magnet:?xt=urn:btih:{digest}&dn={file_name}"))


def _upload(conn, data_dir, file_id, pid, name, short, version, platform):
    file_name = _safe(f"{name} {version} {platform}") + ".zip"
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("README.txt", f"{name} {version} ({platform})\n\n{short}\n\n"
                                 "A placeholder file of Tallowmere's demo catalog.\n")
    with open(os.path.join(data_dir, "media/products", file_name), "wb") as f:
        f.write(buf.getvalue())
    conn.execute("INSERT INTO product_files (id, product_id, platform, label, kind, file_name, size, object) "
                 "VALUES (?, ?, ?, '', 'upload', ?, ?, ?)",
                 (file_id, pid, platform, file_name, len(buf.getvalue()), f"products/{file_name}"))


def _banners(conn, data_dir, pack_colors):
    for n, (bid, title, subtitle, pack, link) in enumerate(BANNERS, start=1):
        image = f"banners/{bid}.png"
        color = pack_colors.get(pack) or images.hue_color(bid * 0.23)
        images.write_png(os.path.join(data_dir, "images", image), images.artwork(960, 320, color, 50 + bid, "waves"))
        conn.execute("INSERT INTO banners (id, title, subtitle, image, link_pack, link_url, position) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)", (bid, title, subtitle, image, pack, link or "", n))


def _home_sections(conn):
    ids = {r["name"]: r["id"] for r in conn.execute("SELECT id, name FROM packs")}
    for sid, title, subtitle, position, names in HOME_SECTIONS:
        pack_ids = [ids[n] for n in names if n in ids]
        conn.execute("INSERT INTO home_sections (id, title, subtitle, pack_ids, position) VALUES (?, ?, ?, ?, ?)",
                     (sid, title, subtitle, json.dumps(pack_ids), position))
