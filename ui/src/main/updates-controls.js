// The update and report controls of the main page: the update banner and status line, the
// "Checar atualização" and "ATUALIZAR" buttons, the "Enviar relatório" buttons with their status
// lines, and the toast of a sent report. The check, download, verification, installation and
// the report itself are the program's; this controller calls them and shows their outcome.
import { failureText } from '../remote-view.js';
import { setDisabled } from '../shared/held-focus.js';
import { icon } from './icons.js';
import {
  REPORT_UNCONFIRMED,
  TOAST_MS,
  checkedUpdateStatus,
  isReportReference,
  reportControlsModel,
  reportToastText,
  updateControlsModel,
} from './updates.js';

// The toast's place in the stylesheet (px above the window's bottom) and its least gap above the
// footer when the footer is taller than usual.
const TOAST_BOTTOM = 96;
const TOAST_GAP = 16;

function bannerMarkup() {
  return (
    `<div id="update-banner" class="update-banner" hidden>${icon('arrowup')}<span data-update-text></span>` +
    '<button type="button" id="install-update" class="update-button" hidden>ATUALIZAR</button></div>'
  );
}

function statusLineMarkup() {
  return '<span id="update-status" class="update-status" role="status"></span>';
}

function setBusy(element, busy) {
  if (busy) element.setAttribute('aria-busy', 'true');
  else element.removeAttribute('aria-busy');
}

