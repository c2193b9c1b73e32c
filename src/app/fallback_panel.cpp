/*
 * Holds the start-up fallback panel as one immediately invoked script, returned as a view of
 * static text. The main window injects it when its page has not reported ready in time.
 */
#include "app/fallback_panel.h"

namespace kivo::app {

std::string_view fallback_panel_script() {
  // The id check makes a second injection do nothing. The panel goes onto the document element
  // when no body exists yet, so it still appears on a half-loaded page. The id must stay equal to
  // kFallbackPanelId and to the one in the removal script.
  static constexpr std::string_view script = R"JS((() => {
  const id = 'kivo-native-startup-fallback';
  if (document.getElementById(id)) return;
  const font = 'Segoe UI, sans-serif';
  const panel = document.createElement('section');
  panel.id = id;
  panel.setAttribute('role', 'alert');
  Object.assign(panel.style, {
    position: 'fixed', inset: '0', zIndex: '2147483647', background: '#F6F7FA',
    color: '#172338', font: '16px ' + font, display: 'grid', placeContent: 'center',
    justifyItems: 'center', gap: '16px', padding: '40px', textAlign: 'center'
  });
  const heading = document.createElement('h1');
  heading.textContent = 'A interface do Kivo não terminou de carregar';
  Object.assign(heading.style, { fontSize: '22px', margin: '0' });
  const text = document.createElement('p');
  text.textContent = 'Tente carregar novamente. A janela pode ser fechada normalmente; ' +
    'o Kivo preserva o encerramento seguro da sessão.';
  Object.assign(text.style, { maxWidth: '560px', margin: '0' });
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.textContent = 'Tentar novamente';
  Object.assign(retry.style, {
    width: 'fit-content', background: '#2563EB', color: '#FFFFFF', border: 'none',
    borderRadius: '10px', padding: '12px 18px', cursor: 'pointer', font: '600 16px ' + font
  });
  retry.addEventListener('click', () => location.reload());
  panel.append(heading, text, retry);
  (document.body || document.documentElement).appendChild(panel);
  retry.focus();
})();)JS";
  return script;
}

}  // namespace kivo::app
