// KoraVeltra page client: one async method per card-component method, talking to the
// local signing service on https://localhost. No dependencies, no build step; runs in
// current browsers and in Node 18 or later (global fetch and WebCrypto).
//
//   import { KoraVeltra } from './koraveltra.js';
//   const kv = new KoraVeltra();
//   await kv.setPKCS11Driver({ driver: 'libsofthsm2.so' });
//   const { value: signature } = await kv.signData({ data: 'text', pin });
//
// The protocol: a form POST whose field "Parameter" holds the base64 text of a flat JSON
// request; every value of the JSON answer is base64. The first request opens a session
// whose id comes back as "SessionID"; later requests carry it as "SessionId".

export const CARD_ADAPTER = '4F9019A8009B4B2899BF1B758D2157EB';
export const DEFAULT_PORTS = Object.freeze([56469, 56569, 56669]);

// ---------------------------------------------------------------------------------------
// The component's methods: wire name, result kind, parameters as "name:kind" (T text,
// N integer). The same table as the component's own member table.

const COMPONENT_METHODS = [
  ['get_lastError', 'integer', ''],
  ['GPKI_EnumCerts', 'list', 'iFlags:N'],
  ['CAPICertGetSerialNumber', 'text', 'strCert:T iFlags:N'],
  ['CAPICertGetIssuer', 'text', 'strCert:T iFlags:N'],
  ['CAPICertGetSubject', 'text', 'strCert:T iFlags:N'],
  ['GPKI_GetTailOfCitizenID', 'text', 'strCert:T iFlags:N'],
  ['GPKI_GetCertType', 'integer', 'strCert:T iFlags:N'],
  ['GPKI_GetOrganizationID', 'text', 'strCert:T iFlags:N'],
  ['GPKI_GetCardHolderRank', 'text', 'strCert:T iFlags:N'],
  ['GPKI_GetCertTypeOID', 'text', 'strCert:T iFlags:N'],
  ['GPKI_GetEntityOID', 'text', 'cert:T iFlags:N'],
  ['CAPICertGetPublicKey', 'text', 'strCert:T iFlags:N'],
  ['CAPICertGetNotBefore', 'text', 'strCert:T iFlags:N'],
  ['CAPICertGetNotAfter', 'text', 'strCert:T iFlags:N'],
  ['CAPICertGetVersion', 'text', 'strCert:T iFlags:N'],
  ['GPKI_EncryptByCert', 'text', 'strCert:T strData:T iFlags:N'],
  ['GPKI_Decrypt', 'text', 'strCipher:T iFlags:N iKeyUsage:N'],
  ['GPKI_Decrypt2File', 'integer', 'strCipher:T strOutFilePath:T iFlags:N iKeyUsage:N'],
  ['GPKI_XMLSignTemplate', 'text', 'bstrPIN:T bstrXML:T bstrSignId:T iFlags:N'],
  ['GPKI_SetReaderSlot', 'integer', 'iFlags:N slot:N'],
  ['GPKI_EnumCertsToString', 'text', 'iFlags:N'],
  ['GPKI_Base64Encode', 'text', 'srcData:T codePage:T'],
  ['GPKI_Base64Decode', 'text', 'base64String:T outCodePage:T'],
  ['GPKI_DecryptEx', 'text', 'sOptPIN:T strCipher:T iFlags:N iKeyUsage:N'],
  ['GPKI_SignDataInit', 'integer', 'sOptPIN:T lFlags:N'],
  ['GPKI_SignDataFinal', 'integer', 'lFlags:N'],
  ['GPKI_XMLSignTemplateFile', 'text', 'bstrPIN:T bstrXMLFilePath:T bstrSignId:T iFlags:N'],
  ['GPKI_XMLCalcTemplateDigest', 'text', 'bstrXML:T bstrSignId:T'],
  ['GPKI_XMLCalcTemplateFileDigest', 'text', 'bstrXMLFilePath:T bstrSignId:T'],
  ['GPKI_XMLSignTemplateDigest', 'text', 'bstrPIN:T bstrXML:T bstrSignId:T iFlags:N'],
  ['GPKI_ReadFile', 'text', 'strFilepath:T flags:N'],
  ['GPKI_XMLSignTemplateFileUpdate', 'text', 'bstrXMLFilePath:T bstrSignId:T iFlags:N'],
  ['GPKI_SignInit', 'integer', 'sOptPIN:T lFlags:N'],
  ['GPKI_SignFinal', 'integer', 'lFlags:N'],
  ['GPKI_XMLSignTemplateDigestUpdate', 'text', 'bstrXML:T bstrSignId:T iFlags:N'],
  ['GPKI_SetPKCS11Driver', 'integer', 'bPath:T'],
  ['SetXMLReferenceDirs', 'none', 'bstrMultiRefDir:T'],
  ['GPKI_GetSerialNumber', 'text', ''],
  ['GPKI_RSADecrypt', 'text', 'strCipher:T strPinCode:T iFlags:N'],
  ['GPKI_RSAEncryptByCert', 'text', 'strCert:T strData:T iFlags:N'],
  ['GPKI_XMLSignTemplateUpdate', 'text', 'bstrXML:T bstrSignId:T iFlags:N'],
  ['GPKI_XMLSignTemplateFile2File', 'integer',
    'bstrPIN:T bstrInXMLFilePath:T bstrOutXMLFilePath:T bstrSignId:T iFlags:N'],
  ['GPKI_XMLSignTemplateDigest2File', 'integer', 'bstrPIN:T bstrXML:T bstrOutXMLFilePath:T bstrSignId:T iFlags:N'],
  ['GPKI_GetAttributeCert', 'text', 'strReader:T strPIN:T iFlags:N'],
  ['SetCodePage', 'none', 'codePage:N'],
  ['GPKI_GetSlotCount', 'integer', ''],
  ['GPKI_VerifyPIN', 'integer', 'bPIN:T iFlags:N'],
  ['GPKI_GetErrorPINCount', 'integer', ''],
  ['GetVersion', 'text', 'flag:N'],
  ['GPKI_SignData', 'text', 'sOptPIN:T sData:T signcodepage:T iFlags:N'],
  ['GPKI_SignDataUpdate', 'text', 'sData:T signcodepage:T iFlags:N iHashFlag:N'],
  ['GPKI_PureSign', 'text', 'sOptPIN:T sData:T signcodepage:T iFlags:N iHashFlag:N'],
  ['CryptCertGetSignatureAlgorithm', 'text', 'strCert:T iFlags:N'],
  ['CryptSignatureGetAlgorithm', 'text', 'strSignature:T iFlags:N index:N'],
  ['GPKI_SignInitLogin', 'integer', 'sOptPIN:T lFlags:N'],
  ['GPKI_DetectCard', 'integer', 'iFlags:N'],
  ['GPKI_GetCachedCert', 'text', ''],
  ['GPKI_CertGetSubjectDirectoryAttrs', 'text', 'strCert:T strOID:T iFlags:N'],
  ['CryptCertGetExtension', 'text', 'strCert:T iFlags:N'],
  ['DetectReplug', 'integer', 'iFlags:N iReplugTime:N'],
  ['GPKI_ChangePIN', 'integer', 'OldPIN:T NewPIN:T iFlags:N'],
  ['VerifyURL', 'integer', 'OutURL:T iFlags:N'],
];

