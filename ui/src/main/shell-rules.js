// The shell's decisions: the colour theme and its switch, and the title bar's window controls.

export const THEMES = Object.freeze(['light', 'dark']);

// The stored choice when it is one of the two, else the system's preference.
export function chooseTheme(stored, prefersDark) {
  if (THEMES.includes(stored)) return stored;
  return prefersDark ? 'dark' : 'light';
}

export function themeSwitchView(theme) {
  const dark = theme === 'dark';
  return {
    pressed: dark,
    label: dark ? 'Ativar modo claro' : 'Ativar modo escuro',
    title: dark ? 'Modo escuro ativo' : 'Modo claro ativo',
  };
}

export const PREVIEW_TOOLTIP = 'Disponível no aplicativo Windows';

// The window buttons and the closing status: {desktop, hasWindow, closing, focused}.
export function windowChromeView({ desktop, hasWindow, closing, focused }) {
  const usable = desktop && hasWindow;
  return {
    inactive: !focused,
    minimize: { disabled: !usable, title: desktop ? 'Minimizar janela' : PREVIEW_TOOLTIP },
    close: {
      disabled: !usable || closing,
      busy: closing,
      title: desktop ? (closing ? 'Encerrando o atendimento antes de fechar…' : 'Fechar janela') : PREVIEW_TOOLTIP,
    },
    status: closing ? 'Encerrando atendimento…' : '',
  };
}
