// The same few lines a real page uses (demo/veltra-demo.js): the flat JSON request goes
// base64-encoded in the form field "Parameter"; every value of the answer is base64.
'use strict';

const params = new URLSearchParams(location.search);
const SERVICE = `https://localhost:${params.get('port')}/`;
const TEST_ADAPTER = {
  PathID: 'TEST', LibDir: 'KoraTest', ComName: 'KoraTestAdapter', minServerVersion: '1.0.0.0',
};

const toBase64 = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const fromBase64 = (text) => new TextDecoder().decode(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
const show = (id, text) => { document.getElementById(id).textContent = text; };

async function callService(request) {
  const response = await fetch(SERVICE, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: 'Parameter=' + encodeURIComponent(toBase64(JSON.stringify(request))),
  });
  const answer = {};
  for (const [key, value] of Object.entries(await response.json())) answer[key] = fromBase64(value);
  return answer;
}

async function echoInNewSession() {
  const opened = await callService({ FunctionName: 'VeltraEcho', ...TEST_ADAPTER });
  show('open-result', opened.result);
  show('session', opened.SessionID);
  const echoed = await callService({ FunctionName: 'TestEcho', SessionId: opened.SessionID, text: params.get('text') });
  show('echo-result', echoed.result);
}

echoInNewSession()
  .catch((error) => show('error', String(error)))
  .finally(() => show('state', 'finished'));
