// The page side of the service's protocol: a flat JSON request, base64-encoded in the
// form field "Parameter"; every value of the JSON answer is base64 text.
'use strict';

const params = new URLSearchParams(location.search);
const SERVICE = `https://localhost:${params.get('port') || 56469}/`;
const CARD_ADAPTER = '4F9019A8009B4B2899BF1B758D2157EB';
let sessionId = '';

const toBase64 = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const fromBase64 = (text) => new TextDecoder().decode(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));

async function callService(request) {
  const full = { PathID: CARD_ADAPTER, minServerVersion: '1.0.0.0', VeltraMode: 'true', ...request };
  if (sessionId) full.SessionId = sessionId;
  const response = await fetch(SERVICE, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: 'Parameter=' + encodeURIComponent(toBase64(JSON.stringify(full))),
  });
  const answer = {};
  for (const [key, value] of Object.entries(await response.json())) answer[key] = fromBase64(value);
  if (answer.SessionID) sessionId = answer.SessionID;
  return answer;
}

async function prepareCard() {
  await callService({ FunctionName: 'GPKI_SetPKCS11Driver', bPath: document.getElementById('driver').value });
  await callService({ FunctionName: 'GPKI_SetReaderSlot', iFlags: '0', slot: document.getElementById('slot').value });
}

function show(what) {
  document.getElementById('answer').textContent =
    typeof what === 'string' ? what : JSON.stringify(what, null, 2);
}

async function run(action) {
  try {
    show('Working...');
    show(await action());
  } catch (error) {
    show(`The service did not answer (${error}). Is it running, and does the browser trust its ` +
         'local authority (KoraVeltra --install-cert)?');
  }
}

document.getElementById('service').textContent = SERVICE;
document.getElementById('echo').onclick = () => run(() => callService({ FunctionName: 'VeltraEcho' }));
document.getElementById('certs').onclick = () => run(async () => {
  await prepareCard();
  return callService({ FunctionName: 'GPKI_EnumCertsToString', iFlags: '0' });
});
document.getElementById('sign').onclick = () => run(async () => {
  await prepareCard();
  const pin = document.getElementById('pin');
  const answer = await callService({
    FunctionName: 'GPKI_SignData', sOptPIN: pin.value, sData: document.getElementById('data').value,
    signcodepage: 'UTF8', iFlags: '0', hide_result: 'false',
  });
  pin.value = '';
  return answer;
});
