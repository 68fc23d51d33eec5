"""HTTPS on the real host names and port 443, trusted through the system's store as libcurl and the web
view see it. Uses a demo service that already runs there (read-only checks), else starts its own."""
import json
import os
import re
import shutil
import socket
import subprocess
import unittest

import support


def curl(*args):
    # No --cacert and no --insecure: the system trust store alone must accept the certificate.
    r = subprocess.run(["curl", "-sS", "--max-time", "10", "-w", "\n%{http_code}", *args],
                       capture_output=True, text=True)
    body, _, code = r.stdout.rpartition("\n")
    return int(code or 0), body, r.stderr


def port_443_in_use():
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", 443)) == 0


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class Tls443Tests(unittest.TestCase):
    api = f"https://{support.API_HOST}"
    media = f"https://{support.MEDIA_HOST}"

    @classmethod
    def setUpClass(cls):
        cls.own = None
        if not port_443_in_use():
            if os.geteuid() != 0:
                raise unittest.SkipTest("port 443 is free but only root may open it here")
            cls.own = support.Service(support.data_dir(), port=443).start()

    @classmethod
    def tearDownClass(cls):
        if cls.own:
            cls.own.stop()

    def test_both_host_names_answer_with_a_trusted_certificate(self):
        code, body, err = curl(f"{self.api}/v1/ping")
        self.assertEqual(code, 401, err)
        self.assertEqual(json.loads(body)["error"]["code"], "unauthorized")
        code, body, err = curl(f"{self.media}/previews/1.ogg")
        self.assertEqual(code, 403, err)
        code, _, err = curl("-X", "OPTIONS", "-H", "Origin: juce://juce.backend",
                            "-H", "Access-Control-Request-Method: GET", f"{self.api}/v1/samples")
        self.assertEqual(code, 204, err)

    def test_links_have_no_port_and_download_through_the_system_trust(self):
        if not self.own:
            self.skipTest("a demo service runs on 443; its accounts are not touched")
        c = support.Client(443)
        r = c.post("/v1/auth/signup", {"name": "T", "email": f"tls-{os.getpid()}@example.com",
                                       "password": "long enough pass"})
        self.assertEqual(r.status, 200, r.body)
        c.token = r.json["token"]
        url = c.get("/v1/samples/1/preview").json["url"]
        self.assertRegex(url, r"^https://" + re.escape(support.MEDIA_HOST) + r"/[^:]*\?expires=\d+&signature=[0-9a-f]+$")
        code, _, err = curl("-o", "/dev/null", url)
        self.assertEqual(code, 200, err)


if __name__ == "__main__":
    unittest.main()
