"""Sign-in and sign-up limits, kept in the database so that every worker process sees the same counts.

Failed sign-ins are counted per address and per account as seen from one address: after a few free
failures each further one doubles the wait (up to 15 minutes) before that key may try again. An
account is never locked for everybody, so a flood against it cannot keep its owner out; a flood from
one address is slowed on every account it tries. A success clears the account's count from that
address. Sign-ups are counted per address in a sliding window."""
import heapq
import itertools
import os
import threading
import time

from . import security

ACCOUNT_FREE = 5      # failures of one account from one address before waits begin
ADDRESS_FREE = 20     # failures from one address, on any accounts, before waits begin
MAX_WAIT = 900        # seconds
FORGET_AFTER = 900    # seconds without failure after which a key starts again from nothing


class TooMany(Exception):
    def __init__(self, retry_after):
        super().__init__(retry_after)
        self.retry_after = max(1, int(retry_after + 0.999))


def _wait(failures, free):
    over = failures - free
    return 0 if over < 0 else min(MAX_WAIT, 2 ** min(over, 20))


class Throttle:
    def __init__(self, signup_limit=20, signup_window=600, clock=time.time):
        self.signup_limit, self.signup_window, self.clock = signup_limit, signup_window, clock

    def _row(self, conn, key):
        return conn.execute("SELECT failures, last_at, blocked_until FROM auth_limits WHERE key = ?", (key,)).fetchone()

    def check_login(self, conn, address, email):
        """Raises TooMany while the address, or this account from this address, has to wait; otherwise
        answers whether the address is clean (no recent failures on any account)."""
        now = self.clock()
        clean = True
        for key in (f"addr:{address}", f"acct:{email.lower()}|{address}"):
            row = self._row(conn, key)
            if row and now - row[1] < FORGET_AFTER:
                clean = False
                if row[2] > now:
                    raise TooMany(row[2] - now)
        return clean

    def failed_login(self, conn, address, email):
        now = self.clock()
        for key, free in ((f"addr:{address}", ADDRESS_FREE), (f"acct:{email.lower()}|{address}", ACCOUNT_FREE)):
            row = self._row(conn, key)
            failures = 1 if row is None or now - row[1] >= FORGET_AFTER else row[0] + 1
            conn.execute("INSERT INTO auth_limits (key, failures, last_at, blocked_until) VALUES (?, ?, ?, ?) "
                         "ON CONFLICT (key) DO UPDATE SET failures = excluded.failures, last_at = excluded.last_at, "
                         "blocked_until = excluded.blocked_until", (key, failures, now, now + _wait(failures, free)))

    def good_login(self, conn, address, email):
        conn.execute("DELETE FROM auth_limits WHERE key = ?", (f"acct:{email.lower()}|{address}",))

    def signup(self, conn, address):
        """Counts a sign-up from an address; raises TooMany past the limit of the window."""
        now = self.clock()
        key = f"signup:{address}"
        row = self._row(conn, key)
        if row is None or now - row[1] >= self.signup_window:
            count, start = 1, now
        else:
            count, start = row[0] + 1, row[1]
        if count > self.signup_limit:
            raise TooMany(start + self.signup_window - now)
        conn.execute("INSERT INTO auth_limits (key, failures, last_at, blocked_until) VALUES (?, ?, ?, 0) "
                     "ON CONFLICT (key) DO UPDATE SET failures = excluded.failures, last_at = excluded.last_at",
                     (key, count, start))


class Busy(Exception):
    pass


class PasswordPool:
    """Password hashing on `slots` threads of its own. Each scrypt call takes 16 MiB; done on the
    requests' own threads, every thread would keep its own allocator arena of that size, and a flood of
    sign-ins would grow the process by hundreds of megabytes. Here callers wait their turn, and beyond
    `queue` waiting callers a request is turned away at once (503 with Retry-After) rather than held.
    Urgent callers (sign-ins from addresses without recent failures) go before the others, so that a
    flood of guesses does not keep the account's owner waiting."""

    def __init__(self, slots=2, queue=32, wait=20):
        self._queue, self._wait = queue, wait
        self._jobs = []
        self._tickets = itertools.count()
        self._cond = threading.Condition()
        self._slots = max(1, slots)
        self._owner = None  # the process whose threads these are: started on first use, after any fork

    def _start(self):
        self._owner = os.getpid()
        for n in range(self._slots):
            threading.Thread(target=self._work, name=f"password-{n}", daemon=True).start()

    def _work(self):
        while True:
            with self._cond:
                while not self._jobs:
                    self._cond.wait()
                _, _, job = heapq.heappop(self._jobs)
            job["started"] = True
            try:
                job["result"] = job["fn"](*job["args"])
            except BaseException as e:  # handed to the caller
                job["error"] = e
            job["done"].set()

    def _run(self, fn, *args, urgent=False):
        job = {"fn": fn, "args": args, "done": threading.Event(), "started": False}
        with self._cond:
            if self._owner != os.getpid():
                self._jobs.clear()
                self._start()
            if len(self._jobs) >= self._queue * (2 if urgent else 1):
                raise Busy()
            entry = (0 if urgent else 1, next(self._tickets), job)
            heapq.heappush(self._jobs, entry)
            self._cond.notify()
        if not job["done"].wait(self._wait):
            with self._cond:
                if not job["started"] and entry in self._jobs:
                    self._jobs.remove(entry)
                    heapq.heapify(self._jobs)
                    raise Busy()
            job["done"].wait()
        if "error" in job:
            raise job["error"]
        return job["result"]

    def hash(self, password):
        return self._run(security.hash_password, password)

    def verify(self, password, stored, urgent=False):
        return self._run(security.verify_password, password, stored, urgent=urgent)
