// The terminal page: a browser session with one PC in its gateway mode (terminal?pc=<id>&name=
// <name>, opened from My PCs). The PC lists the SSH hosts saved on it, the person chooses one,
// the PC connects to it and its shell runs in xterm.js here. The wire: the PC sends byte 2 +
// JSON and byte 5 + a 32-bit terminal id + the shell's output (UTF-8); the page sends JSON
// objects as binary messages and byte 5 + the id + what the person types.
import { t } from './texts.js';
import { Account, open, watch, close, reasonText } from './link.js';
import { Terminal, FitAddon } from './xterm.js';
import * as Wire from './wire_names.js';

const $ = (id) => document.getElementById(id);
const enc = new TextEncoder(), dec = new TextDecoder();
const TermData = 5;
const query = new URLSearchParams(location.search);
const pc = { id: query.get('pc') || '', name: query.get('name') || '' };

// What the PC or the service said, in words; a gateway switched off in the terminal's own.
const say = (reason) => reasonText(reason, { 'switched-off': t('term.reason.switched-off') });

// A terminal's end or refusal as the PC's state and reason name it; the PC's own words (in its
// language) follow where they carry the detail.
function stateText(m) {
  const detail = typeof m.message === 'string' ? m.message : '';
  switch (m.state) {
    case 'closed': return t('term.state.closed');
    case 'not-found': return t('term.state.not-found');
    case 'unsupported': return t('term.state.unsupported');
    case 'limit': return t('term.state.limit');
    case 'host-key': return m.reason === 'changed' ? t('term.state.key-changed') : t('term.state.key-unknown');
    default: return detail ? t('term.state.error', detail) : t('term.state.failed');
  }
}

// xterm keeps its colours and cell sizes in style elements of its own, which the page's policy
// does not apply; their text goes into style sheets of the document instead.
function adoptStyles(root) {
  const sheets = new Map();
  const copy = () => {
    for (const s of root.querySelectorAll('style')) {
      let sheet = sheets.get(s);
      if (!sheet) {
        sheet = new CSSStyleSheet();
        sheets.set(s, sheet);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      }
      sheet.replaceSync(s.textContent);
    }
  };
  const seen = new MutationObserver(copy);
  seen.observe(root, { subtree: true, childList: true, characterData: true });
  copy();
  return () => {
    seen.disconnect();
    document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => ![...sheets.values()].includes(s));
  };
}

class Gateway {
  constructor(account) {
    this.api = (method, path, body) => account.api(method, path, body);
    this.on = { status: (text) => { $('wait-text').textContent = text; } };
    this.ended = false;
    this.nextId = 1;
    this.term = null;
    this.list = [];
  }

  async start() {
    await open(this, pc, 'ssh');
    if (this.ended) return;
    this.send({ type: Wire.Hello, mode: 'ssh' });
    this.tick = setInterval(() => { this.send({ type: Wire.Ping, n: Date.now() }); watch(this); }, 1000);
  }

  send(m) {
    if (!this.ch || this.ch.readyState !== 'open') return false;
    this.ch.send(enc.encode(JSON.stringify(m)));
    return true;
  }

  type(id, text) {
    if (!this.ch || this.ch.readyState !== 'open' || !text) return;
    const bytes = enc.encode(text);
    const frame = new Uint8Array(5 + bytes.length);
    frame[0] = TermData;
    new DataView(frame.buffer).setUint32(1, id);
    frame.set(bytes, 5);
    this.ch.send(frame);
  }

  message(a) {
    if (a.length === 0) return;
    if (a[0] === TermData) {
      if (a.length > 5 && this.term && new DataView(a.buffer, a.byteOffset, a.length).getUint32(1) === this.term.id) this.term.x.write(a.subarray(5));
      return;
    }
    if (a[0] !== 2) return;
    let m;
    try { m = JSON.parse(dec.decode(a.subarray(1))); } catch (e) { return; }
    if (!m || typeof m !== 'object') return;
    switch (m.type) {
      case Wire.Gateway: if (typeof m.name === 'string' && m.name) $('pc-name').textContent = m.name; break;
      case Wire.Hosts: this.hosts(Array.isArray(m.list) ? m.list : []); break;
      case Wire.TermState: if (this.term && m.id === this.term.id) $('term-state').textContent = t('term.connecting'); break;
      case Wire.TermOpened: if (this.term && m.id === this.term.id) this.opened(m); break;
      case Wire.Status: if (this.term && m.id === this.term.id) this.status(m); break;
      case Wire.Ping: this.send({ type: Wire.Pong, n: m.n }); break;
      case Wire.Bye: this.end('pc-ended'); break;
      default: break;
    }
  }

  // ---- the host choice ------------------------------------------------------------------

  hosts(list) {
    this.list = list.filter((h) => h && typeof h.id === 'string' && h.protocol === 'ssh');
    const ul = $('host-list');
    ul.textContent = '';
    $('hosts-empty').hidden = this.list.length > 0;
    for (const h of this.list) {
      const li = document.createElement('li');
      li.className = 'pc host';
      li.dataset.id = h.id;
      const icon = document.createElement('span');
      icon.className = 'glyph pc-icon';
      icon.setAttribute('aria-hidden', 'true');
      icon.textContent = '\u2328';
      const text = document.createElement('div');
      text.className = 'pc-text';
      const name = document.createElement('span');
      name.className = 'pc-name';
      name.textContent = h.name || h.id;
      const where = document.createElement('span');
      where.className = 'pc-state';
      where.textContent = [h.endpoint, h.description].filter((s) => typeof s === 'string' && s).join(' \u00B7 ');
      text.append(name, where);
      const go = document.createElement('button');
      go.type = 'button';
      go.className = 'primary open';
      go.textContent = t('term.host.open');
      go.disabled = h.openable === false;
      go.addEventListener('click', () => (h.credentials === 'ask' ? this.askPassword(h, '') : this.openTerm(h, '')));
      li.append(icon, text, go);
      ul.append(li);
    }
    if (!this.term) this.show('hosts');
  }

