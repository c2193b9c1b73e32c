import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PREVIEW_SENTENCE, currentWindow, failureText, invoke, isDesktop, listen } from '../../src/remote-view.js';

test('without the host bridge every call fails with the preview sentence', async () => {
  assert.equal(isDesktop(), false);
  assert.equal(currentWindow(), null);
  await assert.rejects(invoke('get_environment'), { message: PREVIEW_SENTENCE });
  await assert.rejects(listen('kivo-close-blocked', () => {}), { message: PREVIEW_SENTENCE });
});

test('failureText shows an error by its message and anything else as text', () => {
  assert.equal(failureText(new Error('Falhou.')), 'Falhou.');
  assert.equal(failureText('A sessão expirou.'), 'A sessão expirou.');
  assert.equal(failureText(undefined), 'undefined');
});
