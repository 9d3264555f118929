// The real service for the page client's tests: started in private folders on free
// loop-back ports with the credentials run-node-test.sh made (and Node trusts through
// NODE_EXTRA_CA_CERTS), stopped with SIGTERM; the SoftHSM tokens and the private pcscd
// of tests/fixtures for the card tests.
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceRoot = path.resolve(here, '../../..');
export const fixtures = path.join(sourceRoot, 'tests/fixtures');
export const program = process.env.KV_SERVICE_PROGRAM;
export const credentials = process.env.KV_TEST_CREDENTIALS; // a tls folder
export const pageOrigin = 'https://localhost';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * A skip for a missing tool or package (the reason), or false; where the run must have
 * every tool (KV_REQUIRE_TOOLS=1, as scripts/test.sh sets) a missing one fails instead.
 * Skips for what no package brings (root) do not come through here.
 */
export function skipForMissingTool(reason) {
  if (reason && process.env.KV_REQUIRE_TOOLS === '1') throw new Error(`KV_REQUIRE_TOOLS=1, but: ${reason}`);
  return reason || false;
}

export function scratchFolder(name) {
  return mkdtempSync(path.join(process.env.KV_TEST_SCRATCH ?? tmpdir(), `${name}-`));
}

/** Three loop-back ports nothing listens on (each was free a moment ago). */
export async function freePorts(count = 3) {
  const servers = [];
  for (let i = 0; i < count; ++i) {
    const server = net.createServer();
    await new Promise((resolve, reject) => server.once('error', reject).listen(0, '127.0.0.1', resolve));
    servers.push(server);
  }
  const ports = servers.map((server) => server.address().port);
  await Promise.all(servers.map((server) => new Promise((resolve) => server.close(resolve))));
  return ports;
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

/**
 * A service home: data, sysconf, runtime folders and a log, with the shared
 * credentials copied in. Services started on the same home share its working folder.
 */
export class ServiceHome {
  constructor(environment = {}) {
    this.root = scratchFolder('kv-web');
    this.environment = environment;
    for (const folder of ['data/KoraVeltra', 'etc', 'home']) mkdirSync(path.join(this.root, folder), { recursive: true });
    mkdirSync(path.join(this.root, 'run'), { mode: 0o700 });
    writeFileSync(path.join(this.root, 'etc/KoraVeltra.ini'),
      `[KoraVeltra]\nLog File=${path.join(this.root, 'veltra.log')}\nLog Level=5\n`);
    cpSync(credentials, path.join(this.root, 'data/KoraVeltra/tls'), { recursive: true });
  }

  logText() {
    const file = path.join(this.root, 'veltra.log');
    return existsSync(file) ? readFileSync(file, 'latin1') : '';
  }

  remove() { rmSync(this.root, { recursive: true, force: true }); }
}

export class Service {
  /** Starts the service on the given (or fresh) ports and waits until it listens. */
  static async start(home, ports) {
    const service = new Service(home, ports ?? await freePorts());
    await service.started();
    return service;
  }

  constructor(home, ports) {
    this.home = home;
    this.ports = ports;
    const root = home.root;
    this.child = spawn(program, [], {
      stdio: ['ignore', 'ignore', 'ignore'],
      env: {
        ...process.env,
        HOME: path.join(root, 'home'),
        KORAVELTRA_DATA_DIR: path.join(root, 'data'),
        KORAVELTRA_SYSCONF_DIR: path.join(root, 'etc'),
        KORAVELTRA_LOCK_DIR: root,
        KORAVELTRA_DUMP_DIR: root,
        XDG_RUNTIME_DIR: path.join(root, 'run'),
        KORAVELTRA_PORTS: `port=${ports.join(' ')}`,
        ...home.environment,
      },
    });
    this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve({ code, signal })));
  }

  async started() {
    let gone = false;
    this.exited.then(() => { gone = true; });
    for (let tries = 0; tries < 600 && !gone; ++tries) {
      if (await accepts(this.ports[0])) return;
      await sleep(50);
    }
    throw new Error(`the service did not start on port ${this.ports[0]}:\n${this.home.logText().slice(-2000)}`);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 20000);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

/** Runs a program; {status, stdout, stderr}. */
export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  return { status: result.status, stdout: result.stdout ?? '', stderr: result.stderr ?? '' };
}

export const softhsmDriver = '/usr/lib/softhsm/libsofthsm2.so';

/** The SoftHSM tokens of the test PKI in a scratch folder; null when SoftHSM is missing. */
export function makeTokens() {
  if (!existsSync(softhsmDriver)) return null;
  const folder = path.join(scratchFolder('kv-web-tokens'), 'tokens');
  const made = run('bash', [path.join(fixtures, 'make-softhsm-tokens.sh'), folder]);
  if (made.status !== 0) throw new Error(`make-softhsm-tokens.sh failed:\n${made.stderr}`);
  return {
    config: path.join(folder, 'softhsm2.conf'),
    pki: (file) => path.join(folder, 'pki', file),
    userPin: '123456',
    remove: () => rmSync(path.dirname(folder), { recursive: true, force: true }),
  };
}

/** The fixture's private pcscd with virtual readers: 'started', 'missing' (packages) or throws. */
export class VirtualPcscd {
  constructor() { this.state = scratchFolder('kv-web-pcscd'); }

  command(what) {
    return run('bash', [path.join(fixtures, 'pcscd-virtual.sh'), what, this.state]);
  }

  start() {
    const started = this.command('start');
    if (started.status === 77) return 'missing';
    this.running = true;
    if (started.status !== 0) throw new Error(`pcscd-virtual.sh start failed:\n${started.stderr}`);
    return 'started';
  }

  stop() {
    if (this.running) this.command('stop');
    this.running = false;
    rmSync(this.state, { recursive: true, force: true });
  }
}

/**
 * openssl cms -verify of a base64 SignedData against the test PKI's root: the signed
 * content when it verifies, null otherwise.
 */
export function opensslVerifiedContent(base64, rootPem) {
  const folder = scratchFolder('kv-web-verify');
  try {
    const pem = path.join(folder, 'signed.pem');
    const out = path.join(folder, 'content.txt');
    const lines = base64.replace(/\s+/g, '').match(/.{1,64}/g) ?? [];
    writeFileSync(pem, `-----BEGIN PKCS7-----\n${lines.join('\n')}\n-----END PKCS7-----\n`);
    const verified = run('openssl', ['cms', '-verify', '-inform', 'PEM', '-in', pem, '-CAfile', rootPem,
      '-purpose', 'any', '-out', out]);
    return verified.status === 0 ? readFileSync(out, 'utf8') : null;
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** A fetch that records every request the client sends (decoded JSON), then sends it. */
export function recordingFetch(requests) {
  return (url, init) => {
    const parameter = new URLSearchParams(init.body).get('Parameter');
    requests.push(JSON.parse(Buffer.from(parameter, 'base64').toString('utf8')));
    return fetch(url, init);
  };
}
