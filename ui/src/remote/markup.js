// The viewer page's markup, built once into `remote-app`. It holds only fixed text: every value
// from the program is set later as text by the page.
import { DRAG_REGION_ATTRIBUTE } from '../main/window-chrome.js';
import { icon } from './icons.js';
import { BANDWIDTHS, FRAME_RATES, RESOLUTIONS } from './viewer-rules.js';

const LATENCY_TOOLTIP = 'Tempo de confirmação dos quadros; inclui envio, rede e validação no receptor.';
const BANDWIDTH_TOOLTIP = 'Teto de envio. Selecione a banda e ative AUTO para calibrar até este limite.';

function options(choices) {
  return choices.map((choice) => `<option value="${choice.value}">${choice.text}</option>`).join('');
}

function header() {
  return (
    '<header class="control-chrome">' +
    `<div id="control-drag" class="control-drag" ${DRAG_REGION_ATTRIBUTE}>` +
    `<div class="control-brand">${icon('monitor', 'control-brand-icon')}<strong>Vim<em>bo</em></strong></div>` +
    '<span class="control-divider" aria-hidden="true"></span>' +
    '<strong id="remote-peer" class="control-peer">Controle remoto</strong>' +
    '<span id="remote-connection" class="control-connection" role="status">Preparando…</span>' +
    `<div id="remote-latency" class="control-latency" data-level="unknown" title="${LATENCY_TOOLTIP}" aria-label="Latência da transmissão">` +
    '<span class="control-latency-caption">Latência</span><strong id="remote-latency-value">— ms</strong></div>' +
    '</div>' +
    '<div class="control-window-actions">' +
    `<button id="remote-fullscreen" type="button" aria-pressed="false" aria-label="Tela cheia" title="Tela cheia (Esc para sair)">${icon('expand')}</button>` +
    `<button id="remote-minimize" type="button" aria-label="Minimizar controle" title="Minimizar">${icon('minimize')}</button>` +
    `<button id="remote-close" class="control-close" type="button" aria-label="Encerrar acesso remoto" title="Encerrar acesso remoto">${icon('close')}</button>` +
    '</div>' +
    '</header>'
  );
}

// The copy and paste group of the transfers goes just before the privacy button.
function toolbar() {
  return (
    '<div id="control-toolbar" class="control-toolbar" role="toolbar" aria-label="Qualidade da transmissão">' +
    '<button id="stream-auto" class="control-auto" type="button" aria-pressed="true">AUTO</button>' +
    `<label class="control-field"><span>Resolução</span><select id="stream-resolution">${options(RESOLUTIONS)}</select></label>` +
    `<label class="control-field"><span>FPS</span><select id="stream-fps">${options(FRAME_RATES)}</select></label>` +
    `<label class="control-field" title="${BANDWIDTH_TOOLTIP}"><span>Banda</span>` +
    `<select id="stream-bandwidth" aria-label="Limite de banda" title="${BANDWIDTH_TOOLTIP}">${options(BANDWIDTHS)}</select></label>` +
    '<span id="stream-config-status" class="control-config-status" role="status"></span>' +
    `<button id="stream-privacy" class="control-privacy" type="button" aria-pressed="false" title="Escurecer a tela física do Cliente">${icon('privacy')}<span id="stream-privacy-text">Tela escura</span></button>` +
    '</div>'
  );
}

// The drop overlay of the transfers goes inside the viewer, their strip right after it.
function stage() {
  return (
    '<main id="control-stage" class="control-stage">' +
    '<div id="remote-viewer" class="control-viewer" role="region" aria-label="Tela do Cliente. Clique para controlar; clique fora para soltar.">' +
    '<img alt="Tela remota do Cliente" draggable="false" hidden>' +
    '<textarea class="remote-keyboard" tabindex="-1" aria-label="Teclado do computador remoto" autocomplete="off" autocapitalize="off" autocorrect="off" spellcheck="false"></textarea>' +
    `<div id="remote-placeholder" class="control-placeholder">${icon('monitor', 'control-placeholder-icon')}<strong id="remote-placeholder-text">Aguardando a tela do Cliente</strong></div>` +
    '</div>' +
    '<div id="remote-error-panel" class="control-error" hidden>' +
    '<p id="remote-error" role="alert"></p>' +
    '<div class="control-error-actions">' +
    '<button id="remote-retry" type="button">Tentar novamente</button>' +
    `<button id="remote-report" type="button">${icon('arrow')}<span id="remote-report-text">Enviar relatório</span></button>` +
    '<span id="remote-report-status" class="control-report-status" role="status"></span>' +
    '</div>' +
    '</div>' +
    '</main>'
  );
}

function footer() {
  return (
    '<footer class="control-footer">' +
    '<span id="remote-control-hint">Clique na tela para usar mouse e teclado.</span>' +
    '<span id="remote-metrics" class="control-metrics"></span>' +
    '</footer>'
  );
}

export function viewerMarkup() {
  return header() + toolbar() + stage() + footer();
}
