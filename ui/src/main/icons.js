// The line icons of the main page and the product mark, as fixed markup (no outside values).

const PATHS = {
  refresh: '<path d="M20 11a8 8 0 0 0-14.6-4.5L4 8"/><path d="M4 4v4h4"/><path d="M4 13a8 8 0 0 0 14.6 4.5L20 16"/><path d="M20 20v-4h-4"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5"/><path d="M12 7.5h.01"/>',
  check: '<path d="M5 12.5l4.2 4.2L19 7"/>',
  shield: '<path d="M12 3l7 3v5.5c0 4.4-3 8-7 9.5-4-1.5-7-5.1-7-9.5V6z"/><path d="M9 12l2.2 2.2L15.5 10"/>',
  link: '<path d="M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1 1"/><path d="M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1-1"/>',
  monitor: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8"/><path d="M12 16v4"/>',
  usb: '<path d="M12 3v14"/><path d="M9.5 5.5L12 3l2.5 2.5"/><path d="M12 13l-4-2.5V8"/><path d="M12 11l4-2V6.5"/><rect x="14.5" y="4.5" width="3" height="2.5" rx=".5"/><circle cx="8" cy="7" r="1.2"/><circle cx="12" cy="19" r="2"/>',
  phone: '<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>',
  alert: '<path d="M12 4l9 16H3z"/><path d="M12 10v4.5"/><path d="M12 17.5h.01"/>',
  arrow: '<path d="M5 12h14"/><path d="M13 6l6 6-6 6"/>',
  arrowup: '<path d="M12 19V5"/><path d="M6 11l6-6 6 6"/>',
  chevron: '<path d="M9 6l6 6-6 6"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>',
  close: '<path d="M6 6l12 12"/><path d="M18 6L6 18"/>',
  minimize: '<path d="M5 12h14"/>',
  copy: '<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M15 9V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h3"/>',
  disconnect: '<path d="M8.5 4.5A8.5 8.5 0 1 0 15.5 4.5"/><path d="M12 2.5v8"/>',
  laptop: '<rect x="5" y="5" width="14" height="10" rx="1.5"/><path d="M2.5 19h19l-1.5-4h-16z"/>',
  windows: '<path d="M4 5.5l7-1v7H4z"/><path d="M13 4.2l7-1.2v8.5h-7z"/><path d="M4 13h7v7l-7-1z"/><path d="M13 13h7v8.2l-7-1.2z"/>',
  mail: '<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M3.5 6.5l8.5 6.5 8.5-6.5"/>',
  lock: '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>',
  eye: '<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/><circle cx="12" cy="12" r="3"/>',
  eyeoff: '<path d="M3 3l18 18"/><path d="M10.6 6A9.7 9.7 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a16 16 0 0 1-2.7 3.4"/><path d="M6.5 7.6A15.6 15.6 0 0 0 2.5 12S6 18.5 12 18.5a9 9 0 0 0 4.4-1.1"/><path d="M9.9 10a3 3 0 0 0 4.1 4.1"/>',
  search: '<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4.5 4.5"/>',
  plus: '<path d="M12 5v14"/><path d="M5 12h14"/>',
  settings: '<circle cx="12" cy="12" r="3"/><path d="M19.4 13.5a7.5 7.5 0 0 0 0-3l2-1.6-2-3.4-2.4.9a7.5 7.5 0 0 0-2.6-1.5L14 2.4h-4l-.4 2.5A7.5 7.5 0 0 0 7 6.4l-2.4-.9-2 3.4 2 1.6a7.5 7.5 0 0 0 0 3l-2 1.6 2 3.4 2.4-.9a7.5 7.5 0 0 0 2.6 1.5l.4 2.5h4l.4-2.5a7.5 7.5 0 0 0 2.6-1.5l2.4.9 2-3.4z"/>',
  cloud: '<path d="M7 18.5h10a4.5 4.5 0 0 0 .5-9 6 6 0 0 0-11.4 1.4A3.8 3.8 0 0 0 7 18.5z"/>',
  sun: '<circle cx="12" cy="12" r="4"/><path d="M12 2.5v2M12 19.5v2M4.6 4.6l1.4 1.4M18 18l1.4 1.4M2.5 12h2M19.5 12h2M4.6 19.4L6 18M18 6l1.4-1.4"/>',
  moon: '<path d="M20 14.5A8.5 8.5 0 0 1 9.5 4a8.5 8.5 0 1 0 10.5 10.5z"/>',
};

// The markup of a named line icon; an extra class may size it.
export function icon(name, className = '') {
  const paths = PATHS[name];
  if (paths === undefined) throw new Error(`unknown icon ${name}`);
  const classes = className ? `icon icon-${name} ${className}` : `icon icon-${name}`;
  return `<svg class="${classes}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${paths}</svg>`;
}

const MARK_STROKES =
  '<path d="M26.24 22.24L33.24 15.24A6 6 0 0 0 24.76 6.76L17.76 13.76"/>' +
  '<path d="M13.76 17.76L6.76 24.76A6 6 0 0 0 15.24 33.24L22.24 26.24"/>' +
  '<path d="M15 25L25 15"/>';

// The product mark, two interlocked links and a bar, in the accent colour of the theme.
export function productMark(className) {
  return `<svg class="${className}" viewBox="0 0 40 40" fill="none" aria-hidden="true" focusable="false"><g stroke="currentColor" stroke-width="5.2" stroke-linecap="round" stroke-linejoin="round">${MARK_STROKES}</g></svg>`;
}

// The product name with its second half emphasised.
export function wordmark() {
  return '<strong class="wordmark-name">Vim<em>bo</em></strong>';
}
