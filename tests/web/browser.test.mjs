// The page client in headless Chromium: a page on http://localhost imports the module,
// talks to the real service (trusted through the NSS database of the harness's private
// HOME, which KoraVeltra --install-cert filled), encrypts with the browser's WebCrypto
// and posts what it saw back to the test's page server.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createCipheriv } from 'node:crypto';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  Service, ServiceHome, freePorts, scratchFolder, skipForMissingTool, sourceRoot,
} from './support/service.mjs';

const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((file) => existsSync(file));
const browserHome = process.env.KV_TEST_CREDENTIALS_HOME;
const secret = 'page-secret-Qx9w-Hr7k-Zt3m-Lp8v-Nc2y';

const page = `<!doctype html><meta charset="utf-8">
<script type="module">
import { KoraVeltra, encryptValue } from '/koraveltra.js';
const query = new URLSearchParams(location.search);
const out = {};
try {
  const kv = new KoraVeltra({ ports: JSON.parse(query.get('ports')) });
  out.echo = (await kv.echo()).result;
  out.session = kv.sessionId;
  out.encoded = (await kv.base64Encode({ data: 'Grüße' })).value;
  out.sameSession = kv.sessionId === out.session;
  out.cipher = await encryptValue('123456', ${JSON.stringify(secret)});
  out.unreachable = await new KoraVeltra({ ports: JSON.parse(query.get('free')) }).echo()
    .then(() => 'answered', (error) => error.code);
} catch (error) {
  out.error = error.code + ': ' + error.message;
}
await fetch('/result', { method: 'POST', body: JSON.stringify(out) });
</script>`;

let home;
let service;
let server;
let delivered; // resolves with the page's report
before(async () => {
  if (!chromium) return;
  home = new ServiceHome();
  service = await Service.start(home);
  server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    if (url.pathname === '/koraveltra.js') {
      response.writeHead(200, { 'Content-Type': 'text/javascript' });
      response.end(readFileSync(path.join(sourceRoot, 'web/koraveltra.js')));
    } else if (url.pathname === '/result' && request.method === 'POST') {
      let body = '';
      request.setEncoding('utf8').on('data', (part) => { body += part; }).on('end', () => {
        response.end();
        delivered(JSON.parse(body));
      });
    } else if (url.pathname === '/') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(page);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
});
after(async () => {
  server?.close();
  await service?.stop();
  home?.remove();
});

test('a page in Chromium uses the service through the module',
  { skip: skipForMissingTool(!chromium && 'chromium is not installed') },
  async () => {
    const profile = scratchFolder('kv-web-chromium');
    const free = await freePorts(1);
    const url = `http://localhost:${server.address().port}/?ports=${JSON.stringify(service.ports)}` +
      `&free=${JSON.stringify(free)}`;
    const report = new Promise((resolve) => { delivered = resolve; });
    // The browser runs until the page has reported; its own process group ends with it.
    const browser = spawn(chromium, ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--log-level=3', `--user-data-dir=${profile}`, url], {
      detached: true, stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, HOME: browserHome, XDG_CONFIG_HOME: path.join(profile, 'config'),
        XDG_CACHE_HOME: path.join(profile, 'cache') },
    });
    let stderr = '';
    browser.stderr.setEncoding('utf8').on('data', (part) => { stderr += part; });
    const exited = new Promise((resolve) => browser.once('exit', resolve));
    const ended = exited.then(() => { throw new Error(`Chromium ended before the page reported:\n${stderr}`); });
    ended.catch(() => {}); // once the page reported, the browser's end is expected
    let deadline;
    const stuck = new Promise((resolve, reject) => {
      deadline = setTimeout(() => reject(new Error(`the page never reported:\n${stderr}`)), 120000);
    });
    let out;
    try {
      out = await Promise.race([report, ended, stuck]);
    } finally {
      clearTimeout(deadline);
      try { process.kill(-browser.pid, 'SIGTERM'); } catch { /* already gone */ }
      await exited;
      rmSync(profile, { recursive: true, force: true });
    }

    assert.equal(out.error, undefined);
    assert.equal(out.echo, '0');
    assert.match(out.session, /^[0-9A-Z]{8}_SID$/);
    assert.equal(Buffer.from(out.encoded, 'base64').toString('utf8'), 'Grüße');
    assert.equal(out.sameSession, true);
    // WebCrypto's ciphertext is the one the service's cipher expects.
    const cipher = createCipheriv('aes-256-cbc', Buffer.from(secret.slice(0, 32)), Buffer.from('KV-Param-IV-0001'));
    const expected = Buffer.concat([cipher.update(Buffer.from('123456\0')), cipher.final()]).toString('hex');
    assert.equal(out.cipher, expected);
    // A browser does not say why a request failed: one code for "not running, not trusted, or
    // another user's".
    assert.equal(out.unreachable, 'service-unreachable');
  });
