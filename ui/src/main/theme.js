// The colour theme: chosen at load from the stored choice or the system's preference, set on the
// root element's data-theme, and flipped by the theme switch `theme-toggle`.
import { chooseTheme, themeSwitchView } from './shell-rules.js';
import { icon } from './icons.js';

export const THEME_KEY = 'kivo-theme';

function storage(win) {
  try {
    return win.localStorage;
  } catch {
    return null;
  }
}

export function loadTheme(win) {
  let stored = null;
  try {
    stored = storage(win)?.getItem(THEME_KEY) ?? null;
  } catch {
    // An unreadable storage leaves the system's preference.
  }
  const prefersDark = win.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;
  return chooseTheme(stored, prefersDark);
}

export function applyTheme(page) {
  const { doc, theme } = page;
  doc.documentElement.dataset.theme = theme;
  const toggle = doc.getElementById('theme-toggle');
  if (!toggle) return;
  if (!toggle.querySelector('.theme-thumb')) {
    toggle.innerHTML = `${icon('sun', 'theme-sun')}${icon('moon', 'theme-moon')}<span class="theme-thumb"></span>`;
  }
  const view = themeSwitchView(theme);
  toggle.setAttribute('aria-pressed', String(view.pressed));
  toggle.setAttribute('aria-label', view.label);
  toggle.title = view.title;
}

// Binds the switch of the screen built last and shows the current theme on it.
export function bindThemeSwitch(page) {
  const toggle = page.doc.getElementById('theme-toggle');
  if (toggle && !toggle.dataset.bound) {
    toggle.dataset.bound = 'true';
    toggle.addEventListener('click', () => {
      page.theme = page.theme === 'dark' ? 'light' : 'dark';
      try {
        storage(page.win)?.setItem(THEME_KEY, page.theme);
      } catch {
        // The choice still holds for this page.
      }
      applyTheme(page);
    });
  }
  applyTheme(page);
}
