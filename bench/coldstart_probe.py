#!/usr/bin/python3
"""Starts the service and times its first answer to a new-session VeltraEcho over HTTPS.

Usage: coldstart_probe.py PROGRAM PORT FORM_BODY STDOUT_FILE
The environment is the service's. Prints the milliseconds from starting the program to
the answer (result 0), then stops the service (SIGTERM) and waits for it. The probe runs
in this one process: it tries to connect to 127.0.0.1:PORT every 0.5 ms and, once a
connection is accepted, makes the TLS handshake (no certificate check, like curl -k) and
posts the Echo as a page on https://localhost does; a connection the service drops before
answering is tried again. Exit status 1 (and a message) when no answer came within 30 s
or the service ended.
"""
import base64
import json
import socket
import ssl
import subprocess
import sys
import time

program, port, body, output = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
request = (f"POST / HTTP/1.1\r\nHost: localhost:{port}\r\nOrigin: https://localhost\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
           f"Content-Length: {len(body)}\r\n\r\n").encode() + body


def echo_answered():
    """One attempt: True when the Echo was answered with result 0."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as raw:
            # As curl and browsers do: else the request waits behind the unacknowledged
            # end of the handshake for the server's delayed acknowledgement (40 ms).
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                tls.sendall(request)
                answer = b""
                while chunk := tls.recv(65536):
                    answer += chunk
    except OSError:
        return False
    head, _, payload = answer.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200"):
        return False
    try:
        return base64.b64decode(json.loads(payload)["result"]) == b"0"
    except (ValueError, KeyError):
        return False


with open(output, "wb") as log:
    start = time.perf_counter()
    service = subprocess.Popen([program], stdout=log, stderr=subprocess.STDOUT)
    elapsed = None
    try:
        while time.perf_counter() - start < 30:
            if echo_answered():
                elapsed = (time.perf_counter() - start) * 1000
                break
            if service.poll() is not None:
                print("the service ended", file=sys.stderr)
                break
            time.sleep(0.0005)
    finally:
        service.terminate()
        try:
            service.wait(timeout=10)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
if elapsed is None:
    print("no Echo answer within 30 s", file=sys.stderr)
    sys.exit(1)
print(f"{elapsed:.1f}")
