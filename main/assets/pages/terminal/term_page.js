// The terminal page: xterm.js and its add-ons, the messages to the host and the functions
// the host calls (window.pylonar). Bundled into term.js by build.mjs.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { SearchAddon } from '@xterm/addon-search';
import { WebglAddon } from '@xterm/addon-webgl';

export const THEMES = {
  pylonar: {
    background: '#0b0e14', foreground: '#e6e9ef', cursor: '#2eb872', cursorAccent: '#0b0e14',
    selectionBackground: 'rgba(59,111,224,.45)',
    black: '#1c2230', red: '#f26d78', green: '#2eb872', yellow: '#f5c06f', blue: '#5b8cff',
    magenta: '#c792ea', cyan: '#56c8d8', white: '#d5d9e2',
    brightBlack: '#5c6577', brightRed: '#ff8a94', brightGreen: '#5fd99a', brightYellow: '#ffd68a',
    brightBlue: '#82a7ff', brightMagenta: '#dcb0ff', brightCyan: '#7fe0ec', brightWhite: '#ffffff',
  },
  light: {
    background: '#fbfbfd', foreground: '#1f2430', cursor: '#2e7d55',
    selectionBackground: 'rgba(59,111,224,.25)',
    black: '#1f2430', red: '#c43c4b', green: '#2e8b57', yellow: '#a06a00', blue: '#2d5fd3',
    magenta: '#8a3fb5', cyan: '#1c7f8c', white: '#e7e9ee',
    brightBlack: '#6b7280', brightRed: '#e05263', brightGreen: '#3aa36b', brightYellow: '#c98a10',
    brightBlue: '#4a7bf0', brightMagenta: '#a65ad1', brightCyan: '#2b9cab', brightWhite: '#ffffff',
  },
};

// "#" (optional) and 3 or 6 hex digits; anything else counts as dark.
export function isLight(colour) {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(colour ?? '').trim());
  if (!m) return false;
  let h = m[1];
  if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
  const r = parseInt(h.slice(0, 2), 16), g = parseInt(h.slice(2, 4), 16), b = parseInt(h.slice(4, 6), 16);
  return 0.299 * r + 0.587 * g + 0.114 * b > 150;
}

// ---- The bridge to the host. Messages wait in order until a channel is there: a test
// harness's window.pylonarBridge, or the program's QWebChannel object "host". ----
const outbox = [];
let sink = null;
function post(message) {
  const text = JSON.stringify(message);
  if (sink) sink(text); else outbox.push(text);
}
function attach(fn) {
  sink = fn;
  while (outbox.length) fn(outbox.shift());
}
if (window.pylonarBridge && typeof window.pylonarBridge.post === 'function') {
  attach((s) => window.pylonarBridge.post(s));
} else if (window.qt && window.qt.webChannelTransport && window.QWebChannel) {
  new window.QWebChannel(window.qt.webChannelTransport, (channel) => {
    const host = channel.objects.host;
    attach((s) => host.post(s));
  });
}

// ---- State ----
const opt = { copyOnSelect: true, rightPaste: true, bell: 'none', backspaceBs: false, linkCtrl: false, keys: [] };
let lastData = 0;
let lastEnter = 0;
let lastBell = 0;

const el = document.getElementById('t');
const findBar = document.getElementById('find');
const q = document.getElementById('q');
const flash = document.getElementById('flash');

