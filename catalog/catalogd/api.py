"""The catalog's JSON interface under /v1/: accounts, packs, sounds, MIDI files, products and links."""
import json
import re
import time

from . import db, limits, search, security

EMAIL_RE = re.compile(r"[^\s@]+@[^\s@]+\.[^\s@]+")
MIN_PASSWORD = 8
MAX_PASSWORD = 200
FEEDBACK_KINDS = ("bug", "wrong_category", "bad_sound", "idea", "other")
FOLLOW_KINDS = ("genre", "pack", "category")
MAX_LINK_IDS = 500
LIBRARY_PAGE = 500
NAV_BUILTIN = [("packs", "Packs"), ("western", "Western packs"), ("indian", "Indian packs"), ("midi", "MIDI packs"),
               ("sounds", "All Sounds"), ("loops", "Loops"), ("oneshots", "One-shots")]
HOME_SECTIONS = [("featured", "Featured", "Hand-picked packs"), ("new", "New releases", "The latest packs"),
                 ("popular", "Most popular", "What everyone is using"),
                 ("western", "Western packs", "Trap, hip hop, pop, EDM and more"),
                 ("indian", "Indian packs", "Bollywood, Punjabi, classical and more")]
PACK_SECTION_SQL = {
    "featured": ("p.featured = 1", "p.popularity DESC, p.id"),
    "new": ("TRUE", "p.published_at DESC, p.id DESC"),
    "popular": ("TRUE", "p.popularity DESC, p.id"),
    "western": ("p.region = 'western'", "p.popularity DESC, p.id"),
    "indian": ("p.region = 'indian'", "p.popularity DESC, p.id"),
}


class ApiError(Exception):
    def __init__(self, status, code, message, headers=None):
        super().__init__(message)
        self.status, self.code, self.message, self.headers = status, code, message, headers or {}


def now_ms():
    return int(time.time() * 1000)


def version_tuple(text):
    """(major, minor, …) of a version text; ApiError 400 for a text no app would send."""
    if len(text or "") > 64:
        raise ApiError(400, "bad_request", "X-App-Version is not a version.")
    parts = re.findall(r"[0-9]+", text or "")
    if any(len(p) > 9 for p in parts):
        raise ApiError(400, "bad_request", "X-App-Version is not a version.")
    return tuple(int(p) for p in parts[:4]) if parts else None


def is_below(version, minimum):
    v, m = version_tuple(version), version_tuple(minimum)
    if v is None or m is None:
        return False
    width = max(len(v), len(m))
    return v + (0,) * (width - len(v)) < m + (0,) * (width - len(m))


def _text(body, name, limit):
    value = body.get(name, "")
    if not isinstance(value, str):
        raise ApiError(400, "bad_request", f"{name} must be text.")
    return value[:limit]


def _pos_int(value, what):
    if isinstance(value, bool):
        raise ApiError(400, "bad_request", f"{what} must be a positive whole number.")
    if isinstance(value, str) and value.isascii() and value.isdigit() and len(value) <= 12:
        value = int(value)
    if not isinstance(value, int) or value <= 0 or value >= 10**12:
        raise ApiError(400, "bad_request", f"{what} must be a positive whole number.")
    return value


def _path_id(text, what="id"):
    if not re.fullmatch(r"[1-9][0-9]{0,11}", text):
        raise ApiError(404, "not_found", f"No such {what}.")
    return int(text)


