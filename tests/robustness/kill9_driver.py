#!/usr/bin/env python3
"""The kill -9 run's driver (scripts/kill9.sh prepares the folders and starts the monitor).

Usage: kill9_driver.py WORK PORTS KILLS SEED PKI_ROOT TOKEN_STORE

WORK holds the private copy of the programs (bin), the data, runtime and configuration
folders (data, run, config) and the cross-process lock folder (WORK itself); PORTS is
"p1 p2 p3". A page signs in a loop (GPKI_SignData with the PIN in the request, through the
real adapter and component on the SoftHSM token) while the service that the monitor's
keeper runs is killed with SIGKILL KILLS times, each after a random delay. After each kill:
the keeper must start the service again (its start attempt one higher), a signature that
`openssl cms -verify` accepts must come back, and the working folder must be sound: the
authority is the one the page trusts, each TLS key matches its certificate, the lock files
can be taken and the new service holds its receiver lock, the session folders hold
nothing but whole adapter copies made by the new service.

The keeper gives up after eight ends of the service in a row, and only a stop, a restart
request or a session switch resets that count, however long the service ran. So whenever
the running service is the eighth start (attempt 7), the driver sends the signed Restart
instruction (the service then starts with attempt 0) and, once that service runs, the
signed Start instruction that puts the keeper back into its normal state, in which the
next kills count again.

The soft token stands in for a card, but unlike a card it keeps its state in files that
the library rewrites in place from within the service process: a kill at that moment can
leave one empty (token.object has been seen so) and the token gone. A card keeps its state whatever
happens to the host process, so after each kill, while no service runs, a token store
that differs from the copy TOKEN_STORE.pristine in a file's presence or emptiness is put
back from that copy; such repairs are counted and reported, not taken as the service's
fault.

The time to the first good answer runs from the kill to the answer that carries the
first signature the page asked for after the kill and openssl then accepted; it includes
the keeper's 600 ms pause, the start of the service and the page's new session.

Last line: "kill9: <kills> <restarts> <broken> <median ms to first good answer>"; the exit
code is 1 when a kill was not followed by a restart or anything was broken.
"""
import base64
import fcntl
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REAL_ADAPTER = "4F9019A8009B4B2899BF1B758D2157EB"
ADAPTER_FILE = "KoraLxGPKICryptATLADPT.so"
PIN = "123456"
ATTEMPTS = 8
MONITOR_CHANNEL = "KoraMonitor"
RESTART_LIMIT = 30.0  # seconds for the keeper to start the service again
ANSWER_LIMIT = 60.0   # seconds for the first good signature after a kill


def log(text):
    print(text, flush=True)