const term = new Terminal({
  fontFamily: '"Cascadia Mono", "D2Coding", "Consolas", "Malgun Gothic", monospace',
  fontSize: 14,
  lineHeight: 1.15,
  cursorBlink: true,
  cursorStyle: 'bar',
  scrollback: 20000,
  allowProposedApi: true,
  macOptionIsMeta: true,
  rightClickSelectsWord: false,
  theme: THEMES.pylonar,
});
const fitAddon = new FitAddon();
const searchAddon = new SearchAddon();
const unicode11 = new Unicode11Addon();
term.loadAddon(fitAddon);
term.loadAddon(searchAddon);
term.loadAddon(unicode11);
term.unicode.activeVersion = '11';
term.loadAddon(new WebLinksAddon((event, uri) => {
  if (!opt.linkCtrl || event.ctrlKey) post({ t: 'link', uri });
}));
term.open(el);
try {
  const webgl = new WebglAddon();
  webgl.onContextLoss(() => webgl.dispose());
  term.loadAddon(webgl);
} catch (e) {
  // No WebGL here: the terminal keeps its default renderer.
}

// ---- Sending input ----
function send(text) {
  lastData = performance.now();
  if (text.indexOf('\r') >= 0) lastEnter = lastData;
  post({ t: 'in', d: opt.backspaceBs ? text.replace(/\x7f/g, '\b') : text });
}
term.onData(send);
term.onBinary((data) => post({ t: 'in', d: data }));

// ---- Fit and zoom ----
function fit() {
  try { fitAddon.fit(); } catch (e) { /* no size yet */ }
  post({ t: 'size', cols: term.cols, rows: term.rows });
}
function zoom(d) {
  const size = Math.min(32, Math.max(8, Number(term.options.fontSize) + d));
  term.options.fontSize = size;
  fit();
  post({ t: 'font', size });
}
let lastBox = null;
new ResizeObserver((entries) => {
  const box = entries[entries.length - 1].contentRect;
  const key = box.width + 'x' + box.height;
  if (key === lastBox) return;
  const first = lastBox === null;
  lastBox = key;
  if (!first) fit();
}).observe(el);

// ---- IME repair ----
let enterWhileComposing = false;
const input = term.textarea;
input.addEventListener('keydown', (e) => {
  if ((e.isComposing || e.keyCode === 229) && (e.key === 'Enter' || e.code === 'Enter' || e.code === 'NumpadEnter')) {
    enterWhileComposing = true;
  }
}, true);
input.addEventListener('compositionend', (e) => {
  const text = e.data || '';
  const at = performance.now();
  const enter = enterWhileComposing;
  enterWhileComposing = false;
  setTimeout(() => {
    if (text && lastData < at) send(text);
    if (enter && lastEnter < at) send('\r');
  }, 40);
});
input.addEventListener('focus', () => post({ t: 'focus' }));

// ---- Bell ----
term.onBell(() => {
  const now = Date.now();
  if (now - lastBell <= 400) { lastBell = now; return; }
  lastBell = now;
  if (opt.bell === 'sound') {
    post({ t: 'bell' });
  } else if (opt.bell === 'visual') {
    flash.style.opacity = '0.12';
    setTimeout(() => { flash.style.opacity = '0'; }, 120);
  }
});

// ---- Title, copy on select, right button ----
term.onTitleChange((s) => post({ t: 'title', s }));
function copySelection() {
  const s = term.getSelection();
  if (s) post({ t: 'copy', s });
  return !!s;
}
term.onSelectionChange(() => { if (opt.copyOnSelect && term.hasSelection()) copySelection(); });
el.addEventListener('contextmenu', (e) => {
  e.preventDefault();
  e.stopPropagation();
  if (opt.rightPaste) {
    post({ t: 'paste' });
  } else if (copySelection()) {
    term.clearSelection();
  }
}, true);
document.addEventListener('contextmenu', (e) => e.preventDefault());

// ---- Find bar ----
function openFind() {
  findBar.classList.add('open');
  q.focus();
  q.select();
}
function closeFind() {
  findBar.classList.remove('open');
  term.focus();
}
q.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') {
    e.preventDefault();
    if (e.shiftKey) searchAddon.findPrevious(q.value); else searchAddon.findNext(q.value);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    closeFind();
  }
});
document.getElementById('x').addEventListener('click', closeFind);