// Friendly names a caller may use instead of the wire parameter names.
export const PARAMETER_ALIASES = Object.freeze({
  sOptPIN: 'pin', bstrPIN: 'pin', strPIN: 'pin', bPIN: 'pin', strPinCode: 'pin',
  OldPIN: 'oldPin', NewPIN: 'newPin',
  sData: 'data', strData: 'data', srcData: 'data', base64String: 'base64',
  iFlags: 'flags', lFlags: 'flags', flags: 'flags', flag: 'flags',
  strCert: 'cert', cert: 'cert',
  strCipher: 'cipher', strSignature: 'signature',
  bstrXML: 'xml', bstrSignId: 'signId',
  bstrXMLFilePath: 'path', bstrInXMLFilePath: 'path', strFilepath: 'path',
  strOutFilePath: 'outPath', bstrOutXMLFilePath: 'outPath',
  bPath: 'driver', slot: 'slot',
  signcodepage: 'codePage', codePage: 'codePage', outCodePage: 'codePage',
  iKeyUsage: 'keyUsage', iHashFlag: 'hashFlag', index: 'index',
  strReader: 'reader', strOID: 'oid', bstrMultiRefDir: 'dirs',
  iReplugTime: 'replugTime', OutURL: 'url',
});

// Parameters that carry a PIN: sent in the service's encrypted framing when asked to (the
// key travels in the same request, so this adds nothing to TLS; kept for compatibility).
const PIN_PARAMETERS = new Set(['sOptPIN', 'bstrPIN', 'strPIN', 'bPIN', 'strPinCode', 'OldPIN', 'NewPIN']);

// Text parameters with a default when the caller leaves them out.
const TEXT_DEFAULTS = Object.freeze({ signcodepage: 'UTF8', codePage: 'UTF8', outCodePage: 'UTF8' });

// Calls whose effect a session keeps, replayed in their order on a session the service
// opened anew (after it restarted).
const SESSION_SETTINGS = new Set(['GPKI_SetPKCS11Driver', 'GPKI_SetReaderSlot', 'SetCodePage', 'SetXMLReferenceDirs']);

// Options every method takes besides its parameters, and the request keys they become.
const CALL_OPTIONS = Object.freeze({
  hideResult: 'hide_result', // the service logs the result as stars
  raiseWindows: 'topuidetect', // keep the service's windows (PIN dialog) on top
  raiseAllWindows: 'topuialldetect',
});