  askPassword(h, said) {
    this.show('hosts');
    this.asking = h;
    $('password-for').textContent = said || t('term.password.for', h.name || h.id);
    $('password').value = '';
    $('password-form').hidden = false;
    $('password').focus();
  }

  show(id) {
    for (const s of ['wait', 'hosts', 'term']) $(s).hidden = s !== id;
    document.body.dataset.view = id;
  }

  // ---- one terminal ---------------------------------------------------------------------

  openTerm(h, password) {
    this.closeTerm();
    $('password-form').hidden = true;
    $('hosts-error').textContent = '';
    this.show('term');
    $('term-name').textContent = h.name || h.id;
    $('term-state').textContent = t('term.connecting');
    const id = this.nextId++;
    const x = new Terminal({ cursorBlink: true, scrollback: 5000, fontSize: 14,
      fontFamily: '"DejaVu Sans Mono", "Noto Sans Mono", monospace', theme: { background: '#101318' } });
    const fit = new FitAddon();
    x.loadAddon(fit);
    const screen = $('term-screen');
    const unstyle = adoptStyles(screen);
    x.open(screen);
    fit.fit();
    const term = { id, host: h, x, fit, unstyle, live: false, over: false };
    this.term = term;
    x.onData((d) => { if (term.live) this.type(id, d); });
    // The size the shell is told, also on the screen's element (rows, then columns).
    screen.dataset.size = x.rows + ' ' + x.cols;
    x.onResize(({ cols, rows }) => {
      screen.dataset.size = rows + ' ' + cols;
      this.send({ type: Wire.Resize, id, cols, rows });
    });
    term.refit = () => { try { fit.fit(); } catch (e) { /* hidden */ } };
    window.addEventListener('resize', term.refit);
    const m = { type: Wire.Open, id, host: h.id, cols: x.cols, rows: x.rows };
    if (password) m.password = password;
    this.send(m);
    x.focus();
  }

  opened(m) {
    this.term.live = true;
    document.body.dataset.term = 'open';
    $('term-state').textContent = typeof m.endpoint === 'string' ? m.endpoint : '';
    this.term.refit();
    this.term.x.focus();
  }

  status(m) {
    const term = this.term;
    term.over = true;
    if (m.state === 'credentials') {
      this.closeTerm();
      const said = m.reason === 'typed' ? t('term.password.refused') : m.reason === 'saved' ? t('term.password.saved-refused') : '';
      return this.askPassword(term.host, said && said + ' ' + t('term.password.for', term.host.name || term.host.id));
    }
    document.body.dataset.term = m.state;
    if (term.live) {
      // The shell ended: its last lines stay to be read, with the end said above them.
      term.live = false;
      $('term-state').textContent = stateText(m);
      term.x.options.cursorBlink = false;
      return;
    }
    this.closeTerm();
    this.show('hosts');
    $('hosts-error').textContent = stateText(m);
  }

  closeTerm() {
    const term = this.term;
    if (!term) return;
    this.term = null;
    if (!term.over) this.send({ type: Wire.Close, id: term.id });
    window.removeEventListener('resize', term.refit);
    term.x.dispose();
    term.unstyle();
    delete document.body.dataset.term;
  }

  // ---- the end --------------------------------------------------------------------------

  end(reason) {
    if (this.ended) return;
    this.ended = true;
    clearInterval(this.tick);
    if (this.term) {
      window.removeEventListener('resize', this.term.refit);
      this.term.live = false;
    }
    if (this.ch) this.ch.onclose = null;
    try { if (this.peer) this.peer.close(); } catch (e) { /* closed already */ }
    // A terminal's last lines stay behind the notice; a wait or the host choice goes.
    if (!this.term) this.show('ended');
    $('end').hidden = true;
    document.body.dataset.ended = reason;
    $('notice-text').textContent = say(reason);
    $('notice').hidden = false;
  }
}

const account = new Account(() => { if (gateway) gateway.end('remote-ended'); });
let gateway = null;
const back = () => { location.href = 'app'; };
$('notice-back').addEventListener('click', back);
if (!account.tokens || !pc.id) back();
else {
  if (pc.name) $('pc-name').textContent = pc.name;
  gateway = new Gateway(account);
  $('end').addEventListener('click', () => close(gateway));
  $('term-close').addEventListener('click', () => { gateway.closeTerm(); gateway.show('hosts'); });
  $('password-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const h = gateway.asking;
    if (h && $('password').value) gateway.openTerm(h, $('password').value);
    $('password').value = '';
  });
  $('password-cancel').addEventListener('click', () => { $('password-form').hidden = true; });
  window.addEventListener('beforeunload', () => { if (!gateway.ended) gateway.send({ type: Wire.Bye }); });
  gateway.start().catch((e) => gateway.end(e.reason || (e.status === 404 ? 'no-device' : e.status === 429 ? 'limit' : e.message)));
}
