// A loopback HTTP server that answers like the program's asset scheme: the same path fallbacks,
// the same content types, and for HTML documents the content security policy header with a
// fresh style nonce that also replaces the documents' nonce placeholder.
import { randomBytes } from 'node:crypto';
import { readFile, readdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, extname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The built pages: the build's folder when the test runner names one, else the default output.
export const DIST_DIR = resolve(process.env.KIVO_UI_DIST ?? join(uiDir, 'dist'));

// Test pages that drive the built modules on their own, served beside the assets under
// FIXTURE_PREFIX with the same policy (they are never part of the program).
export const FIXTURES_DIR = join(uiDir, 'test', 'fixtures');
export const FIXTURE_PREFIX = '/__fixtures__/';

export const STYLE_NONCE_PLACEHOLDER = '__KIVO_STYLE_NONCE__';

// The program's policy, directive by directive, in the order the program sends them.
const POLICY = [
  ['default-src', ["'self'"]],
  ['script-src', ["'self'"]],
  ['style-src', ["'self'", "'unsafe-inline'"]],
  ['img-src', ["'self'", 'data:', 'blob:']],
  ['font-src', ["'self'"]],
  ['connect-src', ['ipc:', 'kivo://ipc']],
  ['object-src', ["'none'"]],
  ['base-uri', ["'none'"]],
  ['frame-src', ["'none'"]],
  ['form-action', ["'none'"]],
];

export function contentSecurityPolicy(styleNonce) {
  return POLICY.map(([name, sources]) =>
    [name, ...sources, ...(name === 'style-src' ? [`'nonce-${styleNonce}'`] : [])].join(' '),
  ).join('; ');
}

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
};

// The asset key a request path names, before the fallbacks.
export function assetKey(requestPath) {
  let path = requestPath.endsWith('/') ? requestPath.slice(0, -1) : requestPath;
  try {
    path = decodeURIComponent(path);
  } catch {
    // A broken escape stays as it was; the fallbacks still lead to the main page.
  }
  return path === '' ? 'index.html' : path.replace(/^\//, '');
}

export function resolveAsset(assets, requestPath) {
  const key = assetKey(requestPath);
  return [key, `${key}.html`, `${key}/index.html`].find((candidate) => assets.has(candidate)) ?? 'index.html';
}

function freshNonce() {
  return randomBytes(8).readBigUInt64BE().toString(10);
}

async function loadAssets(distDir, { requireIndex = true } = {}) {
  const assets = new Map();
  const entries = await readdir(distDir, { recursive: true, withFileTypes: true });
  for (const entry of entries.filter((item) => item.isFile())) {
    const file = join(entry.parentPath ?? entry.path, entry.name);
    assets.set(relative(distDir, file), await readFile(file));
  }
  if (requireIndex && !assets.has('index.html')) throw new Error(`no built pages in ${distDir}; run node build.mjs`);
  return assets;
}

// Starts the server on a free loopback port; resolves with { url, close() }.
export async function startAssetServer(distDir = DIST_DIR) {
  const assets = await loadAssets(distDir);
  const fixtures = await loadAssets(FIXTURES_DIR, { requireIndex: false });
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    const fixture = path.startsWith(FIXTURE_PREFIX) ? path.slice(FIXTURE_PREFIX.length) : null;
    if (fixture !== null && !fixtures.has(fixture)) {
      response.writeHead(404);
      response.end();
      return;
    }
    const name = fixture ?? resolveAsset(assets, path);
    const headers = { 'Content-Type': CONTENT_TYPES[extname(name)] ?? 'application/octet-stream' };
    let body = fixture === null ? assets.get(name) : fixtures.get(name);
    if (name.endsWith('.html')) {
      const nonce = freshNonce();
      body = Buffer.from(body.toString('utf8').replaceAll(STYLE_NONCE_PLACEHOLDER, nonce), 'utf8');
      headers['Content-Security-Policy'] = contentSecurityPolicy(nonce);
    }
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolveListen) => server.listen(0, '127.0.0.1', resolveListen));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolveClose) => server.close(resolveClose)),
  };
}
