import assert from 'node:assert/strict';
import { test } from 'node:test';
import { escapeHtml } from '../../src/shared/escape-html.js';

test('escapeHtml turns the five markup characters into entities and keeps everything else', () => {
  const cases = [
    ['', ''],
    ['Técnico Ação', 'Técnico Ação'],
    ['a & b', 'a &amp; b'],
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ["d'Ávila", 'd&#39;Ávila'],
    ['&amp;', '&amp;amp;'],
  ];
  for (const [input, expected] of cases) assert.equal(escapeHtml(input), expected, input);
});

test('escapeHtml writes non-text values as their text, and nothing for null or undefined', () => {
  assert.equal(escapeHtml(42), '42');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(undefined), '');
});
