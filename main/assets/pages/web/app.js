// My PCs and the desk session: signs in at this service (the tokens stay in this tab), lists
// the account's PCs with their state, and opens one in the page (desk.js).
import { t } from './texts.js';
import { Account, reasonText } from './link.js';
import { Desk, transferRow } from './desk.js';
import { InviteControl } from './friend_invite.js';
import * as Wire from './wire_names.js';

const $ = (id) => document.getElementById(id);
// The page's account gone (taken back at the service, or the account removed): a running desk
// ends too, but the PC's own word on why comes first where it has one (it left the account as
// well), else after a moment the page says that the account ended it.
const ByeGraceMs = 2000;
const account = new Account(() => signedOut(ByeGraceMs));
const api = (method, path, body) => account.api(method, path, body);
let desk = null;
// The control of the friends the person invites into the open session.
let invite = null;

// What the PC or the service said, in words.
const say = (reason) => reasonText(reason);

function show(id) {
  for (const s of ['signin', 'pcs', 'desk']) $(s).hidden = s !== id;
  $('signout').hidden = id === 'signin';
  document.body.dataset.view = id;
}

// Why the desk ended, said on the sign-in card once the page's account is gone: the notice
// over the desk goes, so that it covers no part of the form. A PC that says it left the
// account (removed, signed out) while the account itself is gone left it with the account.
function sayOnSignIn(reason) {
  const gone = reason === 'device-removed' || reason === 'signed-out' ? 'account-removed' : reason;
  $('notice').hidden = true;
  $('signin-note').textContent = gone === 'account-removed' ? t('app.reason.account-removed') : say(gone);
  $('signin-note').hidden = false;
}

// Set once the service no longer knows the page's account (as against the person's own sign-out).
let accountGone = false;

function signedOut(grace) {
  account.keep(null);
  accountGone = Boolean(grace);
  const running = desk;
  if (running && grace) setTimeout(() => running.end('remote-ended'), grace);
  else if (running) running.end('remote-ended');
  $('who').textContent = '';
  $('notice').hidden = true;
  $('signin-note').hidden = true;
  show('signin');
  // The desk's end told so far; an end still to come tells itself (its ended step).
  if (accountGone && running && document.body.dataset.ended) sayOnSignIn(document.body.dataset.ended);
}

async function signIn(e) {
  e.preventDefault();
  $('signin-go').disabled = true;
  $('signin-error').textContent = '';
  try {
    const r = await fetch('identity/signin', {
      method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: $('email').value, password: $('password').value }),
    });
    const a = await r.json();
    if (!r.ok) {
      $('signin-error').textContent = a.error === 'INVALID_LOGIN_CREDENTIALS' ? t('common.signin.wrong')
        : r.status === 429 ? t('common.signin.limit') : t('app.signin.failed', a.error || r.status);
      return;
    }
    account.keep({ idToken: a.idToken, refreshToken: a.refreshToken, email: a.email });
    $('signin-note').hidden = true;
    accountGone = false;
    $('password').value = '';
    await listPcs();
  } catch (err) {
    $('signin-error').textContent = t('app.unreachable', err.message);
  } finally {
    $('signin-go').disabled = false;
  }
}

async function signOut() {
  try { await api('POST', 'identity/signout', {}); } catch (e) { /* signed out here anyway */ }
  signedOut();
}

function seen(ms) {
  if (!ms) return t('app.seen.never');
  const s = Math.max(0, Math.round((Date.now() - ms) / 1000));
  if (s < 90) return t('app.seen.now');
  if (s < 5400) return t('app.seen.minutes', Math.round(s / 60));
  if (s < 129600) return t('app.seen.hours', Math.round(s / 3600));
  return t('app.seen.day', new Date(ms).toLocaleDateString(t.language));
}

// The PCs' names as the program's lists show them: a name that several PCs share is followed
// by each one's number among them, in the order of their ids ("vm (2)"), as on every device
// of the account.
function shownNames(list) {
  const nameOf = (pc) => pc.name || pc.id;
  const names = new Map();
  for (const pc of list) {
    const same = list.filter((o) => nameOf(o) === nameOf(pc));
    names.set(pc.id, same.length > 1 ? nameOf(pc) + ' (' + (same.filter((o) => o.id < pc.id).length + 1) + ')' : nameOf(pc));
  }
  return names;
}

// A PC that answered just now that its browser sessions are off is running, though the
// service has no live link of it to show.
const AnsweredNowMs = 90000;
const runs = (pc) => pc.online || (pc.browser === 'switched-off' && pc.lastSeen > 0 && Date.now() - pc.lastSeen < AnsweredNowMs);

