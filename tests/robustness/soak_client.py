#!/usr/bin/env python3
"""The soak run's client: real page requests over TLS against a running service.

Usage: soak_client.py PORT AUTHORITY_PEM REQUESTS [CONNECTIONS] [SEED]

CONNECTIONS (default 50) keep-alive connections to 127.0.0.1:PORT share REQUESTS
requests. Every tenth request, whichever connection sends it, is a POST that declares its
body and is closed part-way through it (no answer expected). The first connection churns
sessions: it opens 33 sessions on the test adapter (one more than the service's 32 slots,
so the oldest is evicted), calls each again by its id and closes every other one, over
and over. The other connections send, at random:
   5 %  the CORS preflight (204)
  20 %  VeltraEcho on the real adapter in browser mode, in the connection's own session
  55 %  TestEcho on the test adapter in the connection's own session (the answer is the text)
   5 %  VeltraClose of that session (an empty answer), the next TestEcho opens it again
  15 %  TestEcho that opens a new session (the answer carries a fresh id)
A call in a session carries everything needed to open it again, so eviction by other
connections never makes a right answer wrong. At the end one connection opens 32 sessions
and closes them, leaving the session table empty (these 64 calls are checked but not
counted). Every answer is checked; the last line is
"requests=<n> aborted=<n> connections=<n made> errors=<n>", and the exit code is 1 when
any answer was wrong.
"""
import asyncio
import base64
import json
import random
import ssl
import sys

REAL_ADAPTER = "4F9019A8009B4B2899BF1B758D2157EB"
SERVICE_VERSION = "1.0.23.0510"
ORIGIN = "https://localhost"
SLOTS = 32


class Wrong(Exception):
    pass


def form_body(members):
    text = base64.b64encode(json.dumps(members, separators=(",", ":")).encode()).decode()
    return ("Parameter=" + text.replace("+", "%2B").replace("/", "%2F").replace("=", "%3D")).encode()


def decoded(body):
    try:
        values = json.loads(body)
        return {key: base64.b64decode(value).decode("utf-8", "replace") for key, value in values.items()}
    except (ValueError, AttributeError, TypeError) as error:
        raise Wrong(f"undecodable answer {body[:200]!r}: {error}")


def test_adapter(function, **extra):
    members = {"FunctionName": function, "PathID": "TEST", "LibDir": "KoraTest", "ComName": "KoraTestAdapter",
               "minServerVersion": "1.0.0.0"}
    members.update(extra)
    return members


class Connection:
    """One keep-alive TLS connection; opened again when the service or the test closed it."""

    opened = 0  # connections made by all of them

    def __init__(self, port, context):
        self.port, self.context = port, context
        self.reader = self.writer = None

    async def open(self):
        if self.writer is None:
            Connection.opened += 1
            self.reader, self.writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", self.port, ssl=self.context, server_hostname="localhost"), 30)

    async def close(self, orderly=True):
        if self.writer is None:
            return
        writer, self.writer, self.reader = self.writer, None, None
        if orderly:
            writer.close()
            try:
                await asyncio.wait_for(writer.wait_closed(), 5)
            except (OSError, ssl.SSLError, asyncio.TimeoutError):
                pass
        else:
            writer.transport.abort()

    def head(self, method, length=None):
        lines = [f"{method} / HTTP/1.1", f"Host: localhost:{self.port}", f"Origin: {ORIGIN}", "Connection: keep-alive"]
        if method == "OPTIONS":
            lines += ["Access-Control-Request-Method: POST", "Access-Control-Request-Private-Network: true"]
        if length is not None:
            lines += ["Content-Type: application/x-www-form-urlencoded", f"Content-Length: {length}"]
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    async def exchange(self, method, body=None):
        """Sends one request and reads its response: (status, headers, body). A kept
        connection that the service closed while idle is opened again once."""
        for attempt in (0, 1):
            fresh = self.writer is None
            await self.open()
            self.writer.write(self.head(method, None if body is None else len(body)) + (body or b""))
            try:
                await self.writer.drain()
                return await asyncio.wait_for(self.response(), 60)
            except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError) as error:
                await self.close(orderly=False)
                if fresh or attempt == 1:
                    raise Wrong(f"{method}: connection lost without an answer ({error!r})")

    async def response(self):
        status_line = await self.reader.readuntil(b"\r\n")
        parts = status_line.decode().split()
        if len(parts) < 2 or not parts[0].startswith("HTTP/1."):
            raise Wrong(f"bad status line {status_line!r}")
        headers = {}
        while True:
            line = await self.reader.readuntil(b"\r\n")
            if line == b"\r\n":
                break
            name, _, value = line.decode().partition(":")
            headers[name.strip().lower()] = value.strip()
        body = await self.reader.readexactly(int(headers.get("content-length", "0")))
        if headers.get("connection", "").lower() == "close":
            await self.close()
        return int(parts[1]), headers, body

    async def post(self, members):
        status, _, body = await self.exchange("POST", form_body(members))
        if status != 200:
            raise Wrong(f"{members['FunctionName']}: status {status}")
        return decoded(body)

    async def abort_mid_body(self, members, rng):
        """Declares the whole body, sends part of it and closes the connection."""
        body = form_body(members)
        await self.close()
        await self.open()
        self.writer.write(self.head("POST", len(body)) + body[: rng.randrange(1, len(body))])
        try:
            await self.writer.drain()
        except (ConnectionError, ssl.SSLError):
            pass
        await self.close(orderly=rng.random() < 0.5)


def expect(condition, what):
    if not condition:
        raise Wrong(what)