// ---- Keyboard ----
function runLocal(id) {
  switch (id) {
    case 'copy': copySelection(); return true;
    case 'paste': post({ t: 'paste' }); return true;
    case 'find': openFind(); return true;
    case 'zoomIn': zoom(1); return true;
    case 'zoomOut': zoom(-1); return true;
    default: return false;
  }
}
function swallow(e) { e.preventDefault(); return false; }
term.attachCustomKeyEventHandler((e) => {
  if (e.type !== 'keydown') return true;
  for (const k of Array.isArray(opt.keys) ? opt.keys : []) {
    if (!k || k.code !== e.code || !!k.ctrl !== e.ctrlKey || !!k.shift !== e.shiftKey || !!k.alt !== e.altKey) continue;
    if (!k.local) { post({ t: 'cmd', id: String(k.id) }); return swallow(e); }
    if (runLocal(k.id)) return swallow(e);
  }
  if (e.ctrlKey && e.code === 'NumpadAdd') { zoom(1); return swallow(e); }
  if (e.ctrlKey && e.code === 'NumpadSubtract') { zoom(-1); return swallow(e); }
  if (e.ctrlKey && e.code === 'Escape') { post({ t: 'cmd', id: 'fullscreen' }); return swallow(e); }
  return true;
});

// ---- Options ----
const TERMINAL_KEYS = ['fontFamily', 'fontSize', 'lineHeight', 'cursorStyle', 'cursorBlink', 'drawBoldTextInBrightColors', 'scrollback'];
function applyOptions(o) {
  if (!o || typeof o !== 'object') return;
  for (const k of TERMINAL_KEYS) if (k in o) term.options[k] = o[k];
  let theme = o.theme;
  if (typeof theme === 'string') theme = THEMES[theme];
  if (theme && typeof theme === 'object') {
    term.options.theme = theme;
    document.body.style.background = theme.background || '';
    document.body.classList.toggle('light', isLight(theme.background));
  }
  for (const k of Object.keys(opt)) if (k in o) opt[k] = o[k];
  fit();
}

// ---- Reading the buffer ----
// Blanks the program wrote count too: xterm's own trimming keeps written spaces.
const trimEnd = (s) => s.replace(/ +$/, '');
function transcript() {
  const buf = term.buffer.active;
  const lines = [];
  for (let y = Math.max(0, buf.length - 400); y < buf.length; y++) {
    const line = buf.getLine(y);
    lines.push(line ? trimEnd(line.translateToString(true)) : '');
  }
  return lines.join('\n');
}
function cursorRows() {
  const buf = term.buffer.active;
  const out = [];
  let y = buf.baseY + buf.cursorY;
  while (y >= 0 && out.length < 8) {
    let s = y;
    while (s > 0 && buf.getLine(s) && buf.getLine(s).isWrapped) s--;
    let text = '';
    for (let r = s; r <= y; r++) {
      const line = buf.getLine(r);
      const cells = line ? line.translateToString(r === y) : '';
      text += r === y ? trimEnd(cells) : cells;
    }
    out.push(text);
    y = s - 1;
  }
  return out;
}

function decodeBase64(b64) {
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

window.pylonar = {
  write: (b64) => term.write(decodeBase64(b64)),
  text: (s) => term.write(String(s)),
  options: applyOptions,
  paste: (s) => term.paste(String(s)),
  focus: () => term.focus(),
  find: openFind,
  transcript,
  altScreen: () => term.buffer.active.type === 'alternate',
  cursorRows,
  // What the terminal runs with now: the options it was given and the lines its buffer holds.
  look: () => {
    const o = {};
    for (const k of TERMINAL_KEYS) o[k] = term.options[k];
    return Object.assign(o, opt, { cols: term.cols, rows: term.rows, lines: term.buffer.active.length });
  },
  clear: () => term.clear(),
  // The page's own words in the person's language (the find bar's hint).
  texts: (o) => { if (o && typeof o.find === 'string') q.placeholder = o.find; },
};

post({ t: 'ready' });
fit();
term.focus();