class Catalog:
    """Request handlers. Each takes a Request and answers a JSON-ready dict (or raises ApiError)."""

    def __init__(self, cfg, pool, signer):
        self.cfg, self.pool, self.signer = cfg, pool, signer
        self.search = pool.search  # the storage's own search: in-memory index or the database's
        self.throttle = limits.Throttle(cfg.signup_limit)
        self.passwords = limits.PasswordPool(cfg.password_slots)

    # ---- accounts -------------------------------------------------------------------------

    def _issue_token(self, conn, user_id, device_id, device_name):
        token = security.new_token()
        t = now_ms()
        conn.execute("INSERT INTO tokens (token_hash, user_id, device_id, device_name, created_at, last_used_at) "
                     "VALUES (?, ?, ?, ?, ?, ?)", (security.token_hash(token), user_id, device_id, device_name, t, t))
        return token

    @staticmethod
    def _device(req):
        device = (req.headers.get("X-Device-Id") or "").strip()
        if not device or len(device) > 200:
            raise ApiError(400, "device_required", "This app did not identify the device. Please update it.")
        return device

    @staticmethod
    def _status_error(status):
        if status == "blocked":
            return ApiError(403, "account_blocked", "This account has been blocked. Contact support for help.")
        if status == "suspended":
            return ApiError(403, "account_suspended", "This account is suspended. Contact support for help.")
        return None

    def _password(self, body):
        password = _text(body, "password", 10_000)
        if len(password) > MAX_PASSWORD:  # refused rather than cut, so that what is typed is what counts
            raise ApiError(400, "password_too_long", f"Password must be at most {MAX_PASSWORD} characters.")
        return password

    def _hash_work(self, fn, *args):
        try:
            return fn(*args)
        except limits.Busy:
            raise ApiError(503, "busy", "Too many people are signing in right now. Please try again in a moment.",
                           {"Retry-After": "2"})

    @staticmethod
    def _too_many(e):
        minutes = (e.retry_after + 59) // 60
        wait = f"{e.retry_after} seconds" if e.retry_after < 120 else f"{minutes} minutes"
        return ApiError(429, "too_many_attempts", f"Too many attempts. Please wait {wait} and try again.",
                        {"Retry-After": str(e.retry_after)})

    def signup(self, req):
        body = req.json()
        name = _text(body, "name", 100).strip()
        email = _text(body, "email", 254).strip()
        password = self._password(body)
        device_name = _text(body, "deviceName", 200).strip() if "deviceName" in body else ""
        if not EMAIL_RE.fullmatch(email):
            raise ApiError(400, "invalid_email", "Enter a valid email address.")
        if len(password) < MIN_PASSWORD:
            raise ApiError(400, "weak_password", f"Password must be at least {MIN_PASSWORD} characters.")
        device = self._device(req)
        conn = self.pool.get()
        try:
            with conn:
                self.throttle.signup(conn, req.address)
        except limits.TooMany as e:
            raise self._too_many(e)
        password_hash = self._hash_work(self.passwords.hash, password)
        with conn:
            conn.execute("BEGIN IMMEDIATE")
            if conn.execute("SELECT 1 FROM users WHERE email = ?", (email,)).fetchone():
                raise ApiError(409, "email_taken", "An account with this email address already exists. Sign in instead.")
            user_id = conn.execute("INSERT INTO users (email, name, password_hash, created_at) VALUES (?, ?, ?, ?) "
                                   "RETURNING id", (email, name, password_hash, now_ms())).fetchone()[0]
            token = self._issue_token(conn, user_id, device, device_name)
        return {"token": token}

    def login(self, req):
        body = req.json()
        email = _text(body, "email", 254).strip()
        password = self._password(body)
        device_name = _text(body, "deviceName", 200).strip() if "deviceName" in body else ""
        device = self._device(req)
        conn = self.pool.get()
        try:
            clean = self.throttle.check_login(conn, req.address, email)
        except limits.TooMany as e:
            raise self._too_many(e)
        row = conn.execute("SELECT id, password_hash, status FROM users WHERE email = ?", (email,)).fetchone()
        self.pool.release()  # the password check takes a while; the connection serves others meanwhile
        # The hash is checked in every case so that the answer takes as long whatever the account.
        good = self._hash_work(self.passwords.verify, password,
                               row["password_hash"] if row is not None else security.dummy_hash(), clean)
        conn = self.pool.get()
        if row is not None:
            # A blocked account answers the same for any password: it must not confirm a guess.
            blocked = self._status_error(row["status"])
            if blocked:
                raise blocked
        if row is None or not good:
            with conn:
                self.throttle.failed_login(conn, req.address, email)
            raise ApiError(401, "invalid_credentials", "Wrong email or password.")
        with conn:
            self.throttle.good_login(conn, req.address, email)
            token = self._issue_token(conn, row["id"], device, device_name)
        return {"token": token}

    def authenticate(self, req):
        """The signed-in user for a request, checked against the token's device, its age and the account."""
        auth = req.headers.get("Authorization") or ""
        if not auth.startswith("Bearer ") or len(auth) > 300:
            raise ApiError(401, "unauthorized", "Please sign in.")
        conn = self.pool.get()
        row = conn.execute(
            "SELECT t.token_hash, t.user_id, t.device_id, t.revoked, t.last_used_at, u.email, u.name, u.status "
            "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = ?",
            (security.token_hash(auth[7:].strip()),)).fetchone()
        now = now_ms()
        # A token lives for token_lifetime seconds after its last use; each use renews it.
        if row is None or row["revoked"] or now - row["last_used_at"] > self.cfg.token_lifetime * 1000:
            raise ApiError(401, "unauthorized", "Your session ended. Please sign in again.")
        device = (req.headers.get("X-Device-Id") or "").strip()
        if not security.constant_equal(device, row["device_id"]):
            raise ApiError(401, "device_mismatch",
                           "You were signed out because this sign-in belongs to another device. Please sign in again.")
        blocked = self._status_error(row["status"])
        if blocked:
            raise blocked
        if now - row["last_used_at"] > 60_000:
            conn.execute("UPDATE tokens SET last_used_at = ? WHERE token_hash = ?", (now, row["token_hash"]))
        return row

    def logout(self, req):
        conn = self.pool.get()
        conn.execute("UPDATE tokens SET revoked = 1 WHERE token_hash = ?", (req.user["token_hash"],))
        return {"ok": True}

    def logout_all(self, req):
        """Signs the account out on every device, this one included."""
        conn = self.pool.get()
        n = conn.execute("UPDATE tokens SET revoked = 1 WHERE user_id = ? AND revoked = 0",
                         (req.user["user_id"],)).rowcount
        return {"ok": True, "revoked": n}

    def ping(self, req):
        return {"ok": True, "at": now_ms()}

    def me(self, req):
        conn = self.pool.get()
        update_url = self.cfg.update_url if self.cfg.update_url.startswith("https://") else ""
        announcements = [
            {"id": r["id"], "title": r["title"], "message": r["message"], "linkUrl": r["link_url"],
             "linkLabel": r["link_label"], "tone": r["tone"]}
            for r in conn.execute("SELECT * FROM announcements ORDER BY id")]
        downloaded = conn.execute("SELECT count(*) FROM downloads WHERE user_id = ?", (req.user["user_id"],)).fetchone()[0]
        return {"email": req.user["email"], "name": req.user["name"],
                "app": {"latest": self.cfg.latest_app_version, "updateUrl": update_url},
                "announcements": announcements, "downloadCount": downloaded}

    # ---- packs ----------------------------------------------------------------------------

    def _packs(self, conn, where, args, order, limit, offset=0):
        rows = conn.execute(f"SELECT p.* FROM packs p WHERE {where} ORDER BY {order} LIMIT ? OFFSET ?",
                            list(args) + [limit + 1, offset]).fetchall()
        return [db.pack_record(r) for r in rows[:limit]], len(rows) > limit

    def home(self, req):
        conn = self.pool.get()
        sections = []
        for r in conn.execute("SELECT * FROM banners ORDER BY position, id"):
            sections.append({"id": f"banner-{r['id']}", "kind": "banner", "title": r["title"],
                             "subtitle": r["subtitle"],
                             "image": f"/v1/home/banners/{r['id']}/image" if r["image"] else None,
                             "linkPack": r["link_pack"], "linkUrl": r["link_url"], "packs": []})
        placed = []  # (position, order of making, section): our own sections sit among the known ones
        for n, (sid, title, subtitle) in enumerate(HOME_SECTIONS):
            where, order = PACK_SECTION_SQL[sid]
            packs, more = self._packs(conn, where, [], order, 12)
            placed.append(((n + 1) * 10, n, {"id": sid, "kind": "packs", "title": title, "subtitle": subtitle,
                                             "packs": packs, "hasMore": more}))
        for r in conn.execute("SELECT * FROM home_sections ORDER BY position, id"):
            ids = db.jlist_ints(r["pack_ids"])[:12]
            by_id = {p["id"]: p for p in self._packs(conn, "p.id IN (%s)" % ",".join("?" * len(ids)), ids,
                                                      "p.id", 12)[0]} if ids else {}
            placed.append((r["position"], len(placed), {"id": f"custom-{r['id']}", "kind": "packs",
                                                        "title": r["title"], "subtitle": r["subtitle"],
                                                        "packs": [by_id[i] for i in ids if i in by_id],
                                                        "hasMore": False}))
        sections += [s for _, _, s in sorted(placed, key=lambda p: p[:2]) if s["packs"]]
        return {"sections": sections}

    def packs(self, req):
        p = req.params
        where, args = ["TRUE"], []
        order = "p.popularity DESC, p.id"
        section = p.get("section") or ""
        if section:
            if section not in PACK_SECTION_SQL:
                raise ApiError(400, "bad_request", "Unknown section.")
            w, order = PACK_SECTION_SQL[section]
            where.append(w)
        if (p.get("midi") or "") in ("1", "true"):
            where.append("p.midi_count > 0")
        for w in search.words(p.get("q")):
            like = "%" + w.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "%"
            where.append("(p.name LIKE ? ESCAPE '\\' OR p.genre LIKE ? ESCAPE '\\' OR p.description LIKE ? ESCAPE '\\'"
                         " OR p.tags LIKE ? ESCAPE '\\')")
            args += [like] * 4
        try:
            offset = search._int_param(p, "offset", 0, search.MAX_OFFSET, 0)
            limit = search._int_param(p, "limit", 1, 100, 60)
        except search.BadParameter as e:
            raise ApiError(400, "bad_request", str(e).capitalize() + ".")
        packs, more = self._packs(self.pool.get(), " AND ".join(where), args, order, limit, offset)
        return {"packs": packs, "hasMore": more}

    def _pack_row(self, conn, pack_id):
        row = conn.execute("SELECT * FROM packs WHERE id = ?", (pack_id,)).fetchone()
        if row is None:
            raise ApiError(404, "not_found", "Pack not found")
        return row

    def pack(self, req, pack_id):
        conn = self.pool.get()
        row = self._pack_row(conn, _path_id(pack_id, "pack"))
        samples = conn.execute(f"SELECT {db.SAMPLE_COLUMNS} FROM samples s JOIN packs p ON p.id = s.pack_id "
                               f"WHERE s.pack_id = ? ORDER BY s.id", (row["id"],)).fetchall()
        return {"pack": db.pack_record(row), "samples": [db.sample_record(s) for s in samples]}

    def pack_demo(self, req, pack_id):
        row = self._pack_row(self.pool.get(), _path_id(pack_id, "pack"))
        if not row["demo"]:
            return {"url": ""}
        url, expires = self.signer.sign(row["demo"])
        return {"url": url, "expiresAt": expires * 1000}

    def pack_midi(self, req, pack_id):
        conn = self.pool.get()
        row = self._pack_row(conn, _path_id(pack_id, "pack"))
        rows = conn.execute(f"SELECT {db.MIDI_COLUMNS} FROM midi_files m JOIN packs p ON p.id = m.pack_id "
                            f"WHERE m.pack_id = ? ORDER BY m.folder, m.id", (row["id"],)).fetchall()
        return {"midi": [db.midi_record(r) for r in rows]}

    # ---- sounds ---------------------------------------------------------------------------

    def samples(self, req):
        try:
            return self.search.search_samples(self.pool.get(), req.params)
        except search.BadParameter as e:
            raise ApiError(400, "bad_request", str(e).capitalize() + ".")

    def categories(self, req):
        return [{"category": c, "count": n} for c, n in self.search.category_counts(self.pool.get())]

    def _sample_row(self, conn, sample_id):
        row = conn.execute(f"SELECT {db.SAMPLE_COLUMNS}, s.audio, s.preview, s.popularity, s.type "
                           f"FROM samples s JOIN packs p ON p.id = s.pack_id WHERE s.id = ?",
                           (_path_id(sample_id, "sound") if isinstance(sample_id, str) else sample_id,)).fetchone()
        if row is None:
            raise ApiError(404, "not_found", "Sound not found")
        return row

    def sample_preview(self, req, sample_id):
        row = self._sample_row(self.pool.get(), sample_id)
        url, expires = self.signer.sign(row["preview"])
        return {"url": url, "expiresAt": expires * 1000}

    def _link(self, row):
        url, expires = self.signer.sign(row["audio"])
        return {"id": str(row["id"]), "url": url, "pack": row["pack_name"], "folder": row["folder"],
                "fileName": row["file_name"], "size": row["size"], "expiresAt": expires * 1000}

    def _record_downloads(self, conn, user_id, ids, auto):
        t = now_ms()
        with conn:
            conn.execute("BEGIN IMMEDIATE")
            # Popularity counts people: a sound asked for again by the same account adds nothing.
            for i in ids:
                if conn.execute("INSERT INTO downloads (user_id, sample_id, auto, at) VALUES (?, ?, ?, ?) "
                                "ON CONFLICT (user_id, sample_id) DO NOTHING", (user_id, i, 1 if auto else 0, t)).rowcount:
                    conn.execute("UPDATE samples SET popularity = popularity + 1 WHERE id = ?", (i,))

    def sample_download(self, req, sample_id):
        conn = self.pool.get()
        row = self._sample_row(conn, sample_id)
        auto = req.json(optional=True).get("auto") is True
        self._record_downloads(conn, req.user["user_id"], [row["id"]], auto)
        return self._link(row)

    def download_links(self, req):
        ids = req.json().get("ids")
        if not isinstance(ids, list) or len(ids) > MAX_LINK_IDS:
            raise ApiError(400, "bad_request", f"ids must be a list of at most {MAX_LINK_IDS} sound ids.")
        wanted = []
        for i in ids:
            i = _pos_int(i, "Every id")
            if i not in wanted:
                wanted.append(i)
        conn = self.pool.get()
        rows = {}
        for start in range(0, len(wanted), 200):
            chunk = wanted[start:start + 200]
            for r in conn.execute(f"SELECT {db.SAMPLE_COLUMNS}, s.audio FROM samples s JOIN packs p ON p.id = s.pack_id "
                                  f"WHERE s.id IN ({','.join('?' * len(chunk))})", chunk):
                rows[r["id"]] = r
        found = [i for i in wanted if i in rows]
        self._record_downloads(conn, req.user["user_id"], found, False)
        return {"links": [self._link(rows[i]) for i in found]}

    def library(self, req):
        try:
            after = search._int_param(req.params, "after", 0, 2**62, 0)
        except search.BadParameter as e:
            raise ApiError(400, "bad_request", str(e).capitalize() + ".")
        rows = self.pool.get().execute(
            "SELECT d.seq, d.sample_id, d.at, s.size FROM downloads d JOIN samples s ON s.id = d.sample_id "
            "WHERE d.user_id = ? AND d.seq > ? ORDER BY d.seq LIMIT ?",
            (req.user["user_id"], after, LIBRARY_PAGE + 1)).fetchall()
        page = rows[:LIBRARY_PAGE]
        return {"items": [{"id": r["sample_id"], "size": r["size"], "at": r["at"]} for r in page],
                "next": page[-1]["seq"] if len(rows) > LIBRARY_PAGE else None}

    def similar(self, req, sample_id):
        conn = self.pool.get()
        row = self._sample_row(conn, sample_id)
        top = row["category"].split(" / ")[0]
        clauses = ["s.id != ?", "s.type = ?"]
        args = [row["id"], row["type"]]
        if row["key"]:
            keys = search.compatible_keys(row["key"])
            clauses.append("s.key IN (%s)" % ",".join("?" * len(keys)))
            args += keys
        if row["bpm"]:
            clauses.append("s.bpm BETWEEN ? AND ?")
            args += [int(row["bpm"] * 0.92), int(row["bpm"] * 1.08 + 1)]
        found = []
        for cat_clause, cat_args in ((("s.category = ?"), [row["category"]]),
                                     ("(s.category = ? OR (s.category >= ? AND s.category < ?))",
                                      [top, top + " / ", top + " 0"])):
            sql = (f"SELECT {db.SAMPLE_COLUMNS} FROM samples s JOIN packs p ON p.id = s.pack_id WHERE "
                   f"{' AND '.join(clauses + [cat_clause])} ORDER BY s.popularity DESC, s.id LIMIT 30")
            seen = {f["id"] for f in found}
            found += [db.sample_record(r) for r in conn.execute(sql, args + cat_args) if r["id"] not in seen]
            if len(found) >= 12:
                break
        return {"samples": found[:30], "ready": True}

    def for_you(self, req):
        conn = self.pool.get()
        uid = req.user["user_id"]
        genres = conn.execute(
            "SELECT p.genre AS g, count(*) AS n FROM downloads d JOIN samples s ON s.id = d.sample_id "
            "JOIN packs p ON p.id = s.pack_id WHERE d.user_id = ? AND p.genre != '' GROUP BY p.genre "
            "ORDER BY n DESC, p.genre LIMIT 3", (uid,)).fetchall()
        cats = conn.execute(
            "SELECT s.category AS c, count(*) AS n FROM downloads d JOIN samples s ON s.id = d.sample_id "
            "WHERE d.user_id = ? AND s.category != '' GROUP BY s.category ORDER BY n DESC, s.category LIMIT 3",
            (uid,)).fetchall()
        if not genres and not cats:
            packs, _ = self._packs(conn, "TRUE", [], "p.popularity DESC, p.id", 12)
            rows = conn.execute(f"SELECT {db.SAMPLE_COLUMNS} FROM samples s JOIN packs p ON p.id = s.pack_id "
                                f"ORDER BY s.popularity DESC, s.id LIMIT 50").fetchall()
            return {"packs": packs, "samples": [db.sample_record(r) for r in rows], "because": []}
        genre_list = [g["g"] for g in genres]
        cat_list = [c["c"] for c in cats]
        because = (genre_list + [c.split(" / ")[-1] for c in cat_list])[:5]
        packs = []
        if genre_list:
            packs, _ = self._packs(
                conn, "p.genre IN (%s) AND p.id NOT IN (SELECT s.pack_id FROM downloads d JOIN samples s ON "
                      "s.id = d.sample_id WHERE d.user_id = ?)" % ",".join("?" * len(genre_list)),
                genre_list + [uid], "p.popularity DESC, p.id", 12)
            if not packs:
                packs, _ = self._packs(conn, "p.genre IN (%s)" % ",".join("?" * len(genre_list)), genre_list,
                                       "p.popularity DESC, p.id", 12)
        rows = []
        if cat_list:
            rows = conn.execute(
                f"SELECT {db.SAMPLE_COLUMNS} FROM samples s JOIN packs p ON p.id = s.pack_id "
                f"WHERE s.category IN ({','.join('?' * len(cat_list))}) "
                f"AND s.id NOT IN (SELECT sample_id FROM downloads WHERE user_id = ?) "
                f"ORDER BY s.popularity DESC, s.id LIMIT 50", cat_list + [uid]).fetchall()
        return {"packs": packs, "samples": [db.sample_record(r) for r in rows], "because": because}

    # ---- MIDI -----------------------------------------------------------------------------

    def _midi_row(self, conn, midi_id):
        row = conn.execute(f"SELECT {db.MIDI_COLUMNS}, m.ppq, m.notes, m.object FROM midi_files m "
                           f"JOIN packs p ON p.id = m.pack_id WHERE m.id = ?",
                           (_path_id(midi_id, "MIDI file"),)).fetchone()
        if row is None:
            raise ApiError(404, "not_found", "MIDI file not found")
        return row

    def midi_preview(self, req, midi_id):
        row = self._midi_row(self.pool.get(), midi_id)
        return {"id": row["id"], "ppq": row["ppq"], "bpm": row["bpm"], "notes": json.loads(row["notes"])}

    def midi_download(self, req, midi_id):
        row = self._midi_row(self.pool.get(), midi_id)
        req.json(optional=True)
        url, expires = self.signer.sign(row["object"])
        return {"url": url, "pack": row["pack_name"], "fileName": row["file_name"], "folder": row["folder"],
                "size": row["size"], "expiresAt": expires * 1000}

    # ---- follows, notifications, feedback --------------------------------------------------

    def follows(self, req):
        rows = self.pool.get().execute("SELECT kind, value FROM follows WHERE user_id = ? ORDER BY at, kind, value",
                                       (req.user["user_id"],))
        return {"follows": [{"kind": r["kind"], "value": r["value"]} for r in rows]}

    def set_follow(self, req):
        body = req.json()
        kind = body.get("kind")
        value = body.get("value")
        if kind not in FOLLOW_KINDS:
            raise ApiError(400, "bad_request", "kind must be genre, pack or category.")
        if not isinstance(value, str) or not value.strip() or len(value) > 300:
            raise ApiError(400, "bad_request", "value must be non-empty text.")
        if not isinstance(body.get("on"), bool):
            raise ApiError(400, "bad_request", "on must be true or false.")
        conn = self.pool.get()
        if body["on"]:
            conn.execute("INSERT INTO follows (user_id, kind, value, at) VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
                         (req.user["user_id"], kind, value.strip(), now_ms()))
        else:
            conn.execute("DELETE FROM follows WHERE user_id = ? AND kind = ? AND value = ?",
                         (req.user["user_id"], kind, value.strip()))
        return {"ok": True}

    def notifications(self, req):
        try:
            since = search._int_param(req.params, "since", 0, 2**62, now_ms() - 14 * 86_400_000)
        except search.BadParameter as e:
            raise ApiError(400, "bad_request", str(e).capitalize() + ".")
        conn = self.pool.get()
        follows = conn.execute("SELECT kind, value FROM follows WHERE user_id = ?", (req.user["user_id"],)).fetchall()
        if not follows:
            return {"items": []}
        pack_ids = [f["value"] for f in follows if f["kind"] == "pack"]
        genres = {f["value"].strip().lower() for f in follows if f["kind"] == "genre"}
        cats = [f["value"] for f in follows if f["kind"] == "category"]
        items = []
        rows = conn.execute("SELECT * FROM packs WHERE published_at >= ? OR updated_at >= ?", (since, since))
        for r in rows:
            pack_genres = {g.strip().lower() for g in r["genre"].split(",")}
            pack_cats = db.jlist(r["categories"])
            if not (str(r["id"]) in pack_ids or r["name"] in pack_ids or genres & pack_genres
                    or any(c == pc or pc.startswith(c + " / ") or c.startswith(pc + " / ")
                           for c in cats for pc in pack_cats)):
                continue
            if r["published_at"] is not None and r["published_at"] >= since:
                items.append({"reason": "new", "at": r["published_at"], "pack": db.pack_record(r)})
            else:
                items.append({"reason": "updated", "at": r["updated_at"], "pack": db.pack_record(r)})
        items.sort(key=lambda i: -i["at"])
        return {"items": items[:50]}

    def feedback(self, req):
        body = req.json()
        kind = body.get("kind")
        if kind not in FEEDBACK_KINDS:
            raise ApiError(400, "bad_request", "Unknown feedback kind.")
        message = body.get("message", "")
        if not isinstance(message, str) or len(message) > 2000:
            raise ApiError(400, "bad_request", "The message must be text of at most 2000 characters.")
        sample_id = _pos_int(body["sampleId"], "sampleId") if body.get("sampleId") is not None else None
        pack_id = _pos_int(body["packId"], "packId") if body.get("packId") is not None else None
        if not message.strip() and sample_id is None and pack_id is None:
            raise ApiError(400, "bad_request", "Please write a message.")
        self.pool.get().execute(
            "INSERT INTO feedback (user_id, kind, message, sample_id, pack_id, at) VALUES (?, ?, ?, ?, ?, ?)",
            (req.user["user_id"], kind, message.strip(), sample_id, pack_id, now_ms()))
        return {"ok": True}

    # ---- products -------------------------------------------------------------------------

    def nav(self, req):
        items = [{"key": k, "label": label} for k, label in NAV_BUILTIN]
        for r in self.pool.get().execute("SELECT * FROM product_sections ORDER BY position, id"):
            items.append({"key": f"section:{r['id']}", "label": r["name"][:40], "icon": r["icon"],
                          "sectionId": r["id"]})
        return {"items": items}

    def section(self, req, section_id):
        conn = self.pool.get()
        sec = conn.execute("SELECT * FROM product_sections WHERE id = ?", (_path_id(section_id, "section"),)).fetchone()
        if sec is None:
            raise ApiError(404, "not_found", "Section not found")

        def products(where, order, limit=1000):
            return [db.product_record(r) for r in conn.execute(
                f"SELECT * FROM products WHERE section_id = ? AND {where} ORDER BY {order} LIMIT ?",
                (sec["id"], limit))]
        return {"section": {"id": sec["id"], "name": sec["name"], "icon": sec["icon"],
                            "description": sec["description"]},
                "featured": products("featured = 1", "id"),
                "newReleases": products("TRUE", "published_at DESC, id DESC", 8),
                "popular": products("TRUE", "download_count DESC, id", 8),
                "products": products("TRUE", "lower(name), id")}

    def _product_row(self, conn, product_id):
        row = conn.execute("SELECT * FROM products WHERE id = ?", (_path_id(product_id, "product"),)).fetchone()
        if row is None:
            raise ApiError(404, "not_found", "Product not found")
        return row

    def product(self, req, product_id):
        conn = self.pool.get()
        row = self._product_row(conn, product_id)
        rec = db.product_record(row)
        rec.update({"description": row["description"], "installGuide": row["install_guide"],
                    "quickGuide": row["quick_guide"], "changelog": row["changelog"],
                    "requirements": row["requirements"], "videoUrl": row["video_url"],
                    "files": [{"id": f["id"], "platform": f["platform"], "label": f["label"], "kind": f["kind"],
                               "fileName": f["file_name"], "size": f["size"]}
                              for f in conn.execute("SELECT * FROM product_files WHERE product_id = ? ORDER BY id",
                                                    (row["id"],))]})
        return {"product": rec}

    def product_download(self, req, product_id):
        conn = self.pool.get()
        row = self._product_row(conn, product_id)
        file_id = _pos_int(req.json().get("fileId"), "fileId")
        f = conn.execute("SELECT * FROM product_files WHERE id = ? AND product_id = ?", (file_id, row["id"])).fetchone()
        if f is None:
            raise ApiError(404, "not_found", "File not found")
        conn.execute("UPDATE products SET download_count = download_count + 1 WHERE id = ?", (row["id"],))
        if f["kind"] != "upload":  # a link to another site or a magnet link, handed out as it is
            return {"url": f["object"], "version": row["version"], "fileName": f["file_name"], "expiresAt": None}
        url, expires = self.signer.sign(f["object"])
        return {"url": url, "version": row["version"], "fileName": f["file_name"], "expiresAt": expires * 1000}


