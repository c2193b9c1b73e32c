// Draws the two dashboard pictures from their SVG sources into WebP files under public/.
// Run by hand after changing a drawing (node art/render-images.mjs); the WebP files are committed.
import { readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../test/support/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const pictures = [
  { source: 'connection-hero.svg', target: 'connection-hero.webp', quality: 0.86 },
  { source: 'connection-background.svg', target: 'connection-background.webp', quality: 0.8 },
];

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  for (const picture of pictures) {
    const svg = await readFile(join(here, picture.source), 'utf8');
    const dataUrl = await page.evaluate(async ({ svg, quality }) => {
      const image = new Image();
      image.src = 'data:image/svg+xml;base64,' + btoa(svg);
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      canvas.getContext('2d').drawImage(image, 0, 0);
      return canvas.toDataURL('image/webp', quality);
    }, { svg, quality: picture.quality });
    if (!dataUrl.startsWith('data:image/webp;base64,')) throw new Error('the browser cannot write WebP');
    const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
    await writeFile(join(here, '..', 'public', picture.target), bytes);
    console.log(`${picture.target}: ${bytes.length} bytes`);
  }
} finally {
  await browser.close();
}
