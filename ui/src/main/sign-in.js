// The technician's sign-in page, the sign-out and the periodic re-check of the sign-in.
import { failureText } from '../remote-view.js';
import { escapeHtml } from '../shared/escape-html.js';
import { setDisabled } from '../shared/held-focus.js';
import { setFeedback } from './feedback.js';
import { keyboardOrigin } from './focus-landing.js';
import { icon, productMark, wordmark } from './icons.js';
import { idleUsbStatus } from './page-state.js';
import { stopRemoteDesktop } from './session-flow.js';
import { themeToggleMarkup, windowButtonsMarkup } from './shell.js';
import { isValidEmail, recheckDue, signInMessage, usesSavedPassword } from './sign-in-rules.js';
import { bindThemeSwitch } from './theme.js';
import { DRAG_REGION_ATTRIBUTE } from './window-chrome.js';

export const EMAIL_KEY = 'vimbo-email';
const SIGN_OUT_QUESTION = 'Sair da conta encerra o atendimento atual. Continuar?';

function storedEmail(win) {
  try {
    return win.localStorage.getItem(EMAIL_KEY) ?? '';
  } catch {
    return '';
  }
}

function storeEmail(win, email) {
  try {
    win.localStorage.setItem(EMAIL_KEY, email);
  } catch {
    // The e-mail is only a convenience for the next sign-in.
  }
}

function signInMarkup(page, prefill) {
  const version = page.state.environment?.version ?? '';
  return (
    '<div class="auth-shell">' +
    '<section class="auth-card" aria-labelledby="auth-title">' +
    '<div class="auth-chrome">' +
    `<div class="window-drag-region auth-drag" ${DRAG_REGION_ATTRIBUTE}></div>` +
    themeToggleMarkup() +
    windowButtonsMarkup('auth-controls') +
    '</div>' +
    '<form id="auth-form" class="auth-form" novalidate>' +
    `<div class="auth-logo">${productMark('auth-mark')}<span class="auth-wordmark">${wordmark()}</span>` +
    `<span class="auth-version">Técnico · v${escapeHtml(version)}</span></div>` +
    page.features.updates.signInMarkup() +
    '<h1 id="auth-title" class="auth-title">Entrar na sua conta</h1>' +
    '<p class="auth-lead">Use o e-mail e a senha da sua conta de técnico.</p>' +
    '<div class="auth-field"><label class="auth-label" for="auth-email">E-mail</label>' +
    `<span class="auth-input">${icon('mail')}<input id="auth-email" name="email" type="email" autocomplete="username" spellcheck="false" maxlength="254" required value="${escapeHtml(prefill)}"></span></div>` +
    '<div class="auth-field"><label class="auth-label" for="auth-password">Senha</label>' +
    `<span class="auth-input">${icon('lock')}<input id="auth-password" name="password" type="password" autocomplete="current-password" maxlength="256" required placeholder="Sua senha">` +
    `<button type="button" id="auth-reveal" class="auth-reveal" aria-label="Mostrar senha" aria-pressed="false">${icon('eye')}</button></span></div>` +
    '<label class="auth-remember"><input id="auth-remember" type="checkbox" class="switch-input">' +
    '<span class="switch" aria-hidden="true"></span><span>Lembrar senha neste computador</span></label>' +
    `<div id="auth-error" class="auth-error" role="alert" hidden>${icon('alert')}<span class="auth-error-text"></span></div>` +
    `<button type="submit" id="auth-submit" class="auth-submit"><span class="button-label">Entrar</span>${icon('arrow')}</button>` +
    '<div class="auth-divider"><span>Ainda não tem conta?</span></div>' +
    '<button type="button" class="secondary-button auth-signup" data-site="cadastro">Criar conta</button>' +
    `<p class="auth-note">${icon('info')}<span>Por segurança, o login é pedido de novo a cada 2 horas.</span></p>` +
    '</form>' +
    '</section>' +
    '<div id="toast" class="toast" role="status" aria-live="polite"></div>' +
    '<div id="modal-root"></div>' +
    '</div>'
  );
}

