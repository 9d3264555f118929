// The demo page: lists the card's certificates, signs a text and an XML document,
// encrypts and decrypts, changes the PIN. Every card call goes through the page client
// koraveltra.js; the signatures are checked by the demo server (POST /verify). The PIN
// is never typed into the page: the service asks for it in its own window.
//
// Query parameters: port (the service's first port), log=open (the activity shown),
// autorun=sign,xml,xml2,crypt,pin (the actions run once the certificates are read: text
// signature, XML in one and in two steps, encryption and decryption, PIN change).
import { KoraVeltra, KoraVeltraError } from './koraveltra.js';

const query = new URLSearchParams(location.search);
const port = Number(query.get('port')) || null; // none: the service's usual ports in turn
const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------
// The activity log: every request the client sends and every answer, decoded, PINs hidden.

const PIN_NAME = /pin/i;
const SHOWN_LENGTH = 600;
const fromBase64 = (text) => new TextDecoder().decode(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));

function masked(members) {
  const out = {};
  for (const [name, value] of Object.entries(members)) {
    if (PIN_NAME.test(name) && !name.endsWith('_VeltraEncryptFlag')) out[name] = value === '' ? '' : '••••••';
    else if (name === 'Veltra_share_secret') out[name] = '••••••';
    else out[name] = typeof value === 'string' && value.length > SHOWN_LENGTH
      ? `${value.slice(0, SHOWN_LENGTH)}… (${value.length} characters)` : value;
  }
  return out;
}

function addLogEntry(name, request, answer, failed) {
  const item = document.createElement('li');
  const head = document.createElement('div');
  head.className = 'log-head';
  const title = document.createElement('span');
  title.className = 'log-name';
  title.textContent = name;
  const badge = document.createElement('span');
  badge.className = `badge ${failed ? 'badge-bad' : 'badge-ok'}`;
  badge.textContent = failed ? 'failed' : 'answered';
  const time = document.createElement('span');
  time.className = 'log-time';
  time.textContent = new Date().toLocaleTimeString();
  head.append(title, badge, time);
  const body = document.createElement('pre');
  body.textContent = `→ ${JSON.stringify(masked(request), null, 1)}\n← ${
    typeof answer === 'string' ? answer : JSON.stringify(masked(answer), null, 1)}`;
  item.append(head, body);
  $('log').prepend(item);
  $('log-count').textContent = String($('log').children.length);
}

// The client's fetch, watched: the request's "Parameter" is base64 JSON, and so is
// every value of the answer.
async function watchedFetch(url, init) {
  let request = {};
  try {
    request = JSON.parse(fromBase64(decodeURIComponent(String(init.body).replace(/^Parameter=/, ''))));
  } catch { /* not the service's form: shown as sent */ }
  const name = request.FunctionName || String(url);
  try {
    const response = await fetch(url, init);
    response.clone().json().then((answer) => {
      const decoded = {};
      for (const [key, value] of Object.entries(answer)) {
        try { decoded[key] = fromBase64(value); } catch { decoded[key] = value; }
      }
      addLogEntry(name, request, decoded, !response.ok);
    }).catch(() => addLogEntry(name, request, `HTTP ${response.status}`, true));
    return response;
  } catch (error) {
    addLogEntry(name, request, `no answer (${error.message})`, true);
    throw error;
  }
}

const kv = new KoraVeltra(port ? { port, fetch: watchedFetch } : { fetch: watchedFetch });

// ---------------------------------------------------------------------------------------
// Small helpers for the page's state.

function setBadge(id, state, text) {
  const badge = $(id);
  badge.className = `badge ${{ ok: 'badge-ok', bad: 'badge-bad', wait: 'badge-wait', idle: 'badge-idle' }[state]}`;
  badge.dataset.state = state;
  badge.textContent = text;
}

// What to tell the person: the client's message already says what to do (and the code).
function explain(error) {
  if (error instanceof KoraVeltraError) return error.message;
  return String(error?.message ?? error);
}

