import assert from 'node:assert/strict';
import { test } from 'node:test';
import { platformName } from '../../src/main/settings-rules.js';

test('the system row shows the system\'s own name for the program\'s word, and an unknown word as it came', () => {
  const cases = [
    ['windows', 'Windows'], ['Windows', 'Windows'], ['linux', 'Linux'], ['macos', 'macOS'],
    ['freebsd', 'freebsd'], ['', ''], [null, ''], [undefined, ''], [7, ''],
  ];
  for (const [word, shown] of cases) assert.equal(platformName(word), shown, String(word));
});