async function listPcs() {
  $('who').textContent = account.tokens ? account.tokens.email : '';
  show('pcs');
  $('pcs-error').textContent = '';
  let list;
  try {
    list = (await api('GET', 'web/pcs')).pcs || [];
  } catch (e) {
    if (e.status !== 401) $('pcs-error').textContent = t('app.pcs.failed', e.message);
    return;
  }
  const ul = $('pc-list');
  ul.textContent = '';
  $('pcs-empty').hidden = list.length > 0;
  const names = shownNames(list);
  for (const pc of list) {
    const li = document.createElement('li');
    const on = runs(pc);
    li.className = 'pc' + (on ? ' online' : '');
    li.dataset.id = pc.id;
    const icon = document.createElement('img');
    icon.className = 'pc-icon';
    icon.src = 'mark.svg';
    icon.alt = '';
    const text = document.createElement('div');
    text.className = 'pc-text';
    const name = document.createElement('span');
    name.className = 'pc-name';
    name.textContent = names.get(pc.id);
    const state = document.createElement('span');
    state.className = 'pc-state';
    const browser = pc.browser === 'yes' ? t('app.pc.browser.yes') : pc.browser === 'switched-off' ? t('app.pc.browser.off')
      : pc.browser ? t('app.pc.browser.refused') : t('app.pc.browser.untried');
    state.textContent = (on ? t('app.pc.online') : t('app.pc.offline', seen(pc.lastSeen))) + ' \u00B7 ' + browser;
    text.append(name, state);
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'primary open';
    open.textContent = t('app.pc.open');
    // A PC whose browser sessions were off may have them on by now: Open asks it again.
    open.disabled = !on;
    open.title = !on ? t('app.pc.open.offline') : pc.browser === 'switched-off' ? t('app.pc.open.off') : t('app.pc.open.title');
    open.addEventListener('click', () => openPc(Object.assign({}, pc, { name: names.get(pc.id) })));
    // The terminal through the PC's SSH gateway, a page of its own in this tab.
    const term = document.createElement('button');
    term.type = 'button';
    term.className = 'terminal';
    term.textContent = t('app.pc.terminal');
    // A PC whose gateway was off may have it on by now: the terminal asks it again.
    term.disabled = !on;
    term.title = !on ? t('app.pc.open.offline') : pc.terminal === 'switched-off' ? t('app.pc.terminal.off') : t('app.pc.terminal.title');
    term.addEventListener('click', () => { location.href = 'terminal?' + new URLSearchParams({ pc: pc.id, name: names.get(pc.id) || '' }); });
    li.append(icon, text, open, term);
    ul.append(li);
  }
}

// ---- the desk session ---------------------------------------------------------------------

function notice(text) {
  $('notice-text').textContent = text;
  $('notice').hidden = false;
}

const rate = (kbps) => (kbps >= 1000 ? (kbps / 1000).toFixed(1) + ' Mbit/s' : kbps + ' kbit/s');

// What this browser measures, then what the PC said of its stream: its rate and frames per
// second at the start, its encoder, and the encoder's time per frame while it tells it.
function figures(f) {
  let text = f.width + '\u00D7' + f.height + ' \u00B7 ' + f.fps + ' fps \u00B7 ' + rate(f.kbps)
    + ' \u00B7 ' + f.rtt + ' ms' + (f.codec ? ' \u00B7 ' + f.codec.toUpperCase() : '') + (f.relayed ? ' \u00B7 ' + t('desk.figures.relayed') : '')
    + (f.game ? ' \u00B7 ' + t('desk.figures.game') : '');
  const pc = f.pc;
  if (pc) {
    const parts = [];
    if (typeof pc.kbps === 'number' && pc.kbps > 0) parts.push(rate(pc.kbps));
    if (typeof pc.fps === 'number' && pc.fps > 0) parts.push(pc.fps + ' fps');
    if (typeof pc.hardware === 'boolean') parts.push(pc.hardware ? t('desk.figures.hardware') : t('desk.figures.software'));
    if (typeof pc.encodeMs === 'number') parts.push(t('desk.figures.encode', pc.encodeMs));
    if (parts.length) text += ' \u2014 ' + t('desk.figures.pc', parts.join(' \u00B7 '));
  }
  $('figures').textContent = text;
  $('figures').dataset.pc = pc ? JSON.stringify(pc) : '';
}