/** The JavaScript name of a component method: without "GPKI_", lowerCamelCase. */
export function methodNameOf(wireName) {
  if (wireName === 'get_lastError') return 'getLastError';
  const name = wireName.replace(/^GPKI_/, '');
  const run = /^[A-Z]+/.exec(name)[0];
  // "XMLSign" -> "xmlSign", "CAPICert" -> "capiCert", "SignData" -> "signData".
  const lowered = run.length > 1 && /[a-z]/.test(name[run.length] ?? '') ? run.length - 1 : run.length;
  return name.slice(0, lowered).toLowerCase() + name.slice(lowered);
}

/** The method table: JavaScript name -> {wireName, result, params: [{name, kind, alias}]}. */
export const METHODS = Object.freeze(Object.fromEntries(COMPONENT_METHODS.map(([wireName, result, params]) => {
  const list = params.split(' ').filter(Boolean).map((spec) => {
    const [name, kind] = spec.split(':');
    return Object.freeze({ name, kind: kind === 'N' ? 'integer' : 'text', alias: PARAMETER_ALIASES[name] });
  });
  return [methodNameOf(wireName), Object.freeze({ wireName, result, params: Object.freeze(list) })];
})));

// ---------------------------------------------------------------------------------------
// Errors a page can show a person.

/** Result codes of the service (61xxx) and of the component (5xxx, 9xxx). */
export const CODES = Object.freeze({
  adapterUnknown: 61009, noUsableOrigin: 61012, valueStoreFull: 61019, serviceTooOld: 61203,
  adapterTooOld: 61204, adapterNotLoadable: 61902, hostNotLoopback: 61904, componentInitFailed: 61905,
  noAdapterEntryPoint: 61906, originNotAllowed: 61908, missingValue: 61005, missingParameter: 61016,
  componentFailed: 61011, fail: 61001,
  noCertificate: 5010, wrongVerificationCode: 5038, cancelled: 5070, replugTimeOut: 5073,
  smartCardServiceStopped: 5074, noCardReader: 5902, urlNotAllowed: 5907, badPin: 5909,
  pinIncorrect: 9039, pinLocked: 9043, tokenNotPresent: 9056, tokenNotRecognized: 9057, userNotLoggedIn: 9063,
  driverNotLoadable: 9110, noDriverLoaded: 9111, slotOutOfRange: 9112,
});

const REMEDY_START = 'Start the signing service (KoraVeltraMonitor starts and keeps it), then try again.';
const REMEDY_OTHER_USER = 'If another user of this computer runs it, your own cannot start until they quit it ' +
  '(or log out); then start yours.';
const REMEDY_TRUST = 'Make the browser trust the service\'s local authority: run "KoraVeltra --install-cert", ' +
  'then restart the browser.';

// Stable error codes: what happened and what to tell the person.
export const ERRORS = Object.freeze({
  'service-not-running': 'The signing service is not running on this computer. ' + REMEDY_START,
  'certificate-not-trusted': 'The signing service runs, but its certificate is not trusted. ' + REMEDY_TRUST,
  'service-unreachable': 'The page cannot reach the signing service: either it is not running, or the browser ' +
    'does not trust its certificate, or the signing service on this machine belongs to another user (it serves its ' +
    'own user only, and one user at a time can run it). ' + REMEDY_START + ' If it runs: ' + REMEDY_TRUST + ' ' +
    REMEDY_OTHER_USER,
  'service-of-other-user': 'The signing service on this machine belongs to another user: it closed the ' +
    'connection without an answer, as it serves its own user only. ' + REMEDY_OTHER_USER,
  'local-network-access-denied': 'The browser blocks this page from reaching services on this computer. Allow ' +
    'it for this site in the browser\'s site settings ("Local network access" in Chromium and Chrome, "Device apps ' +
    'and services" in Firefox), then reload the page.',
  'connection-dropped': 'The signing service closed the connection without an answer. It may have restarted; ' +
    'try again. If it keeps happening, run "KoraVeltra --doctor".',
  'service-timeout': 'The signing service did not answer in time. Try again; if it keeps happening, run ' +
    '"KoraVeltra --doctor".',
  'bad-answer': 'The signing service gave an answer this page cannot read. Update the service or the page.',
  'origin-not-allowed': 'This site is not allowed to use the card. Open the page from an allowed address ' +
    '(https), or ask the administrator to add this site to the allowed domains of the signing service.',
  'origin-missing': 'The browser did not say which page is asking; reload the page and try again.',
  'host-not-loopback': 'The request did not address the service as localhost; use https://localhost.',
  'adapter-unavailable': 'The card component of the signing service is missing or damaged; reinstall the service.',
  'version-too-old': 'The signing service installed is older than this page needs; update it.',
  'value-store-full': 'The signing service holds too many stored values; try again later.',
  'bad-request': 'The page sent a request the service cannot use (a parameter is missing or wrong).',
  'bad-argument': 'The page called the client with a wrong argument.',
  'pin-cancelled': 'The PIN entry was cancelled. Try again and enter the PIN to go on.',
  'wrong-pin': 'The PIN is wrong. Check it and try again; the card locks after too many wrong tries.',
  'pin-locked': 'The card\'s PIN is locked after too many wrong tries. Ask your card issuer to unlock it.',
  'bad-pin': 'The PIN is empty or does not follow the PIN rules (or the two new PINs differ).',
  'not-logged-in': 'The card session is not logged in (or another page logged in meanwhile); ' +
    'sign again with the PIN.',
  'card-missing': 'No card was found. Insert the card (or plug in the token) and try again.',
  'card-not-recognized': 'The card (or token) in the reader is not one this service can use. Insert your ' +
    'signing card and try again.',
  'reader-missing': 'No card reader is attached. Connect the reader, insert the card and try again.',
  'smart-card-service-stopped': 'The smart-card service (pcscd) of this computer is not running. Ask the ' +
    'administrator to start it (sudo systemctl enable --now pcscd.socket).',
  'no-certificate': 'The card holds no certificate usable for this. Check that the right card is inserted.',
  'driver-missing': 'The card driver is not set or cannot be loaded. Check the card software installation.',
  'replug-timeout': 'The card was not inserted in time. Try again.',
  'wrong-verification-code': 'The verification code typed differs from the one shown. Try again.',
  'xml-reference-missing': 'A file the XML document refers to was not found.',
  'service-error': 'The signing service reported an error (code in the message). Try again; if it keeps ' +
    'happening, give the code to your support.',
});