export function createUpdateControls() {
  let page = null;
  let toastTimer = null;

  const fields = () => {
    const { state } = page;
    return {
      status: state.updateStatus,
      asked: state.updateAsked,
      checking: state.updateChecking,
      installing: state.updateInstalling,
      installError: state.updateInstallError,
    };
  };

  function renderUpdate() {
    const byId = (id) => page.doc.getElementById(id);
    const model = updateControlsModel(fields());
    const install = byId('install-update');
    if (install) {
      install.hidden = model.install.hidden;
      setDisabled(install, model.install.disabled);
      setBusy(install, model.install.busy);
      install.textContent = model.install.text;
      install.title = model.install.title;
    }
    const check = byId('check-update');
    if (check) {
      setDisabled(check, model.check.disabled);
      setBusy(check, model.check.busy);
      check.classList.toggle('refreshing', model.check.refreshing);
    }
    const line = byId('update-status');
    if (line) {
      line.textContent = model.status.text;
      line.title = model.status.title;
      line.classList.toggle('error', model.status.error);
    }
    const banner = byId('update-banner');
    if (banner) {
      banner.hidden = model.banner.hidden;
      banner.classList.toggle('blocking', model.banner.blocking);
      const text = banner.querySelector('[data-update-text]');
      if (text) text.textContent = model.banner.text;
    }
  }

  function renderReport() {
    const { state, doc } = page;
    const model = reportControlsModel({ state: state.reportState, reference: state.reportReference, errorText: state.reportError });
    for (const id of ['send-diagnostics', 'send-remote-diagnostics']) {
      const button = doc.getElementById(id);
      if (!button) continue;
      setDisabled(button, model.button.disabled);
      setBusy(button, model.button.busy);
      const label = button.querySelector('.button-label');
      if (label) label.textContent = model.button.text;
    }
    for (const id of ['report-status', 'remote-report-status']) {
      const line = doc.getElementById(id);
      if (!line) continue;
      line.textContent = model.status.text;
      line.title = model.status.title;
      line.classList.toggle('error', model.status.error);
    }
  }

  function render() {
    if (!page) return;
    renderUpdate();
    renderReport();
  }

  async function check({ userAsked = false, onlyWhenUnknown = false } = {}) {
    if (!page) return;
    const { state } = page;
    if (state.updateChecking || state.updateInstalling || state.unloading) return;
    if (onlyWhenUnknown && state.updateStatus && state.updateStatus.status !== 'unavailable') return;
    if (userAsked) state.updateAsked = true;
    if (!state.desktop) {
      state.updateStatus = { status: 'unavailable', version: null };
      renderUpdate();
      return;
    }
    state.updateChecking = true;
    state.updateInstallError = '';
    renderUpdate();
    try {
      state.updateStatus = checkedUpdateStatus(await page.call('check_for_update'));
    } catch {
      state.updateStatus = { status: 'unavailable', version: null };
    } finally {
      if (!state.unloading) {
        state.updateChecking = false;
        renderUpdate();
      }
    }
  }

  async function install() {
    const { state } = page;
    if (state.updateStatus?.status !== 'ready' || state.updateInstalling || state.unloading) return;
    state.updateInstalling = true;
    state.updateInstallError = '';
    state.generation += 1;
    // No automatic action for the session any more while the attendance ends for the update;
    // should the installation fail before the session was touched, the session gets them back.
    const sessionId = state.session?.sessionId ?? null;
    const endedHere = sessionId !== null && !state.endedSessions.has(sessionId);
    if (endedHere) state.endedSessions.add(sessionId);
    const holder = Symbol('install_update');
    state.busy = true;
    state.busyHolder = holder;
    state.busyCommand = 'end_session';
    state.busyArgs = {};
    renderUpdate();
    page.refresh();
    try {
      await page.call('install_update');
    } catch (failure) {
      if (!state.unloading) state.updateInstallError = failureText(failure);
    } finally {
      if (!state.unloading) {
        state.updateInstalling = false;
        if (state.updateInstallError && endedHere) state.endedSessions.delete(sessionId);
        if (state.busyHolder === holder) {
          state.busy = false;
          state.busyHolder = null;
          state.busyCommand = '';
          state.busyArgs = null;
        }
        renderUpdate();
        page.refresh();
        page.pollSession();
      }
    }
  }

  function showToast(text) {
    const toast = page.doc.getElementById('toast');
    if (!toast) return;
    toast.textContent = text;
    // The footer grows with the update banner and the status lines: the toast stands above it,
    // never over the banner it would hide.
    const footer = page.doc.querySelector('.app-footer');
    const above = footer ? page.win.innerHeight - footer.getBoundingClientRect().top + TOAST_GAP : 0;
    toast.style.bottom = above > TOAST_BOTTOM ? `${Math.ceil(above)}px` : '';
    toast.classList.add('visible');
    if (toastTimer !== null) page.win.clearTimeout(toastTimer);
    toastTimer = page.win.setTimeout(() => {
      toastTimer = null;
      toast.classList.remove('visible');
    }, TOAST_MS);
  }

  async function sendReport() {
    const { state } = page;
    if (state.reportState === 'loading' || state.unloading) return;
    state.reportState = 'loading';
    state.reportReference = '';
    state.reportError = '';
    renderReport();
    try {
      const reply = await page.call('send_diagnostics_report');
      if (!isReportReference(reply)) throw new Error(REPORT_UNCONFIRMED);
      if (!state.unloading) {
        state.reportState = 'sent';
        state.reportReference = reply;
        // The footer takes its new status line first, so that the toast stands above it.
        renderReport();
        showToast(reportToastText(reply));
      }
    } catch (failure) {
      if (!state.unloading) {
        state.reportState = 'error';
        state.reportError = failureText(failure);
      }
    } finally {
      if (!state.unloading) renderReport();
    }
  }

  return {
    // The sign-in card: the banner and the status line only.
    signInMarkup: () => bannerMarkup() + statusLineMarkup(),
    // The footer actions of both editions; the technician's sign-out button stands between the
    // report button and the report status.
    footerMarkup: (_edition, signOutMarkup = '') =>
      bannerMarkup() +
      statusLineMarkup() +
      '<button type="button" id="check-update" class="mini-button" title="Consultar e preparar uma atualização; instalar somente ao clicar ATUALIZAR">' +
      `${icon('refresh')}<span class="button-label">Checar atualização</span></button>` +
      `<button type="button" id="send-diagnostics" class="mini-button">${icon('arrowup')}<span class="button-label">Enviar relatório</span></button>` +
      signOutMarkup +
      '<span id="report-status" class="report-status" role="status" aria-live="polite"></span>',
    // The technician's remote section; the dashboard shows it beside a remote error.
    remoteReportMarkup: () =>
      '<div id="remote-report" class="remote-report" hidden>' +
      `<button type="button" id="send-remote-diagnostics" class="mini-button">${icon('arrowup')}<span class="button-label">Enviar relatório</span></button>` +
      '<span id="remote-report-status" class="report-status" role="status" aria-live="polite"></span></div>',
    bind: (target) => {
      page = target;
      const on = (id, handler) => {
        const element = page.doc.getElementById(id);
        if (element && !element.dataset.updatesBound) {
          element.dataset.updatesBound = '1';
          element.addEventListener('click', handler);
        }
      };
      on('install-update', () => install());
      on('check-update', () => check({ userAsked: true }));
      on('send-diagnostics', () => sendReport());
      on('send-remote-diagnostics', () => sendReport());
      render();
    },
    check,
    render: (target) => {
      if (target) page = target;
      render();
    },
  };
}
