#!/usr/bin/env python3
"""The demo server (demo/demo-server.py) run for real on a free port: what it serves, and
its signature check, with signatures made by openssl and xmlsec1 from the test PKI
(tests/fixtures/make-test-pki.sh) and from a stranger's self-signed key.

Environment: KV_DEMO_SERVER (the server script), KV_TEST_PKI_SCRIPT (make-test-pki.sh),
KV_WEB_FOLDER (the folder of koraveltra.js).
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request
from pathlib import Path

SERVER = Path(os.environ.get("KV_DEMO_SERVER", Path(__file__).resolve().parents[3] / "demo" / "demo-server.py"))
PKI_SCRIPT = Path(os.environ.get("KV_TEST_PKI_SCRIPT",
                                 Path(__file__).resolve().parents[2] / "fixtures" / "make-test-pki.sh"))
WEB = Path(os.environ.get("KV_WEB_FOLDER", SERVER.parents[1] / "web"))
TEXT = "Grüße: I approve order 7."

XML_TEMPLATE = """<?xml version="1.0" encoding="UTF-8"?>
<Order number="7"><Item>Paper</Item>
<Signature xmlns="http://www.w3.org/2000/09/xmldsig#" Id="sig"><SignedInfo>\
<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>\
<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>\
<Reference URI=""><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>\
</Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference>\
</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>
</Order>
"""


def tool(*arguments, stdin=None):
    done = subprocess.run(arguments, input=stdin, capture_output=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"{arguments[0]} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


class DemoServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in ("openssl", "xmlsec1"):
            if shutil.which(program) is None:
                raise unittest.SkipTest(f"{program} is not installed")
        cls.scratch = tempfile.TemporaryDirectory(prefix="kv-demo-server-")
        folder = Path(cls.scratch.name)
        cls.pki = folder / "pki"
        tool("bash", str(PKI_SCRIPT), str(cls.pki))
        # A stranger: a self-signed key the test authority never certified.
        tool("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Stranger",
             "-days", "30", "-keyout", str(folder / "stranger.key"), "-out", str(folder / "stranger.pem"))
        cls.folder = folder
        cls.server = subprocess.Popen([sys.executable, str(SERVER), "--port", "0", "--ca", str(cls.pki / "root.pem"),
                                       "--web", str(WEB)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True)
        first = cls.server.stdout.readline()
        found = re.search(r"http://localhost:(\d+)/", first)
        if not found:
            cls.server.kill()
            raise AssertionError(f"the server did not start: {first!r}")
        cls.base = f"http://127.0.0.1:{found.group(1)}/"
        cls.origin = f"http://localhost:{found.group(1)}"

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(timeout=20)
        cls.server.stdout.close()
        cls.scratch.cleanup()

    def request(self, path, body=None, headers=None):
        """The status and body of a GET (no body) or POST."""
        request = urllib.request.Request(self.base + path, data=body, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=60) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def verify(self, **request):
        status, body = self.request("verify", json.dumps(request).encode(),
                                    {"Content-Type": "application/json", "Origin": self.origin})
        return status, json.loads(body)

    def cms(self, key, certificate, data, *options):
        path = self.folder / "data.txt"
        path.write_bytes(data.encode())
        der = tool("openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", str(path), "-signer",
                   str(certificate), "-inkey", str(key), *options)
        return base64.b64encode(der).decode()

    def signed_xml(self, key, certificate, template_text=XML_TEMPLATE):
        template = self.folder / "template.xml"
        template.write_text(template_text)
        return tool("xmlsec1", "--sign", "--privkey-pem", f"{key},{certificate}", str(template)).decode()

    def test_pkcs7_signatures(self):
        holder = (self.pki / "sign.key", self.pki / "sign.pem")
        stranger = (self.folder / "stranger.key", self.folder / "stranger.pem")
        attached = self.cms(*holder, TEXT, "-nodetach")
        cases = [
            # name, signature, data given, verified, signer's name in the answer
            ("attached, the text given", attached, TEXT, True, "CN=Test Holder"),
            ("attached, without the text", attached, None, True, "CN=Test Holder"),
            ("attached, PEM armour", "-----BEGIN PKCS7-----\n" + attached + "\n-----END PKCS7-----\n", TEXT, True,
             "CN=Test Holder"),
            ("attached, another text given", attached, TEXT + " And 8.", False, "CN=Test Holder"),
            ("detached, the text given", self.cms(*holder, TEXT), TEXT, True, "CN=Test Holder"),
            ("detached, another text given", self.cms(*holder, TEXT), "I approve order 8.", False, "CN=Test Holder"),
            ("an unknown authority", self.cms(*stranger, TEXT, "-nodetach"), TEXT, False, "CN=Stranger"),
        ]
        for name, signature, data, verified, signer in cases:
            with self.subTest(name):
                status, answer = self.verify(kind="pkcs7", signature=signature, data=data)
                self.assertEqual(status, 200)
                self.assertIs(answer["verified"], verified, answer)
                self.assertIn(signer, answer["signer"])
                self.assertTrue(answer["detail"])

    def test_xml_signatures(self):
        holder_files = (self.pki / "sign.key", self.pki / "sign.pem")
        referenced = self.folder / "referenced.txt"
        referenced.write_text("a file on the server's machine\n")
        file_reference = XML_TEMPLATE.replace(
            '<Reference URI="">', f'<Reference URI="{referenced.as_uri()}">').replace(
            '<Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></Transforms>', "")
        signed = self.signed_xml(*holder_files)
        stranger = self.signed_xml(self.folder / "stranger.key", self.folder / "stranger.pem")
        cases = [
            ("signed by the holder", signed, True, "CN=Test Holder"),
            ("a signed value changed", signed.replace("<Item>Paper</Item>", "<Item>Gold</Item>"), False,
             "CN=Test Holder"),
            ("signed by a stranger", stranger, False, "CN=Stranger"),
            ("no signature at all", "<Order/>", False, ""),
            # Signed over a file of the server's machine: the check never follows it.
            ("a reference to a local file", self.signed_xml(*holder_files, file_reference), False, "CN=Test Holder"),
        ]
        for name, document, verified, signer in cases:
            with self.subTest(name):
                status, answer = self.verify(kind="xml", signature=document)
                self.assertEqual(status, 200)
                self.assertIs(answer["verified"], verified, answer)
                self.assertIn(signer, answer["signer"])

    def test_bad_requests_are_refused_with_a_reason(self):
        json_type = {"Content-Type": "application/json"}
        cases = [
            ("not JSON", b"signature=abc", 400),
            ("no signature", b'{"kind": "pkcs7", "data": "x"}', 400),
            ("not base64", b'{"kind": "pkcs7", "signature": "%%%"}', 400),
            ("data not text", b'{"kind": "pkcs7", "signature": "AAAA", "data": 5}', 400),
            ("unknown kind", b'{"kind": "pgp", "signature": "AAAA"}', 400),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                status, _ = self.request("verify", body, {**json_type, "Origin": self.origin})
                self.assertEqual(status, expected)
        # The length is refused before the body is read.
        status, _ = self.request("verify", b"{}",
                                 {**json_type, "Origin": self.origin, "Content-Length": str(2 << 20)})
        self.assertEqual(status, 413)
        status, _ = self.request("elsewhere", b"{}", json_type)
        self.assertEqual(status, 404)

    def test_only_the_demo_page_itself_may_ask_for_a_check(self):
        signature = self.cms(self.pki / "sign.key", self.pki / "sign.pem", TEXT, "-nodetach")
        body = json.dumps({"kind": "pkcs7", "signature": signature, "data": TEXT}).encode()
        port = self.origin.rsplit(":", 1)[1]
        cases = [
            # name, headers, status
            ("the page at localhost", {"Origin": self.origin}, 200),
            ("the page at 127.0.0.1", {"Origin": f"http://127.0.0.1:{port}"}, 200),
            ("no Origin", {}, 403),
            ("another site", {"Origin": "https://attacker.example"}, 403),
            ("an opaque origin", {"Origin": "null"}, 403),
            ("another port of this machine", {"Origin": "http://localhost:1"}, 403),
            ("a name rebound to loop-back", {"Origin": f"http://rebound.example:{port}",
                                             "Host": f"rebound.example:{port}"}, 403),
            ("the page's Origin, another Host", {"Origin": self.origin, "Host": f"rebound.example:{port}"}, 403),
        ]
        for name, headers, expected in cases:
            with self.subTest(name):
                status, answer = self.request("verify", body, {"Content-Type": "application/json", **headers})
                self.assertEqual(status, expected, answer)
                if expected == 200:
                    self.assertIs(json.loads(answer)["verified"], True)

    def test_serves_the_page_and_the_client_and_nothing_else(self):
        cases = [
            ("", 200, b"<title>"),
            ("index.html?port=46100", 200, b"<title>"),
            ("demo.js", 200, b"koraveltra.js"),
            ("koraveltra.js", 200, b"export class KoraVeltra"),
            ("demo-server.py", 404, None),
            ("../README.md", 404, None),
            ("%2e%2e/README.md", 404, None),
            ("..%2fscripts/run.sh", 404, None),
            ("../web/README.md", 404, None),
        ]
        for path, expected, piece in cases:
            with self.subTest(path):
                status, body = self.request(path)
                self.assertEqual(status, expected)
                if piece is not None:
                    self.assertIn(piece, body)


if __name__ == "__main__":
    unittest.main()
