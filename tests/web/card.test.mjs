// The page client with the real adapter, component and SoftHSM token through the running
// service, the fixture's private pcscd serving the reader check: signatures with an
// encrypted PIN that openssl verifies, the card errors a page shows, and a service that
// restarted under a page that had set its card up.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { KoraVeltra, KoraVeltraError } from '../../web/koraveltra.js';
import {
  Service, ServiceHome, VirtualPcscd, makeTokens, opensslVerifiedContent, pageOrigin, recordingFetch,
  skipForMissingTool,
} from './support/service.mjs';

const tokens = makeTokens();
const pcscd = tokens ? new VirtualPcscd() : null;
const pcscdState = pcscd ? pcscd.start() : 'missing';
const skip = skipForMissingTool(!tokens ? 'SoftHSM (softhsm2) is not installed'
  : pcscdState === 'missing' ? 'pcscd, vsmartcard-vpcd, vsmartcard-vpicc or python3-pycryptodome missing' : false);

// The soft token's driver by its bare name and the slot of the main token (the one
// holding the decryption certificate, listed with flag 16).
async function useMainToken(client) {
  await client.setPKCS11Driver({ driver: 'libsofthsm2.so' });
  for (let slot = 0; slot < 4; ++slot) {
    await client.setReaderSlot({ slot });
    const listed = await client.enumCertsToString({ flags: 16 }).catch(() => null);
    if (listed?.value.includes('BEGIN CERTIFICATE')) return;
  }
  assert.fail('no slot holds the main token');
}

describe('card calls through the service', { skip }, () => {
  let home;
  let service;
  before(async () => {
    home = new ServiceHome({ SOFTHSM2_CONF: tokens.config, KORAVELTRA_PKCS11_DIR: '/usr/lib/softhsm' });
    service = await Service.start(home);
  });
  after(async () => {
    await service?.stop();
    home?.remove();
    pcscd?.stop();
    tokens?.remove();
  });

  test('signatures with an encrypted PIN verify against the test PKI', async () => {
    const requests = [];
    const client = new KoraVeltra({ ports: service.ports, origin: pageOrigin, fetch: recordingFetch(requests) });
    await useMainToken(client);

    const asked = await client.signData({ data: 'signed through the page client', pin: tokens.userPin,
      encryptPin: true });
    assert.equal(asked.lastError, 0);
    assert.equal(opensslVerifiedContent(asked.value, tokens.pki('root.pem')), 'signed through the page client');

    const everyPin = new KoraVeltra({ ports: service.ports, origin: pageOrigin, encryptPin: true,
      fetch: recordingFetch(requests) });
    await useMainToken(everyPin);
    const signed = await everyPin.signData({ sData: 'encrypted by default', sOptPIN: tokens.userPin });
    assert.equal(opensslVerifiedContent(signed.value, tokens.pki('root.pem')), 'encrypted by default');

    const sent = requests.filter((r) => r.FunctionName === 'GPKI_SignData');
    assert.equal(sent.length, 2);
    for (const request of sent) {
      assert.equal(request.sOptPIN_VeltraEncryptFlag, 'true');
      assert.match(request.sOptPIN, /^[0-9a-f]{32}$/, 'the PIN travels as AES ciphertext only');
      assert.ok(request.Veltra_share_secret.length >= 32);
    }
    assert.notEqual(sent[0].Veltra_share_secret, sent[1].Veltra_share_secret, 'a fresh secret per request');
    assert.equal(home.logText().includes(sent[0].Veltra_share_secret), false);
  });

  test('card errors a page can show', async (t) => {
    const cases = [
      { what: 'wrong PIN', setUp: useMainToken,
        call: (c) => c.signData({ data: 'x', pin: '999999', encryptPin: true }), code: 'wrong-pin', status: 9039 },
      { what: 'no token in the chosen slot',
        setUp: async (c) => { await c.setPKCS11Driver({ driver: 'libsofthsm2.so' }); await c.setReaderSlot({ slot: 7 }); },
        call: (c) => c.signData({ data: 'x', pin: tokens.userPin }), code: 'card-missing', status: 9112 },
      { what: 'driver that does not load', setUp: async () => {},
        call: (c) => c.setPKCS11Driver({ driver: 'libnothing-here.so' }), code: 'driver-missing', status: 9110 },
    ];
    for (const { what, setUp, call, code, status } of cases) {
      await t.test(what, async () => {
        const client = new KoraVeltra({ ports: service.ports, origin: pageOrigin });
        await setUp(client);
        await assert.rejects(call(client), (error) => {
          assert.ok(error instanceof KoraVeltraError, String(error));
          assert.equal(error.code, code);
          assert.equal(error.status, status);
          assert.equal(error.result.lastError, status);
          assert.equal(error.result.value?.includes?.('MII') ?? false, false, 'no signature came back');
          return true;
        });
      });
    }
  });

  test('a page that set its card up signs again after the service restarted', async (t) => {
    const cases = [
      { what: 'signing first', first: null,
        resent: ['GPKI_SignData', 'get_lastError', 'GPKI_SetPKCS11Driver', 'get_lastError', 'GPKI_SetReaderSlot',
          'get_lastError', 'GPKI_SignData', 'get_lastError'] },
      { what: 'echoing first', first: (c) => c.echo(),
        resent: ['get_lastError', 'GPKI_SetPKCS11Driver', 'get_lastError', 'GPKI_SetReaderSlot', 'get_lastError',
          'VeltraEcho', 'GPKI_SignData', 'get_lastError'] },
    ];
    for (const { what, first, resent } of cases) {
      await t.test(what, async () => {
        const requests = [];
        const client = new KoraVeltra({ ports: service.ports, origin: pageOrigin, fetch: recordingFetch(requests) });
        await useMainToken(client);
        await client.signData({ data: 'before', pin: tokens.userPin });

        await service.stop();
        service = await Service.start(home, service.ports);
        const sentBefore = requests.length;
        await first?.(client);
        const signed = await client.signData({ data: 'after the restart', pin: tokens.userPin, encryptPin: true });
        assert.equal(opensslVerifiedContent(signed.value, tokens.pki('root.pem')), 'after the restart');
        // (A request the old service's closed connection swallowed is sent again: one name.)
        const sent = requests.slice(sentBefore).map((r) => r.FunctionName).filter((name, i, all) => name !== all[i - 1]);
        assert.deepEqual(sent, resent, 'the card set-up is made again on the new session, before the signature');
      });
    }
  });
});
