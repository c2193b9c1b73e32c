// Builds the pages into a folder of exactly the ten assets the program embeds:
//   node build.mjs [--outdir <folder>]      (default: dist/ beside this file)
// Scripts are bundled from src/ (the shared module stays a separate file that the other two
// import), style sheets are minified, HTML documents and images are copied unchanged.
import { copyFile, mkdir, readdir, rm } from 'node:fs/promises';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const uiDir = dirname(fileURLToPath(import.meta.url));

const { build } = await import('esbuild').catch(() => {
  console.error('build.mjs: esbuild is not installed; run scripts/setup (npm ci in ui/)');
  process.exit(1);
});
const { values } = parseArgs({ options: { outdir: { type: 'string' } } });
const outDir = resolve(values.outdir ?? join(uiDir, 'dist'));

const SHARED_MODULE = 'assets/remote-view-CSzN-kO2.js';

const scripts = [
  { entry: 'src/remote-view.js', out: SHARED_MODULE },
  { entry: 'src/main.js', out: 'assets/main-Bz8JrFTc.js' },
  { entry: 'src/remote.js', out: 'assets/remote-UgRcrtFR.js' },
];
const styleSheets = [
  { entry: 'styles/main.css', out: 'assets/main-D3y1SAzS.css' },
  { entry: 'styles/remote.css', out: 'assets/remote-Cd6NRyTw.css' },
];
const copies = [
  { from: 'index.html', out: 'index.html' },
  { from: 'remote.html', out: 'remote.html' },
  { from: 'public/connection-hero.webp', out: 'connection-hero.webp' },
  { from: 'public/connection-background.webp', out: 'connection-background.webp' },
  { from: 'public/vimbo-mark.svg', out: 'vimbo-mark.svg' },
];

// Every import of the shared module from another script becomes an import of its built file,
// which sits beside the importer in assets/.
const sharedModuleExternal = {
  name: 'shared-module-external',
  setup(pluginBuild) {
    pluginBuild.onResolve({ filter: /(^|\/)remote-view\.js$/ }, (args) =>
      args.kind === 'entry-point' ? undefined : { path: './' + SHARED_MODULE.split('/').pop(), external: true });
  },
};

// WebKitGTK of the target systems and the Chromium of the page tests.
const target = ['es2020', 'chrome100', 'safari15'];

await rm(outDir, { recursive: true, force: true });
await mkdir(join(outDir, 'assets'), { recursive: true });

const common = { absWorkingDir: uiDir, bundle: true, target, minify: true, charset: 'utf8', logLevel: 'warning' };
for (const script of scripts) {
  await build({
    ...common,
    entryPoints: [script.entry],
    outfile: join(outDir, script.out),
    format: 'esm',
    legalComments: 'none',
    plugins: [sharedModuleExternal],
  });
}
// Style sheets name the images by their served paths; those stay as they are.
const servedImages = copies.filter((file) => !file.out.endsWith('.html')).map((file) => `/${file.out}`);
for (const sheet of styleSheets) {
  await build({ ...common, entryPoints: [sheet.entry], outfile: join(outDir, sheet.out), external: servedImages });
}
for (const file of copies) {
  await copyFile(join(uiDir, file.from), join(outDir, file.out));
}

// The program embeds exactly these files; anything else in the folder is a build fault.
const expected = [...scripts, ...styleSheets, ...copies].map((item) => item.out).sort();
const produced = (await readdir(outDir, { recursive: true, withFileTypes: true }))
  .filter((entry) => entry.isFile())
  .map((entry) => relative(outDir, join(entry.parentPath ?? entry.path, entry.name)))
  .sort();
if (JSON.stringify(produced) !== JSON.stringify(expected)) {
  console.error(`build.mjs: ${outDir} holds ${produced.join(', ')}; expected ${expected.join(', ')}`);
  process.exit(1);
}