// Result code -> error code. A row may hold only for some methods.
const CODE_TABLE = [
  [CODES.originNotAllowed, 'origin-not-allowed'],
  [CODES.urlNotAllowed, 'origin-not-allowed'],
  [CODES.noUsableOrigin, 'origin-missing'],
  [CODES.hostNotLoopback, 'host-not-loopback'],
  [CODES.adapterUnknown, 'adapter-unavailable'],
  [CODES.adapterNotLoadable, 'adapter-unavailable'],
  [CODES.noAdapterEntryPoint, 'adapter-unavailable'],
  [CODES.componentInitFailed, 'adapter-unavailable'],
  [CODES.serviceTooOld, 'version-too-old'],
  [CODES.adapterTooOld, 'version-too-old'],
  [CODES.valueStoreFull, 'value-store-full'],
  [CODES.missingValue, 'bad-request'],
  [CODES.missingParameter, 'bad-request'],
  [CODES.cancelled, 'pin-cancelled'],
  [CODES.pinIncorrect, 'wrong-pin'],
  [CODES.pinLocked, 'pin-locked'],
  [CODES.badPin, 'bad-pin'],
  [CODES.userNotLoggedIn, 'not-logged-in'],
  [CODES.tokenNotPresent, 'card-missing'],
  [CODES.slotOutOfRange, 'card-missing'],
  [CODES.tokenNotRecognized, 'card-not-recognized'],
  [CODES.noCardReader, 'xml-reference-missing', (wireName) => /XML/i.test(wireName)],
  [CODES.noCardReader, 'reader-missing'],
  [CODES.smartCardServiceStopped, 'smart-card-service-stopped'],
  [CODES.noCertificate, 'no-certificate'],
  [CODES.noDriverLoaded, 'driver-missing'],
  [CODES.driverNotLoadable, 'driver-missing'],
  [CODES.replugTimeOut, 'replug-timeout'],
  [CODES.wrongVerificationCode, 'wrong-verification-code'],
];

/** The error code of a result code, for a call of the given wire function. */
export function errorCodeOf(status, wireName = '') {
  for (const [code, errorCode, holds] of CODE_TABLE)
    if (code === status && (!holds || holds(wireName))) return errorCode;
  return 'service-error';
}

export class KoraVeltraError extends Error {
  /**
   * @param {string} code    stable code, a key of ERRORS
   * @param {object} [details] status (the system's numeric code), functionName, result, cause
   */
  constructor(code, { status = null, functionName = null, result = null, cause, detail } = {}) {
    let message = ERRORS[code] ?? ERRORS['service-error'];
    if (status !== null) message += ` (code ${status}${functionName ? ` in ${functionName}` : ''})`;
    if (detail) message += ` ${detail}`;
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'KoraVeltraError';
    this.code = code;
    this.status = status;
    this.functionName = functionName;
    this.result = result;
  }
}

// ---------------------------------------------------------------------------------------
// Encoding.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function base64ToText(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return decoder.decode(bytes);
}

const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

export const PARAMETER_IV = 'KV-Param-IV-0001';

function webCrypto() {
  const crypto = globalThis.crypto;
  if (!crypto?.subtle || !crypto.getRandomValues)
    throw new KoraVeltraError('bad-argument', { detail: 'Encrypting the PIN needs WebCrypto (a secure context).' });
  return crypto;
}

/** A fresh shared secret: 64 characters of base64 from 48 random bytes. */
export function newSharedSecret() {
  return bytesToBase64(webCrypto().getRandomValues(new Uint8Array(48)));
}

