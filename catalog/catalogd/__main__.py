"""Command line: python3 -m catalogd {serve,generate,scale,ensure,account} [options]."""
import argparse
import os
import sys

from . import config, db


def main(argv=None):
    ap = argparse.ArgumentParser(prog="catalogd", description="Tallowmere's bundled catalog service.")
    ap.add_argument("--data", dest="data_dir", help="data folder (database, media, signing key)")
    ap.add_argument("--database", help="PostgreSQL connection string (production form); SQLite when absent")
    sub = ap.add_subparsers(dest="command", required=True)

    s = sub.add_parser("serve", help="run the HTTPS service in the foreground")
    s.add_argument("--listen", help="address:port to listen on (default 127.0.0.1:443)")
    s.add_argument("--cert")
    s.add_argument("--key")
    s.add_argument("--api-host")
    s.add_argument("--media-host")
    s.add_argument("--public-media-port", help="port written into media links (default: none)")
    s.add_argument("--link-lifetime", type=int, help="seconds a media link stays valid (default 3600)")
    s.add_argument("--min-app-version", help="older X-App-Version values get 426")
    s.add_argument("--latest-app-version")
    s.add_argument("--update-url")
    s.add_argument("--plain-http", action="store_true", default=None,
                   help="for browser tests: plain HTTP on a loopback address instead of HTTPS")
    s.add_argument("--quiet", action="store_true", default=None)
    s.add_argument("--token-lifetime", type=int, help="seconds a sign-in lasts after its last use (default 30 days)")
    s.add_argument("--signup-limit", type=int, help="sign-ups per address in 10 minutes (default 20)")
    s.add_argument("--password-slots", type=int, help="password hashes computed at once (default 2)")
    s.add_argument("--workers", type=int, help="processes sharing the listener (default 1)")
    s.add_argument("--db-connections", type=int, help="PostgreSQL sessions per process (default 8)")
    s.add_argument("--accel-media", help="answer good media links with X-Accel-Redirect to this internal location")
    s.add_argument("--pid-file", help="write the process id here once listening")
    s.add_argument("--behind-proxy", action="store_true", default=None,
                   help="behind our own front door: take the caller's address from X-Real-IP")

    g = sub.add_parser("generate", help="generate the demo library into an empty data folder")
    g.add_argument("--size", type=int, dest="library_size", help="number of sounds (default 300)")

    sc = sub.add_parser("scale", help="add metadata-only sounds until the catalog holds --total")
    sc.add_argument("--total", type=int, required=True)

    e = sub.add_parser("ensure", help="generate the library unless the data folder has one; scale if asked")
    e.add_argument("--size", type=int, dest="library_size")
    e.add_argument("--scale", type=int, dest="scale_size", help="total sounds for the load-test catalog")

    m = sub.add_parser("migrate", help="bring the PostgreSQL database to the latest schema")
    m.add_argument("--upto", type=int, help="stop at this schema version (tests of upgrades)")

    ld = sub.add_parser("pg-load", help="copy the data folder's generated catalog into PostgreSQL")
    ld.add_argument("--with-users", action="store_true", help="copy accounts and their history too")
    ld.add_argument("--if-changed", action="store_true", help="only when the generated catalog is newer")

    a = sub.add_parser("account", help="block, suspend or re-activate an account")
    a.add_argument("email")
    a.add_argument("status", choices=["active", "blocked", "suspended"])

    args = vars(ap.parse_args(argv))
    command = args.pop("command")
    extra = {k: args.pop(k) for k in ("total", "email", "status", "upto", "with_users", "if_changed") if k in args}
    cfg = config.from_env(**{k: v for k, v in args.items() if k in config.Config.__dataclass_fields__})

    if command == "serve":
        from . import server
        server.serve(cfg)
    elif command in ("generate", "ensure"):
        from .gen import extras, library
        if not os.path.exists(cfg.db_path):
            library.generate(cfg.data_dir, cfg.library_size, log=_log)
        elif command == "generate":
            sys.exit(f"catalogd: {cfg.db_path} exists already")
        else:
            conn = db.connect(cfg.db_path)
            db.create_schema(conn)
            extras.upgrade(conn, cfg.data_dir, log=_log)
            conn.close()
        if cfg.scale_size:
            library.scale(cfg.data_dir, cfg.scale_size, log=_log)
    elif command == "scale":
        from .gen import library
        library.scale(cfg.data_dir, extra["total"], log=_log)
    elif command == "migrate":
        from . import pgdb
        if not cfg.database:
            sys.exit("catalogd: migrate is for PostgreSQL; name it with --database")
        pgdb.migrate(pgdb.Connection(cfg.database), log=_log, upto=extra["upto"])
    elif command == "pg-load":
        from . import pgdb
        if not cfg.database:
            sys.exit("catalogd: pg-load needs --database")
        pgdb.load_from_sqlite(cfg.db_path, cfg.database, log=_log, with_users=extra["with_users"],
                               if_changed=extra["if_changed"])
    elif command == "account":
        conn = db.open_store(cfg)
        n = conn.execute("UPDATE users SET status = ? WHERE email = ?", (extra["status"], extra["email"])).rowcount
        if not n:
            sys.exit(f"catalogd: no account {extra['email']}")
        _log(f"{extra['email']} is now {extra['status']}")


def _log(msg):
    print(f"catalog: {msg}", file=sys.stderr, flush=True)


if __name__ == "__main__":
    main()
