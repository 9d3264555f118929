#!/usr/bin/env python3
"""The demo page's own small web server, on the loop-back interface only.

It serves the page (this folder) and the page client web/koraveltra.js over plain HTTP,
and checks the signatures the page got from the signing service:

  POST /verify  {"kind": "pkcs7", "signature": <base64 CMS SignedData>, "data": <text>}
                {"kind": "xml", "signature": <signed XML document>}
  answer        {"verified": true|false, "signer": <subject of the signer>, "detail": <text>}

A PKCS#7 signature is checked with `openssl cms -verify` and an XML signature with
`xmlsec1 --verify`, both against the test authority given with --ca (the demo token's
root). The tools get their arguments as a list and their files in a private folder that
is removed after each check. xmlsec1 follows only references inside the document (an
empty or same-document URI), never a file or a network address the document names.

/verify answers only the demo page itself: the request's Origin must be the page's own
(http://localhost:<port> or http://127.0.0.1:<port>) and its Host a loop-back name with
this port, so another site's page, a form posted from elsewhere or a name rebound to the
loop-back address gets 403 and runs no tool.

  demo-server.py --port 8080 --ca <pki>/root.pem [--web <folder of koraveltra.js>]
"""
import argparse
import base64
import binascii
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
SERVED = {".html", ".js", ".mjs", ".css", ".svg", ".png", ".ico"}
MAX_BODY = 1 << 20          # the largest /verify request accepted, in bytes
TOOL_TIMEOUT = 30           # seconds one openssl or xmlsec1 run may take
PEM_BLOCK = re.compile(r"-----BEGIN [A-Z0-9 ]+-----(.*?)-----END [A-Z0-9 ]+-----", re.S)
XML_CERT = re.compile(r"<(?:[A-Za-z0-9_.-]+:)?X509Certificate>\s*([A-Za-z0-9+/=\s]+?)\s*</", re.S)


class BadRequest(Exception):
    pass


def run(arguments):
    """Runs a tool without a shell; its exit code and what it printed."""
    try:
        done = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TOOL_TIMEOUT, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        return -1, str(error)
    return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")


def der_of(text):
    """The DER bytes of a base64 text, with or without PEM armour and line breaks."""
    block = PEM_BLOCK.search(text)
    body = block.group(1) if block else text
    try:
        return base64.b64decode("".join(body.split()), validate=True)
    except (binascii.Error, ValueError) as error:
        raise BadRequest(f"the signature is not base64 ({error})") from None


def subject_of(certificate_file):
    code, out = run(["openssl", "x509", "-in", str(certificate_file), "-noout", "-subject",
                     "-nameopt", "RFC2253,-esc_msb"])
    if code != 0:
        return ""
    return out.strip().removeprefix("subject=").strip()