class Work:
    def __init__(self, root, ports, pki_root):
        self.root = Path(root)
        self.ports = [int(p) for p in ports.split()]
        self.bin = self.root / "bin"
        self.service_program = (self.bin / "KoraVeltra").resolve()
        self.monitor_program = (self.bin / "KoraVeltraMonitor").resolve()
        self.working = self.root / "data" / "KoraVeltra"
        self.tls = self.working / "tls"
        self.authority = self.tls / "KoraVeltra-LocalCA.crt"
        self.runtime = self.root / "run" / "KoraVeltra"
        self.secret = self.root / "config" / "KoraVeltra" / "message-secret"
        self.pki_root = pki_root
        self.scratch = Path(tempfile.mkdtemp(dir=self.root, prefix="driver."))

    def runs(self, pid, program):
        try:
            return Path(os.readlink(f"/proc/{pid}/exe")) == program
        except OSError:
            return False

    def service(self):
        """(pid, start attempt) of the service the monitor runs, or None. Only the
        monitor's child counts: the first start makes the TLS credentials in a child of
        its own, which goes on making the slow RSA pair after the service has what it
        needs, and outlives a killed service."""
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit() or not self.runs(entry.name, self.service_program):
                continue
            try:
                state = (entry / "stat").read_text().split(") ")[-1].split()
                if state[0] == "Z" or not self.runs(state[1], self.monitor_program):
                    continue
                arguments = (entry / "cmdline").read_bytes().split(b"\0")
                return int(entry.name), int(arguments[1]) if len(arguments) > 1 and arguments[1] else -1
            except (OSError, ValueError):
                continue
        return None

    def others_end(self, service_pid, limit):
        """Waits until no other process runs the service program (a credentials maker
        that outlived the killed service finishes its set); False after the time."""
        def alive(entry):
            try:
                return not (entry / "stat").read_text().split(") ")[-1].startswith("Z")
            except OSError:
                return False

        end = time.monotonic() + limit
        while time.monotonic() < end:
            if not any(e.name.isdigit() and e.name != str(service_pid) and self.runs(e.name, self.service_program)
                       and alive(e) for e in Path("/proc").iterdir()):
                return True
            time.sleep(0.1)
        return False

    def wait_for_service(self, other_than, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            found = self.service()
            if found and found[0] != other_than:
                return found
            time.sleep(0.02)
        return None

    def instruct(self, instruction):
        """The monitor's signed instruction, as the monitor's own programs send it."""
        secret = self.secret.read_bytes()
        value = "%x" % int(time.time())
        parts = [value[0:3], value[3:7], value[7:11], value[11:16]]
        sender = "KoraVeltraMonitor.exe"
        digest = hashlib.sha512()
        for piece in [sender, MONITOR_CHANNEL] + parts:
            digest.update(piece.encode())
        digest.update(secret)
        digest.update(instruction.encode())
        text = ('{"From":"%s", "To":"%s", "Instruction":"%s", "Message":"", "TimeValue":"%s", "HashValue":"%s"}'
                % (sender, MONITOR_CHANNEL, instruction, value, digest.hexdigest().upper()))
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as sock:
            sock.sendto(text.encode() + b"\0", str(self.runtime / (MONITOR_CHANNEL + ".sock")))


class Page:
    """A page on the real adapter in browser mode, one request per connection."""

    def __init__(self, work):
        self.work = work
        self.context = None
        self.session_id = None
        self.slot = None
        self.port = work.ports[0]

    def post(self, members):
        if self.context is None:
            self.context = ssl.create_default_context(cafile=str(self.work.authority))
        body = "Parameter=" + base64.b64encode(json.dumps(members).encode()).decode() \
            .replace("+", "%2B").replace("/", "%2F").replace("=", "%3D")
        last_error = None
        for port in [self.port] + [p for p in self.work.ports if p != self.port]:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as raw, \
                        self.context.wrap_socket(raw, server_hostname="localhost") as tls:
                    tls.sendall((f"POST / HTTP/1.1\r\nHost: localhost:{port}\r\nOrigin: https://localhost\r\n"
                                 "Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                 f"Content-Length: {len(body)}\r\n\r\n{body}").encode())
                    response = b""
                    while chunk := tls.recv(65536):
                        response += chunk
            except ConnectionRefusedError as error:
                last_error = error
                continue
            self.port = port
            head, _, payload = response.partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200"):
                raise OSError(f"answer {head[:40]!r}")
            values = json.loads(payload)
            return {k: base64.b64decode(v).decode("utf-8", "replace") for k, v in values.items()}
        raise last_error

    def call(self, function, **members):
        request = {"FunctionName": function, "PathID": REAL_ADAPTER, "minServerVersion": "1.0.0.0",
                   "VeltraMode": "true"}
        request.update(members)
        if self.session_id:
            request["SessionId"] = self.session_id
        answer = self.post(request)
        if "SessionID" in answer:
            self.session_id = answer["SessionID"]
        return answer

    def set_up(self):
        """A new session with the soft token's driver and the slot of the signing key."""
        self.session_id = None
        if self.call("VeltraEcho").get("result") != "0":
            raise OSError("VeltraEcho failed")
        if self.call("GPKI_SetPKCS11Driver", bPath="libsofthsm2.so").get("result") != "0":
            raise OSError("GPKI_SetPKCS11Driver failed")
        for slot in [self.slot] if self.slot is not None else range(4):
            self.call("GPKI_SetReaderSlot", iFlags="0", slot=str(slot))
            if "BEGIN CERTIFICATE" in self.call("GPKI_EnumCertsToString", iFlags="16").get("result", ""):
                self.slot = slot
                return
        raise OSError("no slot holds the token's certificates")

    def sign(self, text):
        return self.call("GPKI_SignData", sOptPIN=PIN, sData=text, signcodepage="UTF8", iFlags="0").get("result", "")


def verifies(work, signature, text):
    """Whether openssl cms -verify accepts the signature of the text."""
    pem = work.scratch / "signed.pem"
    out = work.scratch / "signed.txt"
    pem.write_text("-----BEGIN PKCS7-----\n" + signature.strip() + "\n-----END PKCS7-----\n")
    run = subprocess.run(["openssl", "cms", "-verify", "-inform", "PEM", "-in", str(pem), "-CAfile", work.pki_root,
                          "-purpose", "any", "-out", str(out)], capture_output=True)
    return run.returncode == 0 and out.read_bytes() == text.encode()


class Signer(threading.Thread):
    """The page's loop: set up when needed, sign, check; every outcome is recorded."""

    def __init__(self, work):
        super().__init__(daemon=True)
        self.work = work
        self.page = Page(work)
        self.ready = False
        self.stopped = threading.Event()
        self.running = threading.Event()
        self.running.set()
        self.idle = threading.Event()
        self.lock = threading.Lock()
        self.good = []        # (sent, answered) of every verified signature
        self.wrong = []       # answers that came back but did not verify, after a fresh set-up
        self.count = 0
        self.last_failure = ""  # why the last attempt failed

    def run(self):
        while not self.stopped.is_set():
            if not self.running.is_set():
                self.idle.set()
                self.running.wait()
                continue
            self.idle.clear()
            self.count += 1
            text = f"kill9 page signature {self.count}"
            sent = time.monotonic()
            try:
                fresh = not self.ready
                if fresh:
                    self.page.set_up()
                    self.ready = True
                signature = self.page.sign(text)
                answered = time.monotonic()
                if verifies(self.work, signature, text):
                    with self.lock:
                        self.good.append((sent, answered))
                    continue
                self.ready = False
                self.last_failure = f"signature did not verify: {signature[:80]!r}"
                if fresh:
                    with self.lock:
                        self.wrong.append(f"signature {self.count} did not verify: {signature[:80]!r}")
            except (OSError, ValueError, ssl.SSLError) as error:
                self.last_failure = f"{error!r}"
                self.ready = False
            time.sleep(0.05)

    def first_good_after(self, moment, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            with self.lock:
                for sent, answered in self.good:
                    if sent > moment:
                        return answered
            time.sleep(0.02)
        return None

    def pause(self):
        self.running.clear()
        self.idle.wait(60)

    def resume(self):
        self.running.set()


def lock_can_be_taken(path):
    if not path.exists():
        return True
    with open(path, "rb") as file:
        for _ in range(250):
            try:
                fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(file, fcntl.LOCK_UN)
                return True
            except BlockingIOError:
                time.sleep(0.02)
    return False


def flock_holders(path):
    """Pids that hold a flock on the file, from /proc/locks."""
    info = os.stat(path)
    wanted = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    holders = set()
    for line in Path("/proc/locks").read_text().splitlines():
        fields = line.split()
        if "->" in fields:
            continue
        if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5] == wanted:
            holders.add(int(fields[4]))
    return holders


def openssl(*arguments, data=None):
    run = subprocess.run(["openssl", *arguments], capture_output=True, input=data)
    return run.stdout if run.returncode == 0 else None


def process_start_time(pid):
    """When the process started, in seconds since the epoch (to the clock tick)."""
    ticks = int(Path(f"/proc/{pid}/stat").read_text().split(") ")[-1].split()[19])
    boot = next(int(line.split()[1]) for line in Path("/proc/stat").read_text().splitlines()
                if line.startswith("btime "))
    return boot + ticks / os.sysconf("SC_CLK_TCK")


def folder_problems(work, service_pid, authority_digest, installed_adapter):
    problems = []
    # TLS: the authority the page trusts, each key matching its certificate under it.
    try:
        if hashlib.sha256(work.authority.read_bytes()).hexdigest() != authority_digest:
            problems.append("the local authority changed")
    except OSError as error:
        problems.append(f"authority unreadable: {error}")
    for kind in ("rsa", "ecdsa"):
        certificate, key = work.tls / f"localhost-{kind}.crt", work.tls / f"localhost-{kind}.key"
        if openssl("verify", "-CAfile", str(work.authority), str(certificate)) is None:
            problems.append(f"{certificate.name} does not verify")
        from_certificate = openssl("x509", "-in", str(certificate), "-noout", "-pubkey")
        from_key = openssl("pkey", "-in", str(key), "-pubout")
        if from_certificate is None or from_key is None or from_certificate != from_key:
            problems.append(f"{key.name} does not load or does not match its certificate")
    # Locks: free ones can be taken, the receiver's is held by the running service.
    for lock in (work.root / "LxLog.lock", work.root / "LxGPKI.lock", work.tls / ".credentials.lock"):
        if not lock_can_be_taken(lock):
            problems.append(f"{lock.name} cannot be taken")
    receiver = work.runtime / "KoraVeltra.exe.sock.lock"
    try:
        if service_pid not in flock_holders(receiver):
            problems.append(f"{receiver.name} is not held by the running service")
    except OSError as error:
        problems.append(f"{receiver.name}: {error}")
    try:
        if not (work.working / "KoraVeltraMainVersion").read_text().startswith("Veltra version="):
            problems.append("KoraVeltraMainVersion is damaged")
    except OSError as error:
        problems.append(f"KoraVeltraMainVersion: {error}")
    # Session folders: 32 of them, holding whole adapter copies of this service's sessions.
    tempfile_folder = work.working / "Tempfile"
    try:
        names = sorted(p.name for p in tempfile_folder.iterdir())
        if names != sorted(f"Session_{i}" for i in range(32)):
            problems.append(f"Tempfile holds {names}")
        started = process_start_time(service_pid)
        for folder in tempfile_folder.iterdir():
            for entry in folder.iterdir() if folder.is_dir() else []:
                if entry.name != ADAPTER_FILE or entry.read_bytes() != installed_adapter:
                    problems.append(f"{folder.name}/{entry.name} is not a whole adapter copy")
                # The keeper starts the service 600 ms after the kill: a copy made before
                # that start is the killed service's.
                if entry.stat().st_ctime < started - 0.3:
                    problems.append(f"{folder.name}/{entry.name} was left by the killed service")
    except OSError as error:
        problems.append(f"session folders: {error}")
    return problems


def token_store_damage(store, pristine):
    """The files of the pristine store that are missing or emptied in the store."""
    damaged = []
    for original in pristine.rglob("*"):
        if original.is_file():
            copy = store / original.relative_to(pristine)
            if not copy.is_file() or (copy.stat().st_size == 0) != (original.stat().st_size == 0):
                damaged.append(copy.name)
    return damaged


def restore_token_store(store, pristine):
    fresh = store.with_name(store.name + ".restoring")
    shutil.rmtree(fresh, ignore_errors=True)
    shutil.copytree(pristine, fresh)
    old = store.with_name(store.name + ".damaged")
    shutil.rmtree(old, ignore_errors=True)
    store.rename(old)
    fresh.rename(store)
    shutil.rmtree(old, ignore_errors=True)


def wait_until_gone(pid, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if Path(f"/proc/{pid}/stat").read_text().split(") ")[-1].startswith("Z"):
                return True
        except OSError:
            return True
        time.sleep(0.005)
    return False


def main(arguments):
    if len(arguments) != 6:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    work = Work(arguments[0], arguments[1], arguments[4])
    token_store = Path(arguments[5])
    pristine_store = token_store.with_name(token_store.name + ".pristine")
    token_repairs = 0
    kills, rng = int(arguments[2]), random.Random(int(arguments[3]))
    installed_adapter = (work.bin / "Kora" / ADAPTER_FILE).read_bytes()

    current = work.wait_for_service(None, 60)
    if not current:
        log("the monitor did not start the service")
        return 1
    signer = Signer(work)
    end = time.monotonic() + 60
    while not work.authority.exists() and time.monotonic() < end:
        time.sleep(0.1)
    signer.start()
    if signer.first_good_after(0, ANSWER_LIMIT) is None:
        log(f"no good signature before the first kill: {signer.wrong[:3]}")
        signer.stopped.set()
        return 1
    authority_digest = hashlib.sha256(work.authority.read_bytes()).hexdigest()

    restarts = broken = resets = 0
    times = []
    for kill in range(1, kills + 1):
        if current[1] >= ATTEMPTS - 1:
            # The next end would be the keeper's last: reset its count as a user would.
            work.instruct("VeltraInstruction_Restart")
            restarted = work.wait_for_service(current[0], RESTART_LIMIT)
            if not restarted or restarted[1] != 0:
                log(f"the restart request did not start the service anew: {restarted}")
                broken += 1
                break
            work.instruct("VeltraInstruction_Start")
            current = restarted
            resets += 1
            if signer.first_good_after(time.monotonic(), ANSWER_LIMIT) is None:
                log("no good signature after the restart request")
                broken += 1
                break
        time.sleep(rng.uniform(0.05, 1.5))
        killed_at = time.monotonic()
        os.kill(current[0], signal.SIGKILL)
        # The keeper waits 600 ms before it starts the service again.
        damage = token_store_damage(token_store, pristine_store) if wait_until_gone(current[0], 5) else []
        if damage:
            restore_token_store(token_store, pristine_store)
            token_repairs += 1
            log(f"kill {kill}: the kill left the soft token's {', '.join(damage)} empty or missing; put back")
        following = work.wait_for_service(current[0], RESTART_LIMIT)
        if not following:
            log(f"kill {kill}: the keeper did not start the service again within {RESTART_LIMIT:.0f} s")
            broken += 1
            break
        if following[1] == current[1] + 1:
            restarts += 1
        else:
            log(f"kill {kill}: the service came back with attempt {following[1]} after {current[1]}")
        current = following
        answered = signer.first_good_after(killed_at, ANSWER_LIMIT)
        problems = []
        if answered is None:
            problems.append(f"no good signature within {ANSWER_LIMIT:.0f} s (last failure: {signer.last_failure})")
        else:
            times.append((answered - killed_at) * 1000)
        signer.pause()
        with signer.lock:
            problems += signer.wrong
            signer.wrong.clear()
        if not work.others_end(current[0], ANSWER_LIMIT):
            problems.append("a process of the killed service is still running")
        problems += folder_problems(work, current[0], authority_digest, installed_adapter)
        signer.resume()
        if problems:
            broken += 1
            log(f"kill {kill}: " + "; ".join(problems))
        else:
            log(f"kill {kill}: attempt {current[1]}, first good signature after {times[-1]:.0f} ms")

    signer.stopped.set()
    signer.resume()
    signer.join(90)
    median = round(statistics.median(times)) if times else -1
    log(f"signatures verified: {len(signer.good)}; keeper count resets: {resets}; "
        f"soft token stores put back: {token_repairs}")
    log(f"kill9: {kills} {restarts} {broken} {median}")
    return 0 if restarts == kills and broken == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