function transfer(id, name, done, total, state, detail) {
  const words = { sending: t('desk.file.sending'), sent: t('desk.file.sent'), failed: t('desk.file.failed'), cancelled: t('desk.file.cancelled') };
  transferRow(String(id), name, words[state] || state, detail, done, total, state,
                                 state === 'sending' ? () => desk && desk.cancel(id) : null);
}

// ---- game mode and friends ----------------------------------------------------------------

function gameRefusal(reason) {
  const words = {
    'setting-off': t('desk.game.setting-off'),
    relayed: t('desk.game.relayed'),
    'not-here': t('desk.game.not-here'),
    'no-video-channel': t('desk.game.no-video-channel'),
  };
  return words[reason] || t('desk.game.refused', reason);
}

// The invite control's words; {name} stands for the friend's name.
const inviteWords = () => ({
  invite: t('desk.invite'), stop: t('desk.invite.stop'), code: t('desk.invite.code'),
  ask: t('desk.invite.ask', '{name}'), letIn: t('desk.invite.let-in'), decline: t('desk.invite.decline'),
  connecting: t('desk.invite.connecting', '{name}'), joined: t('desk.invite.joined', '{name}'),
  remove: t('desk.invite.remove'), removed: t('desk.invite.removed', '{name}'), ended: t('desk.invite.ended', '{name}'),
  bye: t('desk.invite.left', '{name}'), 'link-lost': t('desk.invite.link-lost', '{name}'), 'session-ended': t('desk.invite.session-ended'),
  declined: t('desk.invite.declined', '{name}'), busy: t('desk.invite.busy', '{name}'), 'join-failed': t('desk.invite.join-failed', '{name}'),
  'friend-present': t('desk.invite.friend-present'), 'not-now': t('desk.invite.not-now'), forbidden: t('desk.invite.forbidden'),
  'too-many': t('desk.invite.too-many'), failed: t('desk.invite.failed'), expired: t('desk.invite.expired'),
});

// A fresh invite control for the session of `owner`; the friend joins on this service's join page.
function friendsFor(owner) {
  $('friends-invite').textContent = '';
  invite = new InviteControl($('friends-invite'), (m) => owner.send(m),
    { words: inviteWords(), joinPage: new URL('join?code=', location.href).href });
}

async function openPc(pc) {
  show('desk');
  $('notice').hidden = true;
  $('friends').hidden = true;
  $('desk-friends').setAttribute('aria-pressed', 'false');
  $('game-note').hidden = true;
  $('desk-game').checked = false;
  $('desk-name').textContent = pc.name || pc.id;
  $('desk-wait').hidden = false;
  $('transfers').textContent = '';
  $('clip').hidden = true;
  const canvas = $('screen');
  canvas.width = 16;
  canvas.height = 9;
  delete canvas.dataset.pictures;
  desk = new Desk(api, {
    status: (text) => { $('desk-wait-text').textContent = text; $('desk-wait').hidden = !text; },
    ready: (m) => {
      const box = $('monitor-box'), sel = $('monitor');
      const list = Array.isArray(m.monitors) ? m.monitors : [];
      sel.textContent = '';
      list.forEach((mon, i) => {
        const o = document.createElement('option');
        o.value = String(typeof mon.index === 'number' ? mon.index : i);
        o.textContent = mon.name || t('desk.monitor.number', i + 1) + (mon.width ? ' (' + mon.width + '\u00D7' + mon.height + ')' : '');
        sel.append(o);
      });
      if (m.allMonitors && list.length > 1) {
        const o = document.createElement('option');
        o.value = '-1';
        o.textContent = t('desk.monitor.all');
        sel.append(o);
      }
      sel.value = String(m.monitor);
      box.hidden = sel.options.length < 2;
      $('keys').focus();
    },
    figures,
    ended: (reason) => {
      document.body.dataset.ended = reason;
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
      if (document.body.dataset.view === 'signin') {
        if (accountGone) sayOnSignIn(reason);
        return;
      }
      notice(say(reason));
      // A PC that left the account may have left with the account itself: a look at the account
      // finds out (its refusal signs this page out, and the sign-in card says so).
      if (reason === 'device-removed' || reason === 'signed-out') api('GET', 'web/pcs').catch(() => {});
    },
    clipboard: (text) => {
      $('clip').textContent = t('desk.clipboard', text.length > 80 ? text.slice(0, 80) + '\u2026' : text);
      $('clip').dataset.text = text;
      $('clip').hidden = false;
      if (navigator.clipboard && document.hasFocus()) navigator.clipboard.writeText(text).catch(() => {});
    },
    transfer,
    game: (on, reason) => {
      $('desk-game').checked = on;
      $('game-note').textContent = reason ? gameRefusal(reason) : '';
      $('game-note').hidden = !reason;
    },
    friends: (m) => { if (invite) invite.handle(m); },
  });
  friendsFor(desk);
  delete document.body.dataset.ended;
  try {
    await desk.open(pc, canvas, $('keys'));
  } catch (e) {
    desk.end(e.reason || (e.status === 404 ? 'no-device' : e.status === 429 ? 'limit' : e.message));
  }
}