class Soak:
    def __init__(self, port, authority, requests, connections, seed):
        self.context = ssl.create_default_context(cafile=authority)
        self.port, self.left, self.connections, self.seed = port, requests, connections, seed
        self.sent = self.aborted = self.errors = 0

    def take(self):
        """The number (from 1) of the next request to send, or 0 when all were sent."""
        if self.left <= 0:
            return 0
        self.left -= 1
        self.sent += 1
        return self.sent

    async def take_unless_aborted(self, connection, rng, number):
        """Every tenth request is an aborted one: sends it and takes the next number."""
        while (taken := self.take()) and taken % 10 == 0:
            members = test_adapter("TestEcho", text="never read", SessionId=f"AB{number:06d}_SID")
            await connection.abort_mid_body(members, rng)
            self.aborted += 1
        return taken

    def wrong(self, what):
        self.errors += 1
        if self.errors <= 20:
            print(f"wrong answer: {what}", file=sys.stderr)

    async def echo_in(self, connection, session_id, text):
        answer = await connection.post(test_adapter("TestEcho", SessionId=session_id, text=text))
        expect(answer.get("result") == text, f"TestEcho in {session_id}: {answer}")

    async def churn(self, connection, rng):
        while self.left > 0:
            opened = []
            for i in range(SLOTS + 1):
                if not await self.take_unless_aborted(connection, rng, 0):
                    return
                text = f"churn {i} {rng.random()}"
                answer = await connection.post(test_adapter("TestEcho", text=text))
                expect(answer.get("result") == text and len(answer.get("SessionID", "")) == 12,
                       f"opening churn session {i}: {answer}")
                opened.append(answer["SessionID"])
            for session_id in opened:
                if not await self.take_unless_aborted(connection, rng, 0):
                    return
                await self.echo_in(connection, session_id, f"again {session_id}")
            for session_id in opened[::2]:
                if not await self.take_unless_aborted(connection, rng, 0):
                    return
                answer = await connection.post({"FunctionName": "VeltraClose", "SessionId": session_id})
                expect(answer == {}, f"VeltraClose {session_id}: {answer}")

    async def mix(self, connection, rng, number):
        own = f"TS{number:06d}_SID"
        real = f"RS{number:06d}_SID"
        while await self.take_unless_aborted(connection, rng, number):
            pick = rng.random()
            if pick < 0.05:
                status, headers, _ = await connection.exchange("OPTIONS")
                expect(status == 204 and headers.get("access-control-allow-origin") == ORIGIN,
                       f"preflight: {status} {headers}")
            elif pick < 0.25:
                answer = await connection.post({"FunctionName": "VeltraEcho", "PathID": REAL_ADAPTER,
                                                "minServerVersion": "1.0.0.0", "VeltraMode": "true",
                                                "SessionId": real})
                expect(answer.get("result") == "0" and answer.get("ServerVersion") == SERVICE_VERSION
                       and answer.get("LibVersion"), f"VeltraEcho on the real adapter: {answer}")
            elif pick < 0.80:
                await self.echo_in(connection, own, f"{number} {rng.random()}")
            elif pick < 0.85:
                answer = await connection.post({"FunctionName": "VeltraClose", "SessionId": own})
                expect(answer == {}, f"VeltraClose {own}: {answer}")
            else:
                text = f"new {number} {rng.random()}"
                answer = await connection.post(test_adapter("TestEcho", text=text))
                expect(answer.get("result") == text and answer.get("SessionID", "") not in ("", own),
                       f"TestEcho opening a session: {answer}")

    async def worker(self, number):
        rng = random.Random(self.seed * 1000 + number)
        connection = Connection(self.port, self.context)
        try:
            while self.left > 0:
                try:
                    if number == 0:
                        await self.churn(connection, rng)
                    else:
                        await self.mix(connection, rng, number)
                except (Wrong, OSError, ssl.SSLError, asyncio.TimeoutError, asyncio.IncompleteReadError) as error:
                    self.wrong(f"connection {number}: {error!r}")
                    await connection.close(orderly=False)
        finally:
            await connection.close()

    async def drain(self):
        """Opens 32 sessions on the test adapter one after the other, which evicts every
        session the run left, and closes them: the service ends with an empty table, so
        that measurements after two runs compare like with like."""
        connection = Connection(self.port, self.context)
        try:
            opened = []
            for i in range(SLOTS):
                answer = await connection.post(test_adapter("TestEcho", text=f"drain {i}"))
                expect(answer.get("result") == f"drain {i}" and answer.get("SessionID"), f"drain {i}: {answer}")
                opened.append(answer["SessionID"])
            for session_id in opened:
                answer = await connection.post({"FunctionName": "VeltraClose", "SessionId": session_id})
                expect(answer == {}, f"VeltraClose {session_id}: {answer}")
        except (Wrong, OSError, ssl.SSLError, asyncio.TimeoutError, asyncio.IncompleteReadError) as error:
            self.wrong(f"draining the session table: {error!r}")
        finally:
            await connection.close()

    async def run(self):
        await asyncio.gather(*(self.worker(number) for number in range(self.connections)))
        await self.drain()


def main(arguments):
    if len(arguments) not in (3, 4, 5):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    port, authority, requests = int(arguments[0]), arguments[1], int(arguments[2])
    connections = int(arguments[3]) if len(arguments) > 3 else 50
    seed = int(arguments[4]) if len(arguments) > 4 else 1
    soak = Soak(port, authority, requests, connections, seed)
    asyncio.run(soak.run())
    print(f"requests={soak.sent} aborted={soak.aborted} connections={Connection.opened} errors={soak.errors}")
    return 1 if soak.errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