# (method, path pattern, handler name, needs a signed-in user)
ROUTES = [
    ("POST", r"/v1/auth/signup", "signup", False),
    ("POST", r"/v1/auth/login", "login", False),
    ("POST", r"/v1/auth/logout", "logout", True),
    ("POST", r"/v1/auth/logout-all", "logout_all", True),
    ("GET", r"/v1/ping", "ping", True),
    ("GET", r"/v1/me", "me", True),
    ("GET", r"/v1/home", "home", True),
    ("GET", r"/v1/packs", "packs", True),
    ("GET", r"/v1/packs/([^/]+)", "pack", True),
    ("GET", r"/v1/packs/([^/]+)/demo", "pack_demo", True),
    ("GET", r"/v1/packs/([^/]+)/midi", "pack_midi", True),
    ("GET", r"/v1/samples", "samples", True),
    ("GET", r"/v1/categories", "categories", True),
    ("GET", r"/v1/samples/([^/]+)/preview", "sample_preview", True),
    ("POST", r"/v1/samples/([^/]+)/download", "sample_download", True),
    ("GET", r"/v1/samples/([^/]+)/similar", "similar", True),
    ("POST", r"/v1/download-links", "download_links", True),
    ("GET", r"/v1/library", "library", True),
    ("GET", r"/v1/midi/([^/]+)/preview", "midi_preview", True),
    ("POST", r"/v1/midi/([^/]+)/download", "midi_download", True),
    ("GET", r"/v1/for-you", "for_you", True),
    ("GET", r"/v1/follows", "follows", True),
    ("POST", r"/v1/follows", "set_follow", True),
    ("GET", r"/v1/notifications", "notifications", True),
    ("POST", r"/v1/feedback", "feedback", True),
    ("GET", r"/v1/nav", "nav", True),
    ("GET", r"/v1/sections/([^/]+)", "section", True),
    ("GET", r"/v1/products/([^/]+)", "product", True),
    ("POST", r"/v1/products/([^/]+)/download", "product_download", True),
]
COMPILED_ROUTES = [(m, re.compile(p + r"/?"), h, a) for m, p, h, a in ROUTES]

# Images the page loads as plain <img> sources, without headers: public, no token.
IMAGE_ROUTES = [
    (re.compile(r"/v1/packs/([1-9][0-9]{0,11})/cover"), "SELECT cover FROM packs WHERE id = ?", None),
    (re.compile(r"/v1/products/([1-9][0-9]{0,11})/thumb"), "SELECT thumb FROM products WHERE id = ?", None),
    (re.compile(r"/v1/products/([1-9][0-9]{0,11})/shots/([0-9]{1,3})"), "SELECT shots FROM products WHERE id = ?",
     "list"),
    (re.compile(r"/v1/home/banners/([1-9][0-9]{0,11})/image"), "SELECT image FROM banners WHERE id = ?", None),
]
