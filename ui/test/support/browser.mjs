// Starts the system's Chromium for the page tests: headless, with no network services of its own.
// Playwright gives every launch a new, empty profile folder (--user-data-dir).
import { chromium } from 'playwright-core';

export const CHROMIUM_PATH = process.env.KIVO_CHROMIUM ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
}