/**
 * A value as the service decrypts it: hex of AES-256-CBC (PKCS#7) under the first 32
 * bytes of the shared secret's text, IV "KV-Param-IV-0001", of the value's UTF-8 and one
 * zero byte.
 */
export async function encryptValue(value, sharedSecret) {
  const key = encoder.encode(sharedSecret).slice(0, 32);
  if (key.length < 32) throw new KoraVeltraError('bad-argument', { detail: 'The shared secret is shorter than 32 bytes.' });
  const text = encoder.encode(String(value));
  const plain = new Uint8Array(text.length + 1);
  plain.set(text);
  const subtle = webCrypto().subtle;
  const aesKey = await subtle.importKey('raw', key, { name: 'AES-CBC' }, false, ['encrypt']);
  const cipher = await subtle.encrypt({ name: 'AES-CBC', iv: encoder.encode(PARAMETER_IV) }, aesKey, plain);
  plain.fill(0);
  return toHex(new Uint8Array(cipher));
}

// ---------------------------------------------------------------------------------------
// Transport failures.

const TLS_FAILURES = new Set([
  'SELF_SIGNED_CERT_IN_CHAIN', 'DEPTH_ZERO_SELF_SIGNED_CERT', 'UNABLE_TO_VERIFY_LEAF_SIGNATURE',
  'UNABLE_TO_GET_ISSUER_CERT_LOCALLY', 'UNABLE_TO_GET_ISSUER_CERT', 'CERT_HAS_EXPIRED', 'CERT_NOT_YET_VALID',
  'CERT_UNTRUSTED', 'CERT_REJECTED', 'CERT_SIGNATURE_FAILURE', 'ERR_TLS_CERT_ALTNAME_INVALID',
  'ERR_SSL_WRONG_VERSION_NUMBER',
]);
const REFUSED = new Set(['ECONNREFUSED', 'EADDRNOTAVAIL', 'ENETUNREACH', 'EHOSTUNREACH']);

// A request that fails without a reason after this long was waited on by the browser and
// given up (Firefox stops waiting for an answer after 300 s, network.http.response.timeout),
// while the service may still show its PIN window: an unreachable service, a refused
// certificate or a blocked request fail at once.
const BROWSER_GAVE_UP_MS = 60_000;

// The system error code behind a failed fetch, where the runtime tells it (Node does
// through error.cause; browsers tell nothing).
function causeCodeOf(error) {
  let cause = error?.cause;
  for (let depth = 0; cause && depth < 4; ++depth) {
    if (typeof cause.code === 'string') return cause.code;
    if (Array.isArray(cause.errors) && cause.errors.length) {
      const codes = cause.errors.map((inner) => inner?.code).filter(Boolean);
      return codes.find((code) => !REFUSED.has(code)) ?? codes[0];
    }
    cause = cause.cause;
  }
  return undefined;
}

// What a failed fetch means: 'refused' (nothing listens), 'tls', 'dropped', 'aborted' or
// 'unknown' (a browser's bare "Failed to fetch").
function classifyFailure(error) {
  if (error?.name === 'AbortError' || error?.name === 'TimeoutError') return 'aborted';
  const code = causeCodeOf(error);
  if (!code) return 'unknown';
  if (REFUSED.has(code)) return 'refused';
  if (TLS_FAILURES.has(code) || /CERT|SSL|TLS/.test(code)) return 'tls';
  return 'dropped';
}

// Node only: whether the service at the port closes a connection before the TLS
// handshake, as the service of another user of the machine does (browsers cannot tell).
// Only the handshake is tried: nothing is sent and the certificate does not matter.
async function closesBeforeHandshake(host, port) {
  if (!globalThis.process?.versions?.node) return false;
  let tls;
  try {
    tls = await import('node:tls');
  } catch {
    return false;
  }
  return new Promise((resolve) => {
    const options = { host, port, rejectUnauthorized: false };
    if (!/^[\d.]+$|:/.test(host)) options.servername = host;
    const socket = tls.connect(options);
    const done = (answer) => {
      socket.destroy();
      resolve(answer);
    };
    socket.setTimeout(5000, () => done(false));
    socket.once('secureConnect', () => done(false));
    socket.once('error', (error) => done(error?.code === 'ECONNRESET' ||
      /before secure TLS connection/.test(String(error?.message))));
    socket.once('close', () => done(true));
  });
}

/**
 * The browser's permission for pages to reach loop-back services: 'granted', 'prompt',
 * 'denied', or 'unsupported' where the browser has no such permission (and in Node).
 */
export async function localNetworkAccessState() {
  const permissions = globalThis.navigator?.permissions;
  if (!permissions?.query) return 'unsupported';
  for (const name of ['loopback-network', 'local-network-access', 'local-network']) {
    try {
      const status = await permissions.query({ name });
      if (status?.state) return status.state;
    } catch {
      // This browser does not know the name; try the next.
    }
  }
  return 'unsupported';
}

// ---------------------------------------------------------------------------------------
// The client.

