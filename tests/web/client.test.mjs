// The page client against the real service without a card: its method table against
// the component's, argument checks, the errors a page shows, sessions and a restart.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { KoraVeltra, KoraVeltraError, METHODS, PARAMETER_ALIASES } from '../../web/koraveltra.js';
import {
  Service, ServiceHome, freePorts, pageOrigin, recordingFetch, skipForMissingTool, sourceRoot,
} from './support/service.mjs';

const clientUrl = pathToFileURL(path.join(sourceRoot, 'web/koraveltra.js')).href;

// The component's member table as the C++ source declares it: wire name -> {params, result}.
function componentMembers() {
  const source = readFileSync(path.join(sourceRoot, 'src/component/interface/InterfaceMembers.cpp'), 'utf8');
  const members = new Map();
  const row = /\{\d+, "(\w+)",\s*\{(.*?)\},\s*ResultKind::(\w+)/gs;
  for (const [, name, params, result] of source.matchAll(row)) {
    const list = [...params.matchAll(/\{"(\w+)", ([TN])\}/g)].map(([, param, kind]) =>
      `${param}:${kind === 'N' ? 'integer' : 'text'}`);
    members.set(name, { params: list.join(' '), result });
  }
  return members;
}

test('the method table holds every component member with its parameters and result kind', () => {
  const expected = componentMembers();
  assert.equal(expected.size, 62, 'the C++ member table was read');
  const actual = new Map(Object.values(METHODS).map((m) => [m.wireName, {
    params: m.params.map((p) => `${p.name}:${p.kind}`).join(' '), result: m.result }]));
  assert.deepEqual(actual, expected);
  // Aliases never leave a parameter of a method ambiguous.
  for (const [name, method] of Object.entries(METHODS)) {
    const keys = method.params.flatMap((p) => (p.alias && p.alias !== p.name ? [p.name, p.alias] : [p.name]));
    assert.equal(new Set(keys).size, keys.length, `${name} has two parameters under one name`);
  }
  for (const name of ['signData', 'enumCertsToString', 'setPKCS11Driver', 'setReaderSlot', 'xmlSignTemplate',
    'encryptByCert', 'decrypt', 'changePIN', 'capiCertGetSubject', 'getLastError'])
    assert.equal(typeof KoraVeltra.prototype[name], 'function', name);
  assert.ok(Object.keys(PARAMETER_ALIASES).every((wire) => Object.values(METHODS).some(
    (m) => m.params.some((p) => p.name === wire))), 'every alias belongs to a real parameter');
});

test('wrong arguments are refused before anything is sent', async (t) => {
  const cases = [
    ['an unknown key', () => 'signData', { data: 'x', pinn: '1' }],
    ['an alias beside its wire name', () => 'signData', { data: 'x', sData: 'y' }],
    ['a flag that is not an integer', () => 'enumCertsToString', { flags: '16x' }],
    ['a fractional flag', () => 'setReaderSlot', { slot: 1.5 }],
  ];
  for (const [what, method, args] of cases) {
    await t.test(what, async () => {
      const requests = [];
      const client = new KoraVeltra({ port: 9, fetch: recordingFetch(requests) });
      await assert.rejects(client[method()](args), (error) => error instanceof KoraVeltraError &&
        error.code === 'bad-argument');
      assert.equal(requests.length, 0);
    });
  }
});

// A browser's failed fetch tells no reason. Failing at once, the next port is tried; failing
// after the browser waited long for the answer (Firefox gives up after 300 s while the PIN
// window may still be open), the call reached the service and is not sent again.
test('a call the browser gave up waiting for is not sent to another port', async (t) => {
  const cases = [
    ['failing at once', 0, 3, 'service-unreachable'],
    ['failing after the browser waited 301 s', 301_000, 1, 'service-timeout'],
  ];
  for (const [what, waited, sent, code] of cases) {
    await t.test(what, async (step) => {
      let clock = 1_000_000;
      step.mock.method(Date, 'now', () => clock);
      const requests = [];
      const client = new KoraVeltra({ ports: [9, 10, 11], origin: pageOrigin, fetch: async (url) => {
        requests.push(url);
        clock += waited;
        throw new TypeError('NetworkError when attempting to fetch resource.');
      } });
      await assert.rejects(client.signData({ data: 'x' }), (error) => error instanceof KoraVeltraError &&
        error.code === code);
      assert.equal(requests.length, sent);
    });
  }
});

describe('against the running service', () => {
  let home;
  let service;
  before(async () => {
    home = new ServiceHome();
    service = await Service.start(home);
  });
  after(async () => {
    await service?.stop();
    home?.remove();
  });

  test('errors a page can show', async (t) => {
    const free = await freePorts(2);
    const cases = [
      { what: 'service not running', options: { ports: free, origin: pageOrigin }, code: 'service-not-running' },
      { what: 'page of a site outside the allowed domains', options: { origin: 'https://evil.example' },
        code: 'origin-not-allowed', status: 61908 },
      { what: 'page served over plain http from another host', options: { origin: 'http://example.org' },
        code: 'origin-not-allowed', status: 61908 },
      { what: 'request without an origin', options: {}, code: 'origin-missing', status: 61012 },
    ];
    for (const { what, options, code, status = null } of cases) {
      await t.test(what, async () => {
        const client = new KoraVeltra({ ports: service.ports, ...options });
        await assert.rejects(client.echo(), (error) => {
          assert.ok(error instanceof KoraVeltraError, String(error));
          assert.equal(error.code, code);
          assert.equal(error.status, status);
          assert.match(error.message, /\w+/);
          return true;
        });
      });
    }
    await t.test('certificate not trusted', () => {
      // A Node without the service's authority, as a browser that was never told to trust it.
      const script = `import { KoraVeltra } from ${JSON.stringify(clientUrl)};
        try { await new KoraVeltra({ ports: ${JSON.stringify(service.ports)}, origin: 'https://localhost' }).echo();
              console.log(JSON.stringify({ code: 'none' })); }
        catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }`;
      const env = { ...process.env };
      delete env.NODE_EXTRA_CA_CERTS;
      const answer = JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', script], { env }));
      assert.equal(answer.code, 'certificate-not-trusted');
      assert.match(answer.message, /--install-cert/);
    });
  });

  test('a page run by another user of the machine learns that the service is not its own', (t) => {
    if (process.getuid() !== 0) return t.skip('running as another user needs root');
    if (spawnSync('setpriv', ['--version']).status !== 0) return t.skip(skipForMissingTool('setpriv is missing'));
    // Node as nobody, as another user's page client would run: the service closes the
    // connection before TLS, which only Node can tell from other failures.
    const script = `import { KoraVeltra } from ${JSON.stringify(clientUrl)};
      for (const host of ['localhost', '127.0.0.1']) {
        try { await new KoraVeltra({ ports: ${JSON.stringify(service.ports)}, host, origin: 'https://localhost' }).echo();
              console.log(JSON.stringify({ code: 'none' })); }
        catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }
      }`;
    const run = spawnSync('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', '--',
      process.execPath, '--input-type=module', '-e', script], { encoding: 'utf8', cwd: '/' });
    assert.equal(run.status, 0, run.stderr);
    const answers = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(answers.length, 2);
    for (const answer of answers) {
      assert.equal(answer.code, 'service-of-other-user');
      assert.match(answer.message, /the signing service on this machine belongs to another user/i);
    }
  });

  test('one session serves a page\'s calls until it closes it', async () => {
    const requests = [];
    const client = new KoraVeltra({ ports: service.ports, origin: pageOrigin, fetch: recordingFetch(requests) });
    const echo = await client.echo();
    assert.equal(echo.result, '0');
    assert.match(echo.value.serverVersion, /^\d+\.\d+/);
    assert.match(client.sessionId, /^[0-9A-Z]{8}_SID$/);
    const opened = client.sessionId;

    const encoded = await client.base64Encode({ data: 'Grüße', codePage: 'UTF8' });
    assert.equal(Buffer.from(encoded.value, 'base64').toString('utf8'), 'Grüße');
    assert.equal(encoded.lastError, 0);
    assert.equal(encoded.raw.ServerVersion, undefined, 'no new session was opened');
    assert.equal(client.sessionId, opened);
    const low = await client.call('GPKI_Base64Encode', { srcData: 'low level', codePage: 'UTF8' });
    assert.equal(Buffer.from(low.result, 'base64').toString(), 'low level');
    assert.ok(requests.slice(1).every((r) => r.SessionId === opened), 'later requests carry the id');

    await client.close();
    assert.equal(requests.at(-1).FunctionName, 'VeltraForceRelease');
    await client.echo();
    assert.notEqual(client.sessionId, opened, 'a closed session is not used again');
  });

  test('stored values: set from a page without a session, read back, none for an unknown channel', async () => {
    const writer = new KoraVeltra({ ports: service.ports, origin: pageOrigin });
    const stored = await writer.setValue({ channel: 'web-test', value: 'kept for later', domainList: 'localhost' });
    assert.equal(stored.result, '0');
    const reader = new KoraVeltra({ ports: service.ports, origin: pageOrigin });
    assert.equal((await reader.getValue({ channel: 'web-test' })).value, 'kept for later');
    assert.equal((await reader.getValue({ channel: 'never-set' })).value, null);
  });

  test('a page keeps working when the service restarted between its calls', async () => {
    const client = new KoraVeltra({ ports: service.ports, origin: pageOrigin });
    await client.echo();
    const opened = client.sessionId;

    await service.stop();
    await assert.rejects(client.echo(), { code: 'service-not-running' });
    service = await Service.start(home, service.ports);

    const encoded = await client.base64Encode({ data: 'again' });
    assert.equal(Buffer.from(encoded.value, 'base64').toString(), 'again');
    assert.equal(client.sessionId, opened, 'the new service took the page\'s session id');

    // Stored values need a session the service knows: a page's first one after a restart too.
    const other = new KoraVeltra({ ports: service.ports, origin: pageOrigin });
    await other.echo();
    await service.stop();
    service = await Service.start(home, service.ports);
    assert.equal((await other.setValue({ channel: 'after-restart', value: 'v', domainList: 'localhost' })).result, '0');
    assert.equal((await other.getValue({ channel: 'after-restart' })).value, 'v');
  });
});