function showVerdict(prefix, { verified, signer, detail }) {
  const box = $(`${prefix}-mark`).parentElement;
  box.className = `verdict ${verified ? 'ok' : 'bad'}`;
  $(`${prefix}-mark`).textContent = verified ? '✓' : '!';
  $(`${prefix}-verdict`).textContent = verified ? 'Signature verified' : 'Signature NOT verified';
  // The signer's distinguished name (RFC 2253: most specific first): its name, then the rest.
  const parts = (signer || '').split(/,(?=[A-Za-z0-9.]+=)/);
  const name = parts.find((part) => part.startsWith('CN='));
  $(`${prefix}-signer`).textContent = name ? name.slice(3) : signer || 'unknown signer';
  $(`${prefix}-signer`).title = signer;
  $(`${prefix}-detail`).dataset.signer = signer;
  $(`${prefix}-detail`).textContent = `${signer ? `${signer} · ` : ''}${detail}`;
}

async function verify(request) {
  const response = await fetch('verify', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request),
  });
  if (!response.headers.get('Content-Type')?.includes('json'))
    return { verified: false, signer: '', detail: `the demo server could not check it (HTTP ${response.status})` };
  return response.json();
}

// Runs one user action with its card's badge: busy while it runs, the error when it fails.
async function action(badgeId, busyText, task) {
  const buttons = document.querySelectorAll('button');
  buttons.forEach((button) => { button.disabled = true; });
  setBadge(badgeId, 'wait', busyText);
  try {
    await task();
  } catch (error) {
    setBadge(badgeId, 'bad', 'Failed');
    $(badgeId).title = explain(error);
    showError(badgeId, explain(error));
  } finally {
    buttons.forEach((button) => { button.disabled = button.dataset.off === 'true'; });
  }
}

// Whether a button may be pressed once the running action ended.
function allow(id, allowed) {
  $(id).dataset.off = String(!allowed);
  $(id).disabled = !allowed;
}

function showError(badgeId, text) {
  const card = $(badgeId).closest('.card');
  if (!card) { // the service's badge in the header: the card list says it
    $('token-line').textContent = text;
    return;
  }
  let line = card.querySelector('.error-line');
  if (!line) {
    line = document.createElement('p');
    line.className = 'verdict bad error-line';
    line.id = `${card.id}-error`;
    card.append(line);
  }
  line.textContent = text;
}

function clearError(badgeId) {
  $(badgeId).closest('.card').querySelector('.error-line')?.remove();
}

// ---------------------------------------------------------------------------------------
// Certificates: the component reads holder and validity; the key's kind and usage come
// from the certificate's own DER.

const PEM = /-----BEGIN CERTIFICATE-----[\s\S]*?-----END CERTIFICATE-----\n?/g;
let certificates = []; // {pem, holder, organisation, usage, key, from, until, status}

function derOf(pem) {
  const body = pem.replace(/-----[A-Z ]+-----/g, '').replace(/\s+/g, '');
  return Uint8Array.from(atob(body), (c) => c.charCodeAt(0));
}

// One DER element at `at`: {tag, start (of content), end}.
function element(der, at) {
  const tag = der[at];
  let length = der[at + 1];
  let start = at + 2;
  if (length & 0x80) {
    const bytes = length & 0x7f;
    length = 0;
    for (let i = 0; i < bytes; i++) length = length * 256 + der[start + i];
    start += bytes;
  }
  return { tag, start, end: start + length };
}

function children(der, parent) {
  const list = [];
  for (let at = parent.start; at < parent.end;) {
    const child = element(der, at);
    list.push(child);
    at = child.end;
  }
  return list;
}

function oidText(der, node) {
  const bytes = der.subarray(node.start, node.end);
  const parts = [Math.floor(bytes[0] / 40), bytes[0] % 40];
  let value = 0;
  for (const byte of bytes.subarray(1)) {
    value = value * 128 + (byte & 0x7f);
    if (!(byte & 0x80)) { parts.push(value); value = 0; }
  }
  return parts.join('.');
}

