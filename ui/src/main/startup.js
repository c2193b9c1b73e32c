// The start-up of the main page behind its splash: the environment and the edition, the program's
// two events, the technician's sign-in, and the opening of the edition's screen.
import { failureText, raceDeadline } from '../remote-view.js';
import { setFeedback } from './feedback.js';
import { landFocus } from './focus-landing.js';
import { showSignIn } from './sign-in.js';

const ENVIRONMENT_WAIT_MS = 10000;
const EDITIONS = ['technician', 'client'];
// A keyboard user who signed in starts at the dashboard's first control.
const DASHBOARD = { key: null, places: ['#main'] };

function splashElements(doc) {
  return {
    screen: doc.getElementById('startup-screen'),
    status: doc.getElementById('startup-status'),
    error: doc.getElementById('startup-error'),
    retry: doc.getElementById('startup-retry'),
  };
}

export function showSplash(doc, status, error = '') {
  const splash = splashElements(doc);
  if (!splash.screen) return;
  splash.screen.hidden = false;
  splash.status.textContent = status;
  splash.error.textContent = error;
  splash.screen.classList.toggle('has-error', error !== '');
  splash.screen.setAttribute('aria-busy', String(error === ''));
  splash.retry.hidden = error === '';
}

export function hideSplash(doc) {
  const screen = doc.getElementById('startup-screen');
  if (screen) screen.hidden = true;
}

function showStartupFailure(page, failure) {
  showSplash(page.doc, 'Não foi possível iniciar.', failureText(failure));
  page.doc.getElementById('startup-retry')?.focus();
}

async function subscribeEvents(page) {
  const { state } = page;
  if (state.eventsSubscribed) return;
  state.eventsSubscribed = true;
  const handlers = {
    'kivo-close-blocked': (message) => {
      page.chrome.closeBlocked();
      setFeedback(page, 'error', typeof message?.payload === 'string' ? message.payload : String(message?.payload ?? ''), {
        command: 'end_session',
        args: {},
      });
    },
    'kivo-resident-hidden': () => {
      page.chrome.closeBlocked();
      state.feedback = null;
      page.refresh();
    },
  };
  for (const [event, handler] of Object.entries(handlers)) {
    try {
      const unlisten = await page.listen(event, handler);
      if (state.unloading) unlisten();
      else page.subscriptions.push(unlisten);
    } catch {
      // Without the event the page still works; the close simply shows no message.
    }
  }
}

// Step 5: opens the edition's screen (also after a successful sign-in; `keyboard`: the sign-in
// was sent from the keyboard, whose focus left with the sign-in page).
async function openEditionScreen(page, { keyboard = false } = {}) {
  const { doc, state } = page;
  const root = doc.documentElement;
  if (root.classList.contains('login-mode')) {
    root.classList.remove('login-mode');
    try {
      await page.call('set_login_mode', { enabled: false });
    } catch {
      // The program keeps the window's size; the screen still opens.
    }
  }
  showSplash(doc, 'Abrindo o Vimbo…');
  state.opened = true;
  page.buildShell();
  hideSplash(doc);
  const focus = keyboard ? DASHBOARD : null;
  landFocus(doc, focus);
  if (state.desktop) {
    page.features.updates.check({ userAsked: false });
    await Promise.allSettled([page.queryServerStatus(), page.features.usb.refresh({}), page.pollSession()]);
    // A session found meanwhile may have drawn another screen.
    if (state.opened) landFocus(doc, focus);
  }
}

// Opens the edition's screen after the sign-in; a failure shows the splash's error state.
export async function openScreen(page, options = {}) {
  try {
    await openEditionScreen(page, options);
  } catch (failure) {
    showStartupFailure(page, failure);
  }
}

export async function runStartup(page) {
  const { doc, state } = page;
  if (state.startupRunning || state.opened) return;
  state.startupRunning = true;
  try {
    showSplash(doc, 'Preparando sua estação…');
    if (state.desktop) {
      const environment = await raceDeadline(
        page.call('get_environment', {}),
        ENVIRONMENT_WAIT_MS,
        new Error('A inicialização demorou mais que o esperado.'),
      );
      if (!environment || !EDITIONS.includes(environment.role)) {
        throw new Error('Não foi possível identificar este aplicativo.');
      }
      state.edition = environment.role;
      state.environment = environment;
      await subscribeEvents(page);
      if (state.edition === 'technician') {
        const auth = await page.call('auth_status', {});
        if (auth?.status !== 'active') {
          hideSplash(doc);
          showSignIn(page, auth, '');
          return;
        }
        state.authStatus = auth;
      }
    }
    await openEditionScreen(page);
  } catch (failure) {
    showStartupFailure(page, failure);
  } finally {
    state.startupRunning = false;
  }
}