const isServiceCode = (text) => /^61\d{3}$/.test(text);

function typedValue(kind, text) {
  switch (kind) {
    case 'integer': return text === '' ? null : Number(text);
    case 'list': return text.split(';').filter(Boolean);
    case 'none': return null;
    default: return text;
  }
}

export class KoraVeltra {
  /**
   * @param {object} [options]
   * @param {number} [options.port]          one port to use
   * @param {number[]} [options.ports]       ports tried in turn (default 56469, 56569, 56669)
   * @param {string} [options.host]          'localhost' (default) or '127.0.0.1'
   * @param {string} [options.adapter]       PathID of the adapter (default the card component's)
   * @param {string} [options.origin]        Origin header to send (Node only; browsers send their own)
   * @param {boolean} [options.encryptPin]   send every PIN in the service's encrypted framing, which
   *                                         protects nothing beyond TLS (default false)
   * @param {boolean} [options.checkLastError] ask the component's lastError after each call
   *                                         and throw when it is not 0 (default true)
   * @param {string} [options.minServerVersion] lowest service version the page accepts
   * @param {number} [options.timeoutMs]     give up a request after this long (default none)
   * @param {Function} [options.fetch]       the fetch to use (default globalThis.fetch)
   */
  constructor(options = {}) {
    const ports = options.port !== undefined ? [options.port] : (options.ports ?? DEFAULT_PORTS);
    if (!Array.isArray(ports) || ports.length === 0 || !ports.every((p) => Number.isInteger(Number(p)) && Number(p) > 0))
      throw new KoraVeltraError('bad-argument', { detail: 'Give the service port(s) as positive integers.' });
    this.ports = ports.map(Number);
    this.host = options.host ?? 'localhost';
    this.adapter = options.adapter ?? CARD_ADAPTER;
    this.origin = options.origin ?? null;
    this.encryptPin = Boolean(options.encryptPin);
    this.checkLastError = options.checkLastError ?? true;
    this.minServerVersion = options.minServerVersion ?? '1.0.0.0';
    this.timeoutMs = options.timeoutMs ?? null;
    this.fetch = options.fetch ?? ((...args) => globalThis.fetch(...args));
    this.sessionId = '';
    this.port = null; // the port that answered last
    this.settings = new Map(); // wire name -> the maker of its request members, in the order last made
    this.queue = Promise.resolve();
  }

  // One call at a time per client, so that one session serves them in order.
  serialised(task) {
    const run = this.queue.then(task, task);
    this.queue = run.catch(() => {});
    return run;
  }

  /** Low-level: sends FunctionName and the members as they are; answers {result, value, lastError, raw}. */
  call(functionName, members = {}) {
    return this.serialised(async () => {
      const texts = Object.fromEntries(Object.entries(members ?? {}).filter(([, value]) => value !== undefined)
        .map(([key, value]) => [key, String(value)]));
      const raw = await this.exchange(String(functionName), () => texts);
      return { result: raw.result ?? '', value: raw.result ?? '', lastError: null, raw };
    });
  }

  /** VeltraEcho: opens the session; value {serverVersion, libVersion, installerVersion}. */
  echo() {
    return this.serialised(async () => {
      // An echo answers alike on a new session and an old one: a page that echoes after
      // the service restarted learns of it first, so that its card set-up is not lost.
      if (this.sessionId && this.settings.size) await this.checkSession();
      const raw = await this.exchange('VeltraEcho', () => ({}));
      return {
        result: raw.result ?? '',
        value: { serverVersion: raw.ServerVersion ?? null, libVersion: raw.LibVersion ?? null,
          installerVersion: raw.InstallerVersion ?? null },
        lastError: null,
        raw,
      };
    });
  }

  /**
   * Stores a value in the service for other pages: {channel, value, domainList, timeout}
   * (domainList like "example.org;*.example.org", timeout in minutes, 0 = none).
   */
  setValue({ channel, value, domainList = '', timeout = 0 } = {}) {
    if (channel === undefined || value === undefined)
      return Promise.reject(new KoraVeltraError('bad-argument', { detail: 'setValue needs a channel and a value.' }));
    return this.serialised(async () => {
      await this.ensureSession();
      const raw = await this.exchange('setVeltraValue', () => ({
        channel: String(channel), value: String(value), domain_list: String(domainList), timeout: String(timeout) }));
      return { result: raw.result ?? '', value: null, lastError: null, raw };
    });
  }

  /** Reads a stored value: value is the text, or null when none (or an empty text) is there for this page. */
  getValue({ channel } = {}) {
    if (channel === undefined)
      return Promise.reject(new KoraVeltraError('bad-argument', { detail: 'getValue needs a channel.' }));
    return this.serialised(async () => {
      await this.ensureSession();
      const raw = await this.exchange('getVeltraValue', () => ({ channel: String(channel) }), { allowFail: true });
      const result = raw.result ?? '';
      const missing = result === '' || result === String(CODES.fail);
      return { result, value: missing ? null : result, lastError: null, raw };
    });
  }