const CURVES = { '1.2.840.10045.3.1.7': 'P-256', '1.3.132.0.34': 'P-384', '1.3.132.0.35': 'P-521', '1.3.132.0.10': 'secp256k1' };

// {key: "RSA 2048" | "EC P-256", usage: ["Signature", "Encryption"]} from the certificate.
function keyFacts(pem) {
  const der = derOf(pem);
  const tbs = children(der, children(der, element(der, 0))[0]);
  const fields = tbs[0].tag === 0xa0 ? tbs.slice(1) : tbs;
  const [algorithm, publicKey] = children(der, fields[5]);
  const [algorithmOid, parameters] = children(der, algorithm);
  let key = 'other key';
  if (oidText(der, algorithmOid) === '1.2.840.113549.1.1.1') {
    const rsa = element(der, publicKey.start + 1);
    const modulus = children(der, rsa)[0];
    const leadingZero = der[modulus.start] === 0 ? 1 : 0;
    key = `RSA ${(modulus.end - modulus.start - leadingZero) * 8}`;
  } else if (oidText(der, algorithmOid) === '1.2.840.10045.2.1') {
    key = `EC ${CURVES[oidText(der, parameters)] ?? ''}`.trim();
  }
  const usage = [];
  const extensions = fields.find((field) => field.tag === 0xa3);
  for (const extension of extensions ? children(der, children(der, extensions)[0]) : []) {
    const parts = children(der, extension);
    if (oidText(der, parts[0]) !== '2.5.29.15') continue;
    const bits = element(der, parts[parts.length - 1].start);
    const first = der[bits.start + 1] ?? 0;
    if (first & 0xc0) usage.push('Signature');
    if (first & 0x30) usage.push('Encryption');
  }
  return { key, usage };
}

// "20261213105021+0000" -> Date
function componentDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})/.exec(text);
  return m ? new Date(Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6])) : null;
}

