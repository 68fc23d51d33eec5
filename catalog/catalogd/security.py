"""Password hashing, bearer tokens and signed media links."""
import base64
import hashlib
import hmac
import os
import secrets
import time
import urllib.parse

# scrypt with n=2^14, r=8, p=1 (about 16 MiB and a few tens of milliseconds per hash).
SCRYPT_N, SCRYPT_R, SCRYPT_P = 1 << 14, 8, 1


def hash_password(password):
    salt = secrets.token_bytes(16)
    digest = hashlib.scrypt(password.encode("utf-8"), salt=salt, n=SCRYPT_N, r=SCRYPT_R, p=SCRYPT_P, dklen=32)
    return "scrypt${}${}${}${}${}".format(SCRYPT_N, SCRYPT_R, SCRYPT_P, base64.b64encode(salt).decode(),
                                         base64.b64encode(digest).decode())


def verify_password(password, stored):
    try:
        scheme, n, r, p, salt, digest = stored.split("$")
        if scheme != "scrypt":
            return False
        expected = base64.b64decode(digest)
        actual = hashlib.scrypt(password.encode("utf-8"), salt=base64.b64decode(salt), n=int(n), r=int(r),
                                p=int(p), dklen=len(expected))
    except (ValueError, TypeError):
        return False
    return hmac.compare_digest(actual, expected)


# Compared against when an e-mail is unknown, so that a failed login takes as long either way.
_DUMMY_HASH = None


def dummy_hash():
    global _DUMMY_HASH
    if _DUMMY_HASH is None:
        _DUMMY_HASH = hash_password(secrets.token_hex(8))
    return _DUMMY_HASH


def new_token():
    return "twc_" + secrets.token_urlsafe(32)


def token_hash(token):
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


def load_or_create_secret(path):
    """The link-signing key: read from the data folder, or made once with the system's random source."""
    try:
        with open(path, "rb") as f:
            key = f.read().strip()
        if len(key) >= 32:
            return key
    except FileNotFoundError:
        pass
    key = secrets.token_hex(32).encode()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key)
    return key


class LinkSigner:
    """Media links of the form {base}/{object}?expires={unix seconds}&signature={hex HMAC-SHA256}."""

    def __init__(self, secret, base, lifetime):
        self.secret = secret if isinstance(secret, bytes) else secret.encode()
        self.base = base.rstrip("/")
        self.lifetime = lifetime

    def _mac(self, path, expires):
        msg = f"GET\n{path}\n{expires}".encode("utf-8")
        return hmac.new(self.secret, msg, hashlib.sha256).hexdigest()

    def sign(self, object_key, now=None, lifetime=None):
        expires = int((now or time.time()) + (self.lifetime if lifetime is None else lifetime))
        path = "/" + urllib.parse.quote(object_key)
        return f"{self.base}{path}?expires={expires}&signature={self._mac(path, expires)}", expires

    def check(self, raw_path, query, now=None):
        """'ok', 'expired' or 'invalid' for a request path (still percent-encoded) and its query."""
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        try:
            expires = int(params["expires"][0])
            signature = params["signature"][0]
        except (KeyError, ValueError, IndexError):
            return "invalid"
        if not hmac.compare_digest(self._mac(raw_path, expires), signature):
            return "invalid"
        if (now or time.time()) >= expires:
            return "expired"
        return "ok"


def constant_equal(a, b):
    return hmac.compare_digest(a.encode("utf-8"), b.encode("utf-8"))