def first_line(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[0] if lines else ""


def verify_pkcs7(ca, folder, signature, data):
    signature_file = folder / "signature.der"
    signature_file.write_bytes(der_of(signature))
    signer_file = folder / "signer.pem"
    content_file = folder / "content"
    common = ["openssl", "cms", "-verify", "-inform", "DER", "-in", str(signature_file),
              "-CAfile", str(ca), "-purpose", "any", "-signer", str(signer_file),
              "-out", str(content_file)]
    code, out = run(common)
    detached = False
    if code != 0 and data is not None and "no content" in out.lower():
        # A signature without the content inside: the data given is what it signs.
        data_file = folder / "data"
        data_file.write_bytes(data.encode("utf-8"))
        code, out = run(common + ["-content", str(data_file), "-binary"])
        detached = True
    if not signer_file.exists() or signer_file.stat().st_size == 0:
        # Refused before openssl named the signer: the first certificate the signature carries.
        run(["openssl", "pkcs7", "-inform", "DER", "-in", str(signature_file), "-print_certs",
             "-out", str(signer_file)])
    signer = subject_of(signer_file) if signer_file.exists() else ""
    if code != 0:
        return {"verified": False, "signer": signer,
                "detail": "openssl cms -verify refused the signature: " + first_line(out)}
    if data is not None and not detached and content_file.read_bytes() != data.encode("utf-8"):
        return {"verified": False, "signer": signer,
                "detail": "the signature is valid but signs other data than the text given"}
    return {"verified": True, "signer": signer,
            "detail": "signature and certificate chain verified by openssl cms"
                      + (" (detached content)" if detached else "")}


def verify_xml(ca, folder, document):
    document_file = folder / "signed.xml"
    document_file.write_text(document, encoding="utf-8")
    code, out = run(["xmlsec1", "--verify", "--enabled-reference-uris", "empty,same-doc",
                     "--trusted-pem", str(ca), str(document_file)])
    signer = ""
    found = XML_CERT.search(document)
    if found:
        certificate = folder / "signer.pem"
        body = "".join(found.group(1).split())
        certificate.write_text("-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n")
        signer = subject_of(certificate)
    if code != 0:
        return {"verified": False, "signer": signer,
                "detail": "xmlsec1 --verify refused the document: " + first_line(out)}
    return {"verified": True, "signer": signer, "detail": "XML signature verified by xmlsec1"}


LOOPBACK_NAMES = ("localhost", "127.0.0.1")


def is_own_request(headers, port):
    """Whether a request comes from the demo page itself, addressed to this server."""
    own_hosts = {f"{name}:{port}" for name in LOOPBACK_NAMES}
    own_origins = {f"http://{host}" for host in own_hosts}
    return headers.get("Host", "").lower() in own_hosts and headers.get("Origin", "").lower() in own_origins


def make_handler(ca, web):
    roots = [HERE] + ([web] if web else [])

    class Handler(http.server.SimpleHTTPRequestHandler):
        server_version = "KoraVeltraDemo/1"
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                          ".js": "text/javascript", ".mjs": "text/javascript"}

        def translate_path(self, path):
            # The page's folder first, then the client's folder (for koraveltra.js);
            # never the server's own source or anything outside these folders.
            name = urllib.parse.unquote(urllib.parse.urlsplit(path).path).lstrip("/") or "index.html"
            for root in roots:
                candidate = (root / name).resolve()
                if (candidate.is_relative_to(root) and candidate.is_file()
                        and candidate.suffix in SERVED and candidate.name != "demo-server.py"):
                    return str(candidate)
            return str(HERE / "no such file")

        def end_headers(self):
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def do_POST(self):
            if self.path.split("?")[0] != "/verify":
                self.send_error(404)
                return
            if not is_own_request(self.headers, self.server.server_address[1]):
                sys.stdout.write(f"verify refused: Origin {self.headers.get('Origin')!r} "
                                 f"Host {self.headers.get('Host')!r}\n")
                sys.stdout.flush()
                self.send_error(403, "only the demo page itself may ask for a check")
                return
            try:
                length = int(self.headers.get("Content-Length", ""))
            except ValueError:
                self.send_error(411, "Content-Length needed")
                return
            if length < 0 or length > MAX_BODY:
                self.send_error(413, f"at most {MAX_BODY} bytes")
                return
            try:
                request = json.loads(self.rfile.read(length).decode("utf-8"))
                if not isinstance(request, dict) or not isinstance(request.get("signature"), str):
                    raise BadRequest("the request needs a signature")
                data = request.get("data")
                if data is not None and not isinstance(data, str):
                    raise BadRequest("data must be text")
                kind = request.get("kind", "pkcs7")
                if kind not in ("pkcs7", "xml"):
                    raise BadRequest("kind must be pkcs7 or xml")
                with tempfile.TemporaryDirectory(prefix="kv-demo-verify-") as scratch:
                    os.chmod(scratch, 0o700)
                    if kind == "xml":
                        answer = verify_xml(ca, Path(scratch), request["signature"])
                    else:
                        answer = verify_pkcs7(ca, Path(scratch), request["signature"], data)
                status = 200
            except (BadRequest, UnicodeDecodeError, json.JSONDecodeError) as error:
                answer, status = {"verified": False, "signer": "", "detail": str(error)}, 400
            sys.stdout.write(f"verify {kind if status == 200 else '?'}: "
                             f"verified={answer['verified']} signer={answer['signer']!r}\n")
            sys.stdout.flush()
            body = json.dumps(answer).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            sys.stderr.write("%s %s\n" % (self.log_date_time_string(), format % args))

    return Handler


def main():
    parser = argparse.ArgumentParser(description="Serves the demo page and checks its signatures.")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--ca", required=True, type=Path, help="PEM file of the trusted test authority")
    parser.add_argument("--web", type=Path, default=HERE.parent / "web",
                        help="folder of the page client koraveltra.js")
    options = parser.parse_args()
    if not options.ca.is_file():
        parser.error(f"no authority file {options.ca}")
    web = options.web.resolve() if options.web.is_dir() else None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port),
                                             make_handler(options.ca.resolve(), web))
    print(f"Demo page on http://localhost:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