const dateText = (date) => (date ? date.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' }) : '—');

// "C=ZZ\r\nO=...\r\nCN=..." -> {CN: ..., O: ...}
function nameParts(text) {
  const parts = {};
  for (const line of text.split(/\r?\n/)) {
    const at = line.indexOf('=');
    if (at > 0 && !(line.slice(0, at) in parts)) parts[line.slice(0, at)] = line.slice(at + 1);
  }
  return parts;
}

async function describe(pem) {
  const subject = nameParts((await kv.capiCertGetSubject({ strCert: pem, iFlags: 0 })).value);
  const from = componentDate((await kv.capiCertGetNotBefore({ strCert: pem, iFlags: 0 })).value);
  const until = componentDate((await kv.capiCertGetNotAfter({ strCert: pem, iFlags: 0 })).value);
  const now = new Date();
  const status = from && now < from ? 'not yet valid' : until && now > until ? 'expired' : 'valid';
  return { pem, holder: subject.CN ?? '(no name)', organisation: [subject.OU, subject.O].filter(Boolean).join(', '),
           ...keyFacts(pem), from, until, status };
}

// The driver, and the slot of the token holding certificates (the first one with an
// encryption certificate when found automatically).
async function openCard() {
  await kv.setPKCS11Driver({ bPath: $('driver').value.trim() });
  const chosen = $('slot').value;
  const slots = chosen === 'auto' ? [0, 1, 2, 3] : [Number(chosen)];
  for (const slot of slots) {
    try {
      await kv.setReaderSlot({ iFlags: 0, slot });
      if (chosen !== 'auto') return slot;
      const found = await kv.enumCertsToString({ iFlags: 16 });
      if (found.value.includes('BEGIN CERTIFICATE')) return slot;
    } catch (error) {
      if (chosen !== 'auto' || slot === slots[slots.length - 1]) throw error;
    }
  }
  throw new Error('No token with certificates was found. Insert your card, or choose its slot under Card settings.');
}

function renderCertificates() {
  const rows = $('cert-rows');
  rows.replaceChildren();
  if (certificates.length === 0) {
    rows.innerHTML = '<tr class="placeholder"><td colspan="5">The card holds no certificates.</td></tr>';
  }
  for (const cert of certificates) {
    const row = rows.insertRow();
    row.className = 'cert';
    const holder = row.insertCell();
    holder.innerHTML = '<div class="holder-name"></div><div class="holder-org"></div>';
    holder.firstChild.textContent = cert.holder;
    holder.lastChild.textContent = cert.organisation;
    const type = row.insertCell();
    type.innerHTML = '<div class="type-line"></div>';
    for (const text of [...cert.usage, cert.key]) {
      const badge = document.createElement('span');
      badge.className = 'badge badge-plain';
      badge.textContent = text;
      type.firstChild.append(badge);
    }
    row.insertCell().textContent = dateText(cert.from);
    row.insertCell().textContent = dateText(cert.until);
    const status = document.createElement('span');
    status.className = `badge ${cert.status === 'valid' ? 'badge-ok' : 'badge-bad'}`;
    status.textContent = cert.status === 'valid' ? 'Valid' : cert.status === 'expired' ? 'Expired' : 'Not yet valid';
    row.insertCell().append(status);
  }
  const recipients = certificates.filter((cert) => cert.usage.includes('Encryption'));
  $('recipient').replaceChildren(...(recipients.length ? recipients : certificates).map((cert) => {
    const option = document.createElement('option');
    option.value = String(certificates.indexOf(cert));
    option.textContent = `${cert.holder} — ${[...cert.usage, cert.key].join(', ')}`;
    return option;
  }));
}

async function readCertificates() {
  $('token-line').textContent = 'Reading your card…';
  const slot = await openCard();
  const pems = (await kv.enumCertsToString({ iFlags: 0 })).value.match(PEM) ?? [];
  certificates = [];
  for (const pem of pems) certificates.push(await describe(pem));
  renderCertificates();
  $('token-line').textContent = `${certificates.length} certificate${certificates.length === 1 ? '' : 's'} in slot ${slot} ` +
    `(driver ${$('driver').value.trim()})`;
  $('certificates-card').dataset.count = String(certificates.length);
}

// ---------------------------------------------------------------------------------------
// Signing a text (PKCS#7); the PIN is asked by the service's window.

async function signText() {
  clearError('sign-status');
  $('sign-result').hidden = true;
  if (certificates.length === 0) await readCertificates();
  const text = $('sign-text').value;
  setBadge('sign-status', 'wait', 'Enter your PIN in the PIN window…');
  const signature = (await kv.signData({ sOptPIN: '', sData: text, signcodepage: 'UTF8', iFlags: 0 })).value;
  setBadge('sign-status', 'wait', 'Verifying…');
  const verdict = await verify({ kind: 'pkcs7', signature, data: text });
  $('sign-signature').textContent = signature;
  showVerdict('sign', verdict);
  $('sign-result').hidden = false;
  setBadge('sign-status', verdict.verified ? 'ok' : 'bad', verdict.verified ? 'Signed and verified' : 'Not verified');
}

// ---------------------------------------------------------------------------------------
// XML: an enveloped signature over the whole document. The signature method must fit the
// signing key (RSA or EC), which the card session tells once it is open.

const SIGNATURE_METHODS = { RSA: 'http://www.w3.org/2001/04/xmldsig-more#rsa-sha256',
                            EC: 'http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256' };

function xmlTemplate(method) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<Invoice number="INV-2024-0117" date="2024-11-05">
  <Supplier>Northwind Office Supply</Supplier>
  <Line item="Paper A4, 80 g" quantity="40" price="4.20"/>
  <Line item="Toner cartridge" quantity="2" price="61.50"/>
  <Total currency="EUR">291.00</Total>
  <Signature xmlns="http://www.w3.org/2000/09/xmldsig#" Id="sig"><SignedInfo>` +
    `<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>` +
    `<SignatureMethod Algorithm="${method}"/>` +
    `<Reference URI=""><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>` +
    `</Transforms><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue/></Reference>` +
    `</SignedInfo><SignatureValue/><KeyInfo/></Signature>
</Invoice>
`;
}

const withMethod = (xml, method) => xml.replace(/(<SignatureMethod Algorithm=")[^"]*(")/, `$1${method}$2`);
const keyKind = (pem) => (keyFacts(pem).key.startsWith('EC') ? 'EC' : 'RSA');
let prepared = null; // {digest (base64 document with digests), method}

function step(number, state, text) {
  $('xml-steps').hidden = false;
  $(`xml-step${number}`).className = `step ${state}`;
  $(`xml-step${number}-text`).textContent = text;
}

async function showXmlVerdict(signed) {
  setBadge('xml-status', 'wait', 'Verifying…');
  const verdict = await verify({ kind: 'xml', signature: signed });
  $('xml-signed').textContent = signed;
  showVerdict('xml', verdict);
  $('xml-result').hidden = false;
  setBadge('xml-status', verdict.verified ? 'ok' : 'bad', verdict.verified ? 'Signed and verified' : 'Not verified');
}

// Opens the card session (the PIN window), and answers the signature method of its key.
async function openSigningSession() {
  if (certificates.length === 0) await readCertificates();
  setBadge('xml-status', 'wait', 'Enter your PIN in the PIN window…');
  await kv.signInit({ sOptPIN: '', lFlags: 0 });
  return SIGNATURE_METHODS[keyKind((await kv.getCachedCert()).value)];
}

async function closeSigningSession() {
  try { await kv.signFinal({ lFlags: 0 }); } catch { /* the session is gone anyway */ }
}

async function signXmlOneStep() {
  clearError('xml-status');
  $('xml-result').hidden = true;
  $('xml-steps').hidden = true;
  try {
    const method = await openSigningSession();
    setBadge('xml-status', 'wait', 'Signing…');
    const signed = (await kv.xmlSignTemplateUpdate({ bstrXML: withMethod($('xml-text').value, method),
                                                     bstrSignId: 'sig', iFlags: 0 })).value;
    await showXmlVerdict(signed);
  } finally {
    await closeSigningSession();
  }
}

// Step 1 needs no card: the digests of the document go into its template.
async function prepareXml(method = prepared?.method ?? SIGNATURE_METHODS.RSA) {
  clearError('xml-status');
  $('xml-result').hidden = true;
  const digest = (await kv.xmlCalcTemplateDigest({ bstrXML: withMethod($('xml-text').value, method),
                                                   bstrSignId: 'sig' })).value;
  prepared = { digest, method };
  step(1, 'done', `Digest computed without the card (${digest.replace(/\s/g, '').length} characters prepared)`);
  step(2, '', 'Waiting: sign the prepared document with the card');
  allow('xml-finish', true);
  setBadge('xml-status', 'idle', 'Prepared');
}

async function finishXml() {
  clearError('xml-status');
  try {
    const method = await openSigningSession();
    if (method !== prepared.method) await prepareXml(method); // the key wants the other method
    setBadge('xml-status', 'wait', 'Signing…');
    const signed = (await kv.xmlSignTemplateDigestUpdate({ bstrXML: prepared.digest, bstrSignId: 'sig',
                                                           iFlags: 0 })).value;
    step(2, 'done', 'Signed with the card');
    allow('xml-finish', false);
    await showXmlVerdict(signed);
  } catch (error) {
    step(2, 'failed', 'Signing failed');
    throw error;
  } finally {
    await closeSigningSession();
  }
}

// ---------------------------------------------------------------------------------------
// Encryption to a certificate, decryption with the card (the PIN window asks).

let cipher = '';

async function encrypt() {
  clearError('crypt-status');
  if (certificates.length === 0) await readCertificates();
  const recipient = certificates[Number($('recipient').value)];
  if (!recipient) throw new Error('Choose a recipient certificate.');
  cipher = (await kv.encryptByCert({ strCert: recipient.pem, strData: $('crypt-text').value, iFlags: 0 })).value;
  $('cipher').textContent = cipher;
  $('clear-box').hidden = true;
  $('crypt-result').hidden = false;
  allow('decrypt', true);
  setBadge('crypt-status', 'ok', 'Encrypted');
}

async function decrypt() {
  clearError('crypt-status');
  setBadge('crypt-status', 'wait', 'Enter your PIN in the PIN window…');
  const clear = (await kv.decrypt({ strCipher: cipher, iFlags: 0, iKeyUsage: 0 })).value;
  const same = clear === $('crypt-text').value;
  $('clear-box').hidden = false;
  $('clear-box').className = `verdict ${same ? 'ok' : 'bad'}`;
  $('clear-mark').textContent = same ? '✓' : '!';
  $('clear-title').textContent = same ? 'Decrypted by the card: the message is intact' : 'Decrypted, but the text differs';
  $('clear-text').textContent = clear;
  setBadge('crypt-status', same ? 'ok' : 'bad', same ? 'Decrypted' : 'Differs');
}

async function changePin() {
  clearError('pin-status');
  if (certificates.length === 0) await readCertificates();
  setBadge('pin-status', 'wait', 'Use the PIN window…');
  await kv.changePIN({ OldPIN: '', NewPIN: '', iFlags: 0 });
  setBadge('pin-status', 'ok', 'PIN changed');
  $('pin-line').textContent = `The PIN was changed at ${new Date().toLocaleTimeString()}. Use the new one from now on.`;
}

// ---------------------------------------------------------------------------------------

let serviceText = 'Service connected';

async function connect() {
  try {
    const { value } = await kv.echo();
    serviceText = value?.serverVersion ? `Service ${value.serverVersion} connected` : 'Service connected';
    setBadge('service-state', 'ok', serviceText);
    return true;
  } catch (error) {
    setBadge('service-state', 'bad', 'Service not reachable');
    $('service-state').title = explain(error);
    $('token-line').textContent = explain(error);
    return false;
  }
}

async function start() {
  $('service-url').textContent = `https://localhost:${port ?? kv.ports[0]}/`;
  $('service-address').textContent = `localhost:${port ?? kv.ports[0]}`;
  if (query.get('log') === 'open') $('log-box').open = true;
  $('xml-text').value = xmlTemplate(SIGNATURE_METHODS.RSA);
  $('refresh').onclick = () => action('service-state', 'Reading card…', async () => {
    await readCertificates();
    setBadge('service-state', 'ok', serviceText);
  });
  $('sign').onclick = () => action('sign-status', 'Signing…', signText);
  $('xml-one').onclick = () => action('xml-status', 'Signing…', signXmlOneStep);
  $('xml-prepare').onclick = () => action('xml-status', 'Preparing…', () => prepareXml());
  $('xml-finish').onclick = () => action('xml-status', 'Signing…', finishXml);
  $('xml-text').oninput = () => { prepared = null; allow('xml-finish', false); $('xml-steps').hidden = true; };
  $('encrypt').onclick = () => action('crypt-status', 'Encrypting…', encrypt);
  $('decrypt').onclick = () => action('crypt-status', 'Decrypting…', decrypt);
  $('change-pin').onclick = () => action('pin-status', 'Changing…', changePin);

  if (!(await connect())) return;
  await action('service-state', 'Reading card…', async () => {
    await readCertificates();
    setBadge('service-state', 'ok', serviceText);
  });
  // Automatic runs, for trying the page out and for its end-to-end test: the named
  // actions run one after another as if their buttons were pressed.
  const runs = { sign: ['sign-status', signText], xml: ['xml-status', signXmlOneStep],
                 xml2: ['xml-status', async () => { await prepareXml(); await finishXml(); }],
                 crypt: ['crypt-status', async () => { await encrypt(); await decrypt(); }],
                 pin: ['pin-status', changePin] };
  const chosen = (query.get('autorun') ?? '').split(',').filter((name) => name in runs);
  if (chosen.length) {
    $('autorun-note').hidden = false;
    $('autorun-note').textContent = `Automatic run: ${chosen.join(', ')} as soon as the page has loaded.`;
    for (const name of chosen) await action(runs[name][0], 'Working…', runs[name][1]);
  }
  document.body.dataset.ready = 'true';
}

start();