function wire() {
  const stage = $('stage'), canvas = $('screen'), keys = $('keys');
  const live = () => desk && !desk.ended;
  canvas.addEventListener('pointermove', (e) => { if (live()) desk.pointer('move', e); });
  canvas.addEventListener('pointerdown', (e) => {
    if (!live()) return;
    e.preventDefault();
    canvas.setPointerCapture(e.pointerId);
    keys.focus();
    desk.pointer('down', e);
  });
  canvas.addEventListener('pointerup', (e) => { if (live()) { e.preventDefault(); desk.pointer('up', e); } });
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  stage.addEventListener('wheel', (e) => { if (live()) { e.preventDefault(); desk.wheel(e); } }, { passive: false });
  keys.addEventListener('keydown', (e) => { if (live()) desk.key(e, true); });
  keys.addEventListener('keyup', (e) => { if (live()) desk.key(e, false); });
  keys.addEventListener('input', (e) => {
    if (!live()) return;
    if (!e.isComposing && e.data && e.inputType && e.inputType.startsWith('insert')) desk.text(e.data);
    if (!e.isComposing) keys.value = '';
  });
  keys.addEventListener('compositionend', (e) => { if (live()) { desk.text(e.data); keys.value = ''; } });
  keys.addEventListener('paste', (e) => {
    if (!live()) return;
    e.preventDefault();
    desk.paste(e.clipboardData ? e.clipboardData.getData('text/plain') : '');
  });
  window.addEventListener('blur', () => { if (live()) desk.releaseAll(); });
  stage.addEventListener('dragover', (e) => { if (live()) { e.preventDefault(); stage.classList.add('drop'); } });
  stage.addEventListener('dragleave', () => stage.classList.remove('drop'));
  stage.addEventListener('drop', (e) => {
    stage.classList.remove('drop');
    if (!live()) return;
    e.preventDefault();
    if (e.dataTransfer && e.dataTransfer.files.length) desk.sendFiles([...e.dataTransfer.files]);
  });
  $('desk-send').addEventListener('click', () => $('desk-files').click());
  $('desk-files').addEventListener('change', () => {
    if (live() && $('desk-files').files.length) desk.sendFiles([...$('desk-files').files]);
    $('desk-files').value = '';
  });
  $('desk-end').addEventListener('click', () => { if (desk) desk.close(); });
  $('desk-full').addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else $('desk').requestFullscreen().then(() => keys.focus()).catch(() => {});
  });
  $('desk-fit').addEventListener('click', () => {
    const fit = $('desk').classList.toggle('actual');
    $('desk-fit').setAttribute('aria-pressed', String(!fit));
  });
  $('desk-sound').addEventListener('change', () => { if (live()) desk.sound($('desk-sound').checked); });
  $('monitor').addEventListener('change', () => { if (live()) desk.monitor(Number($('monitor').value)); });
  $('desk-game').addEventListener('change', () => {
    if (!live()) return;
    const owner = desk;
    owner.gameMode($('desk-game').checked).catch((e) => { if (desk === owner) owner.on.game(false, e.reason || e.message); });
  });
  const friends = (open) => {
    $('friends').hidden = !open;
    $('desk-friends').setAttribute('aria-pressed', String(open));
  };
  $('desk-friends').addEventListener('click', () => friends($('friends').hidden));
  $('friends-close').addEventListener('click', () => friends(false));
  $('notice-back').addEventListener('click', () => { $('notice').hidden = true; desk = null; listPcs(); });
  $('signin-form').addEventListener('submit', signIn);
  $('signout').addEventListener('click', signOut);
  $('pcs-refresh').addEventListener('click', listPcs);
  window.addEventListener('beforeunload', () => { if (live()) desk.send({ type: Wire.Bye }); });
}

wire();
if (account.tokens) listPcs(); else show('signin');
