// The viewer's six line icons, as fixed markup (no outside values): 24 by 24 units, stroked in the
// current colour.

const PATHS = {
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8"/><path d="M12 16v4"/>',
  expand: '<path d="M4 9V4h5"/><path d="M20 9V4h-5"/><path d="M4 15v5h5"/><path d="M20 15v5h-5"/>',
  close: '<path d="M6 6l12 12"/><path d="M18 6L6 18"/>',
  minimize: '<path d="M5 12h14"/>',
  privacy: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8"/><path d="M12 16v4"/><path d="M14.5 7.2a3.3 3.3 0 1 0 2.3 4.6 3.8 3.8 0 0 1-2.3-4.6z"/>',
  arrow: '<path d="M5 12h14"/><path d="M13 6l6 6-6 6"/>',
};

// The markup of a named icon; an extra class may size it.
export function icon(name, className = '') {
  const paths = PATHS[name];
  if (paths === undefined) throw new Error(`unknown icon ${name}`);
  const classes = className ? `control-icon icon-${name} ${className}` : `control-icon icon-${name}`;
  return `<svg class="${classes}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${paths}</svg>`;
}