// Shows the sign-in page with an account reply (its message, when it has one to show) and an
// e-mail to prefill.
export function showSignIn(page, reply, email = '') {
  const { doc, win, state, features } = page;
  features.saved.reset();
  state.opened = false;
  doc.getElementById('modal-root')?.replaceChildren();
  const prefill = email || storedEmail(win);
  const message = signInMessage(reply);
  doc.documentElement.classList.add('login-mode');
  if (state.desktop) page.call('set_login_mode', { enabled: true }).catch(() => {});

  doc.getElementById('app').innerHTML = signInMarkup(page, prefill);
  const byId = (id) => doc.getElementById(id);
  const form = byId('auth-form');
  const emailField = byId('auth-email');
  const password = byId('auth-password');
  const reveal = byId('auth-reveal');
  const remember = byId('auth-remember');
  const submit = byId('auth-submit');
  const errorBox = byId('auth-error');
  const showError = (text) => {
    errorBox.querySelector('.auth-error-text').textContent = text;
    errorBox.hidden = text === '';
  };
  showError(message);

  bindThemeSwitch(page);
  page.chrome.bind();
  features.updates.bind(page);
  features.updates.render(page);
  features.updates.check({ userAsked: false, onlyWhenUnknown: true });

  // What the form knows beyond its fields: the e-mail the program offered its saved password
  // for (forgotten as soon as the user types), and whether the user typed at all.
  const entry = { rememberedEmail: '', typed: false };
  const typed = () => {
    entry.typed = true;
    entry.rememberedEmail = '';
    password.placeholder = 'Sua senha';
  };
  emailField.addEventListener('input', typed);
  password.addEventListener('input', typed);

  reveal.addEventListener('click', () => {
    const plain = password.type === 'password';
    password.type = plain ? 'text' : 'password';
    reveal.setAttribute('aria-pressed', String(plain));
    reveal.setAttribute('aria-label', plain ? 'Ocultar senha' : 'Mostrar senha');
    reveal.innerHTML = icon(plain ? 'eyeoff' : 'eye');
    password.focus();
  });

  form.querySelector('[data-site="cadastro"]').addEventListener('click', async () => {
    try {
      await page.call('open_site', { page: 'cadastro' });
    } catch (failure) {
      showError(failureText(failure));
    }
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submitSignIn(page, { entry, emailField, password, remember, submit, showError });
  });

  if (state.desktop) {
    page
      .call('auth_remembered', {})
      .then((remembered) => {
        if (!form.isConnected || entry.typed || remembered?.hasSavedPassword !== true) return;
        if (email && email !== remembered.email) return;
        emailField.value = String(remembered.email ?? '');
        password.value = '';
        password.placeholder = 'Senha salva';
        entry.rememberedEmail = emailField.value;
        remember.checked = true;
        submit.focus();
      })
      .catch(() => {});
  }
  (prefill ? password : emailField).focus();
}

async function submitSignIn(page, { entry, emailField, password, remember, submit, showError }) {
  const { state, win } = page;
  if (submit.disabled) return;
  const email = emailField.value.trim();
  if (!isValidEmail(email)) {
    showError('Informe um e-mail válido.');
    emailField.focus();
    return;
  }
  const useSaved = usesSavedPassword({ rememberedEmail: entry.rememberedEmail, email, password: password.value });
  if (password.value === '' && !useSaved) {
    showError('Informe sua senha.');
    password.focus();
    return;
  }
  // The focus is the keyboard's (Enter in a field, or on "Entrar"): it goes on to the dashboard.
  const keyboard = keyboardOrigin(page.doc) !== null;
  setDisabled(submit, true);
  submit.setAttribute('aria-busy', 'true');
  submit.querySelector('.button-label').textContent = 'Entrando…';
  showError('');
  try {
    const reply = await page.call('auth_login', {
      email,
      password: password.value,
      remember: remember.checked,
      useSaved,
    });
    if (reply?.status === 'active') {
      const confirmed = await page.call('auth_status', {});
      if (confirmed?.status !== 'active') {
        showSignIn(page, confirmed, email);
        return;
      }
      state.authStatus = confirmed;
      storeEmail(win, email);
      password.value = '';
      await page.openScreen({ keyboard });
      return;
    }
    showSignIn(page, reply, email);
    if (reply?.code === 'invalid_credentials') page.doc.getElementById('auth-password')?.focus();
  } catch (failure) {
    if (submit.isConnected) showError(failureText(failure));
  } finally {
    if (submit.isConnected) {
      setDisabled(submit, false);
      submit.removeAttribute('aria-busy');
      submit.querySelector('.button-label').textContent = 'Entrar';
    }
  }
}

// The footer's sign-out: asks first while an attendance or an operation runs, stops remote
// desktop, then signs out and shows the sign-in page.
export async function signOut(page) {
  const { state, win } = page;
  if ((state.session || state.busy) && !win.confirm(SIGN_OUT_QUESTION)) return;
  if (state.session?.mode === 'remote') await stopRemoteDesktop(page);
  try {
    const reply = await page.call('auth_logout', {});
    // Whatever was still on its way belongs to the signed-out technician.
    state.generation += 1;
    state.authStatus = null;
    state.session = null;
    state.usbStatus = idleUsbStatus();
    page.features.usb.clearRemoteDevices();
    showSignIn(page, reply, '');
  } catch (failure) {
    setFeedback(page, 'error', failureText(failure));
  }
}

// The 60 s re-check: asks the account service when the sign-in expired or an hour passed.
export async function recheckSignIn(page) {
  const { state } = page;
  if (state.edition !== 'technician' || !state.desktop || !state.opened || state.busy || state.session || state.unloading) return;
  const nowMs = Date.now();
  if (!recheckDue({ sessionExpiresAt: state.authStatus?.sessionExpiresAt, lastCheckMs: state.lastAuthCheck, nowMs })) return;
  state.lastAuthCheck = nowMs;
  try {
    const reply = await page.call('auth_status', {});
    if (reply?.status === 'active') state.authStatus = reply;
    else if (!state.busy && !state.session && !state.unloading) showSignIn(page, reply, '');
  } catch {
    // The next tick tries again.
  }
}