  /** Releases the session (the service unloads its adapter copy); the next call opens a new one. */
  close() {
    return this.serialised(async () => {
      const raw = this.sessionId ? await this.exchange('VeltraForceRelease', () => ({})) : {};
      this.sessionId = '';
      this.settings.clear();
      return { result: raw.result ?? '', value: null, lastError: null, raw };
    });
  }

  release() { return this.close(); }

  /** The browser's loop-back permission state (see localNetworkAccessState). */
  localNetworkAccess() { return localNetworkAccessState(); }

  // The stored-value functions need a session: without one the service hands them to
  // the adapter. A page without a session opens one; one with a session checks that the
  // service still holds it.
  async ensureSession() {
    if (!this.sessionId) await this.exchange('VeltraEcho', () => ({}));
    else await this.checkSession();
  }

  // Asks the component's lastError: an answer that carries ServerVersion comes from a
  // session the service opened just now under the page's id (it restarted), which gets
  // the card set-up again.
  async checkSession() {
    const raw = await this.exchange('get_lastError', () => ({}));
    if (raw.ServerVersion !== undefined) await this.replaySettings();
  }

  async readLastError() {
    const raw = await this.exchange('get_lastError', () => ({}));
    const lastError = Number(raw.result ?? 'NaN');
    if (!Number.isInteger(lastError))
      throw new KoraVeltraError('bad-answer', { functionName: 'get_lastError', result: raw.result ?? null });
    return lastError;
  }

  // Request members for a component method from the caller's argument object.
  async componentMembers(method, args) {
    const known = new Map();
    for (const param of method.params) {
      known.set(param.name, param);
      if (param.alias) known.set(param.alias, param);
    }
    const values = {};
    const extras = {};
    let encrypt = this.encryptPin;
    for (const [key, value] of Object.entries(args ?? {})) {
      if (value === undefined) continue;
      if (key === 'encryptPin') encrypt = Boolean(value);
      else if (key in CALL_OPTIONS) extras[CALL_OPTIONS[key]] = value ? 'true' : 'false';
      else if (known.has(key)) {
        const param = known.get(key);
        if (param.name in values)
          throw new KoraVeltraError('bad-argument', { functionName: method.wireName,
            detail: `Two arguments name the parameter "${param.name}".` });
        values[param.name] = value;
      } else {
        throw new KoraVeltraError('bad-argument', { functionName: method.wireName,
          detail: `${methodNameOf(method.wireName)} has no parameter "${key}".` });
      }
    }
    const members = {};
    let secret = null;
    for (const param of method.params) {
      let value = values[param.name];
      if (param.kind === 'integer') {
        if (value === undefined || value === null || value === '') value = 0;
        const number = Number(value);
        if (!Number.isInteger(number) || number < -0x80000000 || number > 0xffffffff)
          throw new KoraVeltraError('bad-argument', { functionName: method.wireName,
            detail: `"${param.name}" must be an integer.` });
        members[param.name] = String(number | 0); // flags above 0x7FFFFFFF as the 32-bit value the component reads
        continue;
      }
      if (value === undefined || value === null) value = TEXT_DEFAULTS[param.name];
      if (value === undefined) continue;
      if (encrypt && PIN_PARAMETERS.has(param.name) && value !== '') {
        secret ??= newSharedSecret();
        members[param.name] = await encryptValue(value, secret);
        members[`${param.name}_VeltraEncryptFlag`] = 'true';
      } else {
        members[param.name] = String(value);
      }
    }
    if (secret) members.Veltra_share_secret = secret;
    return { ...extras, ...members };
  }

  // A component method: the call, the check for a session opened anew, the lastError.
  invoke(method, args) {
    return this.serialised(async () => {
      const given = { ...args }; // as the page gave it, also when a setting is made again later
      const build = () => this.componentMembers(method, given);
      await build(); // argument errors before anything is sent
      const wireName = method.wireName;
      const isLastError = wireName === 'get_lastError';
      const isSetting = SESSION_SETTINGS.has(wireName);
      const hadSession = Boolean(this.sessionId);
      let raw = await this.exchange(wireName, build);
      let lastError = null;
      // A service that restarted opens a new session under the page's id, without the
      // settings the old one held: they are set again, and the call is repeated when it
      // failed without them (a setting always, so that it stays the last one made).
      if (hadSession && raw.ServerVersion !== undefined && this.settings.size && !isLastError) {
        if (!isSetting) lastError = await this.readLastError();
        await this.replaySettings(wireName);
        if (isSetting || lastError !== 0) {
          raw = await this.exchange(wireName, build);
          lastError = null;
        }
      }
      const result = raw.result ?? '';
      if (isLastError) lastError = Number(result);
      else if (lastError === null && this.checkLastError) lastError = await this.readLastError();
      const shaped = { result, value: typedValue(method.result, result), lastError, raw };
      if (lastError) {
        throw new KoraVeltraError(errorCodeOf(lastError, wireName), { status: lastError, functionName: wireName,
          result: shaped });
      }
      if (isSetting) {
        this.settings.delete(wireName);
        this.settings.set(wireName, build);
      }
      return shaped;
    });
  }

