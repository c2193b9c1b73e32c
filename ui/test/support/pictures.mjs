// Pictures of the main page's screens to be looked at: saved as <name>-<theme>-<w>x<h>.png in the
// folder KIVO_UI_SCREENSHOTS names, else in a "pages" folder beside the other test pictures.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS } from './harness.mjs';

export const PICTURES = process.env.KIVO_UI_SCREENSHOTS ?? join(RESULTS, 'pages');

// The window sizes the editions use: the technician's, the customer's and the viewer's.
export const TECHNICIAN_WINDOWS = [{ width: 1100, height: 760 }, { width: 900, height: 620 }];
export const CUSTOMER_WINDOWS = [{ width: 680, height: 520 }, { width: 680, height: 660 }];
export const THEMES = ['light', 'dark'];

export async function savePicture(page, name, theme) {
  await page.evaluate(() => document.fonts.ready);
  const { width, height } = page.viewportSize();
  await mkdir(PICTURES, { recursive: true });
  await page.screenshot({ path: join(PICTURES, `${name}-${theme}-${width}x${height}.png`) });
}
