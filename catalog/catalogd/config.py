"""Service settings: defaults, overridden by environment variables, overridden by command-line flags."""
import json
import os
from dataclasses import dataclass, field
from pathlib import Path

CATALOG_DIR = Path(__file__).resolve().parent.parent
REPO_DIR = CATALOG_DIR.parent


def _repo_settings():
    try:
        with open(REPO_DIR / "config" / "settings.json", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _host_of(url):
    rest = url.split("://", 1)[-1]
    return rest.split("/", 1)[0].split(":", 1)[0]


def _app_version():
    """The app's own version: the front-end's package version, which the build shares."""
    try:
        with open(REPO_DIR / "webui" / "package.json", encoding="utf-8") as f:
            version = json.load(f).get("version")
        if isinstance(version, str) and version:
            return version
    except (OSError, ValueError):
        pass
    return "0"


_settings = _repo_settings()
APP_VERSION = _app_version()
DEFAULT_API_HOST = _host_of(_settings.get("catalogUrl", "https://catalog.tallowmere.test"))
DEFAULT_MEDIA_HOST = "media" + _settings.get("storageSuffix", ".objects.tallowmere.test")
DEFAULT_TLS_DIR = "/etc/tallowmere/catalog-tls"


@dataclass
class Config:
    listen: str = "127.0.0.1:443"            # address:port of the HTTPS listener
    data_dir: str = str(CATALOG_DIR / "data")  # database, media objects, signing key
    cert_file: str = DEFAULT_TLS_DIR + "/cert.pem"
    key_file: str = DEFAULT_TLS_DIR + "/key.pem"
    api_host: str = DEFAULT_API_HOST
    media_host: str = DEFAULT_MEDIA_HOST
    # Port written into media links; empty for the standard HTTPS port (the plug-in refuses links with a port).
    public_media_port: str = ""
    link_lifetime: int = 3600                 # seconds a signed media link stays valid
    min_app_version: str = "0"                # clients reporting an older X-App-Version get 426
    latest_app_version: str = APP_VERSION     # announced in /v1/me as app.latest; the app's own by default
    update_url: str = ""                      # announced in /v1/me as app.updateUrl (https only)
    library_size: int = 300                   # sounds in the generated demo library
    scale_size: int = 0                       # when > 0, extra metadata-only sounds up to this total
    link_secret: str = ""                     # HMAC key for media links; generated into the data folder when empty
    token_lifetime: int = 30 * 86400          # seconds a sign-in stays valid after its last use
    signup_limit: int = 20                    # sign-ups per address in 10 minutes
    password_slots: int = 2                   # password hashes computed at once (16 MiB each)
    database: str = ""                        # PostgreSQL connection string; empty for SQLite in the data folder
    db_connections: int = 8                   # PostgreSQL sessions per worker process
    workers: int = 1                          # processes sharing the listener (production form)
    accel_media: str = ""                     # front door's internal location of the media folder (X-Accel-Redirect)
    pid_file: str = ""                        # written once listening (the production form's stop script reads it)
    behind_proxy: bool = False                # trust X-Real-IP from our own front door (production form)
    plain_http: bool = False                  # tests only: HTTP without TLS, on a loopback address
    quiet: bool = False
    extra: dict = field(default_factory=dict)

    @property
    def listen_host(self):
        host, _, _ = self.listen.rpartition(":")
        return host.strip("[]") or "127.0.0.1"

    @property
    def listen_port(self):
        return int(self.listen.rpartition(":")[2])

    @property
    def media_base(self):
        port = f":{self.public_media_port}" if self.public_media_port else ""
        return f"https://{self.media_host}{port}"

    @property
    def db_path(self):
        return os.path.join(self.data_dir, "catalog.sqlite3")

    @property
    def media_dir(self):
        return os.path.join(self.data_dir, "media")


ENV = {
    "listen": "TALLOWMERE_CATALOG_LISTEN",
    "data_dir": "TALLOWMERE_CATALOG_DATA",
    "cert_file": "TALLOWMERE_CATALOG_CERT",
    "key_file": "TALLOWMERE_CATALOG_KEY",
    "api_host": "TALLOWMERE_CATALOG_API_HOST",
    "media_host": "TALLOWMERE_CATALOG_MEDIA_HOST",
    "public_media_port": "TALLOWMERE_CATALOG_PUBLIC_MEDIA_PORT",
    "link_lifetime": "TALLOWMERE_CATALOG_LINK_LIFETIME",
    "min_app_version": "TALLOWMERE_CATALOG_MIN_APP_VERSION",
    "latest_app_version": "TALLOWMERE_CATALOG_LATEST_APP_VERSION",
    "update_url": "TALLOWMERE_CATALOG_UPDATE_URL",
    "library_size": "TALLOWMERE_CATALOG_LIBRARY_SIZE",
    "scale_size": "TALLOWMERE_CATALOG_SCALE_SIZE",
    "link_secret": "TALLOWMERE_CATALOG_LINK_SECRET",
    "token_lifetime": "TALLOWMERE_CATALOG_TOKEN_LIFETIME",
    "signup_limit": "TALLOWMERE_CATALOG_SIGNUP_LIMIT",
    "password_slots": "TALLOWMERE_CATALOG_PASSWORD_SLOTS",
    "database": "TALLOWMERE_CATALOG_DATABASE",
    "db_connections": "TALLOWMERE_CATALOG_DB_CONNECTIONS",
    "workers": "TALLOWMERE_CATALOG_WORKERS",
}


def from_env(**overrides):
    cfg = Config()
    for name, var in ENV.items():
        if var in os.environ and os.environ[var] != "":
            _set(cfg, name, os.environ[var])
    for name, value in overrides.items():
        if value is not None:
            _set(cfg, name, value)
    return cfg


def _set(cfg, name, value):
    current = getattr(cfg, name)
    if isinstance(current, bool):
        value = value if isinstance(value, bool) else str(value).lower() in ("1", "true", "yes")
    elif isinstance(current, int):
        value = int(value)
    setattr(cfg, name, value)