  // The recorded settings in their order (but the one being made now), on the new session.
  async replaySettings(except = null) {
    for (const [wireName, build] of this.settings) {
      if (wireName === except) continue;
      await this.exchange(wireName, build);
      const lastError = await this.readLastError();
      if (lastError) {
        throw new KoraVeltraError(errorCodeOf(lastError, wireName), { status: lastError, functionName: wireName,
          detail: 'Setting the card up again after the service restarted failed.' });
      }
    }
  }

  // One request and its decoded answer, reaching the service once more when the
  // connection dropped (a service that restarted). `build` makes the request members
  // anew for each attempt (a fresh secret for an encrypted PIN).
  async exchange(functionName, build, { allowFail = false } = {}) {
    let raw;
    try {
      raw = await this.post(functionName, await build());
    } catch (error) {
      if (!(error instanceof KoraVeltraError) || error.code !== 'connection-dropped') throw error;
      raw = await this.post(functionName, await build());
    }
    if (raw.SessionID) this.sessionId = raw.SessionID;
    const result = raw.result ?? '';
    if (isServiceCode(result) && !(allowFail && result === String(CODES.fail))) {
      const status = Number(result);
      throw new KoraVeltraError(errorCodeOf(status, functionName), { status, functionName, result: raw });
    }
    return raw;
  }

  // POSTs one request to the first port that answers; the decoded answer.
  async post(functionName, members) {
    const request = { FunctionName: functionName, PathID: this.adapter, minServerVersion: this.minServerVersion,
      VeltraMode: 'true', ...members };
    if (this.sessionId) request.SessionId = this.sessionId;
    const body = 'Parameter=' + encodeURIComponent(bytesToBase64(encoder.encode(JSON.stringify(request))));
    const headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
    if (this.origin) headers.Origin = this.origin;

    const ports = this.port === null ? this.ports : [this.port, ...this.ports.filter((p) => p !== this.port)];
    const failures = [];
    for (const port of ports) {
      const init = { method: 'POST', headers, body, credentials: 'omit', targetAddressSpace: 'loopback' };
      if (this.timeoutMs) init.signal = AbortSignal.timeout(this.timeoutMs);
      let response;
      const sent = Date.now();
      try {
        response = await this.fetch(`https://${this.host}:${port}/`, init);
      } catch (error) {
        const kind = classifyFailure(error);
        failures.push({ kind, error });
        // The call reached the service, which is still at it: sent to another port it would
        // run twice (a second PIN window).
        if (kind === 'unknown' && Date.now() - sent >= BROWSER_GAVE_UP_MS) {
          if ((await localNetworkAccessState()) === 'denied')
            throw new KoraVeltraError('local-network-access-denied', { functionName, cause: error });
          throw new KoraVeltraError('service-timeout', { functionName, cause: error,
            detail: 'The browser stopped waiting for the answer; close any window of the service that is still ' +
              'open before trying again.' });
        }
        if (kind === 'refused' || kind === 'unknown') continue;
        if (kind === 'tls') throw new KoraVeltraError('certificate-not-trusted', { functionName, cause: error });
        if (kind === 'aborted') throw new KoraVeltraError('service-timeout', { functionName, cause: error });
        if (await closesBeforeHandshake(this.host, port))
          throw new KoraVeltraError('service-of-other-user', { functionName, cause: error });
        throw new KoraVeltraError('connection-dropped', { functionName, cause: error });
      }
      this.port = port;
      return decodeAnswer(response, functionName);
    }
    const last = failures.at(-1)?.error;
    if (failures.every((f) => f.kind === 'refused')) {
      this.port = null;
      throw new KoraVeltraError('service-not-running', { functionName, cause: last });
    }
    if ((await localNetworkAccessState()) === 'denied')
      throw new KoraVeltraError('local-network-access-denied', { functionName, cause: last });
    throw new KoraVeltraError('service-unreachable', { functionName, cause: last });
  }
}

async function decodeAnswer(response, functionName) {
  let answer;
  try {
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    answer = await response.json();
    if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) throw new Error('not an object');
  } catch (error) {
    throw new KoraVeltraError('bad-answer', { functionName, cause: error });
  }
  const raw = {};
  try {
    for (const [key, value] of Object.entries(answer)) raw[key] = base64ToText(String(value));
  } catch (error) {
    throw new KoraVeltraError('bad-answer', { functionName, cause: error });
  }
  return raw;
}

// One method per component method, from the table.
for (const [name, method] of Object.entries(METHODS)) {
  Object.defineProperty(KoraVeltra.prototype, name, {
    value: function componentMethod(args = {}) { return this.invoke(method, args); },
    writable: true,
    configurable: true,
  });
}

export default KoraVeltra;
