// The friend's page: joins a play session with the join code the owner of the PC gave, without
// an account. The service carries the offer and the PC's answer (`friends/join`, its events);
// then the session's picture arrives on the channel (byte 1 + a 14-byte chunk header + video,
// byte 2 + JSON), and the page sends the keys, the gamepad (the Gamepad API's standard layout
// as the PC's pad reports) and the voice signalling as JSON objects. Once that channel is open
// the page opens the video channel, which makes the PC stream in game mode: the frames come there as datagrams
// with parity (game_frames.js), the page answers the reference frames it decoded and reports
// what it lost, and the gamepad's states go there too (the PC takes a play session's pad from
// that channel only).
import { FriendVoice } from './friend_voice.js';
import { GameFrames } from './game_frames.js';
import { PictureStream } from './picture.js';
import { gathered } from './voice_links.js';
import { t } from './texts.js';
import * as Wire from './wire_names.js';

const $ = (id) => document.getElementById(id);
const enc = new TextEncoder(), dec = new TextDecoder();
let link = null;

const Reasons = {
  taken: t('join.reason.taken'),
  ended: t('join.reason.ended'),
  expired: t('join.reason.ended'),
  declined: t('join.reason.declined'),
  decline: t('join.reason.declined'),
  busy: t('join.reason.busy'),
  removed: t('join.reason.removed'),
  'friend-ended': t('join.reason.friend-ended'),
  'all-left': t('join.reason.all-left'),
  'link-lost': t('join.reason.link-lost'),
  'session-ended': t('join.reason.session-ended'),
  'pc-signed-out': t('join.reason.pc-signed-out'),
  'pc-removed': t('join.reason.pc-removed'),
  'pc-taken': t('join.reason.pc-taken'),
  'daily-limit': t('join.reason.daily-limit'),
  'not-found': t('join.reason.not-found'),
  left: t('join.reason.left'),
};
const say = (r) => Reasons[r] || t('join.reason.other', r);

// Standard-layout buttons of the Gamepad API and the pad's bits.
const PadBits = [0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200, 0, 0, 0x0020, 0x0010, 0x0040, 0x0080, 0x0001, 0x0002, 0x0004, 0x0008];
const axis = (v) => Math.max(-32768, Math.min(32767, Math.round((v || 0) * 32767)));
const trigger = (b) => Math.round(((b && b.value) || 0) * 255);

function show(id) {
  $('start').hidden = id !== 'start';
  $('play').hidden = id !== 'play';
}

function notice(text) {
  $('notice-text').textContent = text;
  $('notice').hidden = false;
  document.body.dataset.ended = 'yes';
}

async function call(path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers['X-Pylonar-Guest'] = token;
  const r = await fetch(path, { method: body === undefined ? 'GET' : 'POST', cache: 'no-store', headers, body: body === undefined ? undefined : JSON.stringify(body) });
  let a = {};
  try { a = await r.json(); } catch (e) { a = {}; }
  if (!r.ok) {
    const e = new Error(a.error || String(r.status));
    e.reason = r.status === 404 ? 'not-found' : r.status === 410 ? 'ended' : r.status === 429 ? 'daily-limit' : (a.error || String(r.status));
    throw e;
  }
  return a;
}

class Link {
  constructor(code, name) {
    this.code = code;
    this.name = name;
    this.picture = new PictureStream($('screen'), {
      status: (text) => { $('wait-text').textContent = text; },
      decoded: (stamp) => this.game.decoded(stamp),
      drawn: (count) => {
        // The keys go to the game from the first picture on.
        if (count === 1) $('stage').focus();
        $('wait').hidden = true;
      },
      keyFrame: () => this.send({ type: Wire.KeyFrame }),
    });
    this.held = new Set();
    this.padSeq = 0;
    this.padLast = '';
    this.ended = false;
    this.game = new GameFrames(this.picture, { send: (m) => this.send(m), fast: (m) => !!this.video && this.video.readyState === 'open' && this.fast(m) });
  }

  async join() {
    $('wait-text').textContent = t('join.joining');
    let servers = [];
    const relay = await call('friends/relay', { join: this.code });
    if (Array.isArray(relay.iceServers)) servers = relay.iceServers;
    const pc = new RTCPeerConnection({ iceServers: servers });
    this.pc = pc;
    const ch = pc.createDataChannel('friend');
    ch.binaryType = 'arraybuffer';
    this.ch = ch;
    ch.onmessage = (e) => this.message(new Uint8Array(e.data));
    ch.onclose = () => this.end('link-lost');
    // The PC starts the picture once the channel's first message, the page's hello, says what
    // this screen shows. The video channel (no order and no second try, as datagrams) opens
    // only then: the PC takes the first channel that opens for the friend's own, and a video
    // channel that beat this one there left the hello unheard until the PC gave up on it.
    ch.onopen = () => {
      this.send({ type: Wire.Hello, mode: 'pc', hz: 60 });
      if (this.ended || this.video) return;
      const video = pc.createDataChannel('video', { ordered: false, maxRetransmits: 0 });
      video.binaryType = 'arraybuffer';
      this.video = video;
      video.onmessage = (e) => this.game.datagram(new Uint8Array(e.data));
    };
    this.voice = new FriendVoice((m) => this.send(m), (v) => {
      $('voice').setAttribute('aria-pressed', String(v.on));
      $('voice').lastChild.textContent = v.on ? t('join.voice.on') : t('join.voice.off');
      $('voice-state').textContent = [v.hostOn ? t('join.voice.friend') : '', v.others ? t('join.voice.others', v.others) : ''].filter(Boolean).join(', ');
    });
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    const joined = await call('friends/join', { join: this.code, name: this.name, offer: pc.localDescription.sdp });
    this.id = joined.id;
    this.token = joined.token;
    $('host').textContent = joined.host ? t('join.with', joined.host) : '';
    $('wait-text').textContent = joined.host ? t('join.letting', joined.host) : t('join.letting.friend');
    let cursor = 0, answer = '';
    while (!answer && !this.ended) {
      const e = await call('friends/join/' + encodeURIComponent(this.id) + '/events?cursor=' + cursor, undefined, this.token);
      if (e.ended) throw Object.assign(new Error('ended'), { reason: e.reason || (e.decision === 'decline' ? 'declined' : 'ended') });
      if (e.decision === 'decline') throw Object.assign(new Error('declined'), { reason: 'declined' });
      if (typeof e.cursor === 'number') cursor = e.cursor;
      if (typeof e.answer === 'string') answer = e.answer;
    }
    if (this.ended) return;
    await pc.setRemoteDescription({ type: 'answer', sdp: answer });
    $('wait-text').textContent = t('common.connecting');
    this.tick = setInterval(() => this.ping(), 1000);
    this.padFrame = requestAnimationFrame(() => this.pads());
  }

  // Every second a ping with this page's figures (pictures a second, the last round trip),
  // which the PC shows its person for each player.
  ping() {
    const now = performance.now();
    if (this.lastTick) this.fps = Math.round((this.picture.pictures - this.lastPictures) * 1000 / (now - this.lastTick));
    this.lastTick = now;
    this.lastPictures = this.picture.pictures;
    const m = { type: Wire.Ping, n: Date.now(), rate: this.fps || 0 };
    if (this.rtt !== undefined) m.delay = Math.round(this.rtt);
    this.send(m);
  }

  send(m) {
    if (!this.ch || this.ch.readyState !== 'open') return false;
    this.ch.send(enc.encode(JSON.stringify(m)));
    return true;
  }

  // On the video channel, else the control channel.
  fast(m) {
    if (!this.video || this.video.readyState !== 'open') return this.send(m);
    this.video.send(enc.encode(JSON.stringify(m)));
    return true;
  }

  // On both: what must come soon and must come (a control channel held up behind its
  // retransmissions is late, a datagram may be lost).
  both(m) {
    this.fast(m);
    if (this.video && this.video.readyState === 'open') this.send(m);
  }

  message(a) {
    if (a.length === 0) return;
    if (a[0] === 1) {
      if (!this.picture.decoder) this.picture.start('h264');
      return this.picture.chunk(a);
    }
    if (a[0] !== 2) return;
    let m;
    try { m = JSON.parse(dec.decode(a.subarray(1))); } catch (e) { return; }
    if (!m || typeof m !== 'object' || this.voice.handle(m)) return;
    if (m.type === Wire.Hello) this.picture.start(m.codec);
    else if (m.type === Wire.Resize) this.picture.waitingKey = true;
    else if (m.type === Wire.Pong && typeof m.n === 'number') this.rtt = Date.now() - m.n;
    else if (m.type === Wire.Bye) this.end(m.reason === 'removed' || m.reason === 'friend-removed' ? 'removed' : (m.reason || 'ended'));
    else if (m.type === Wire.TargetStatus) $('play-state').textContent = m.ok === false || m.pending ? t('join.window.away') : (m.title || '');
    else if (m.type === Wire.KeyRefused) $('play-state').textContent = t('join.key.refused');
  }

  key(e, down) {
    if (!e.code || e.repeat) return;
    if (down) this.held.add(e.code);
    else if (!this.held.delete(e.code)) return;
    e.preventDefault();
    this.send({ type: Wire.Key, key: e.code, down });
  }

  // The first gamepad, whenever its state changes (and once a second, so the PC keeps it).
  pads() {
    if (this.ended) return;
    const pad = [...(navigator.getGamepads ? navigator.getGamepads() : [])].find((p) => p && p.connected);
    if (pad) {
      let buttons = 0;
      pad.buttons.forEach((b, i) => { if (b.pressed && PadBits[i]) buttons |= PadBits[i]; });
      const state = { type: Wire.Gamepad, pad: 0, buttons, lx: axis(pad.axes[0]), ly: axis(-pad.axes[1]), rx: axis(pad.axes[2]), ry: axis(-pad.axes[3]),
        lt: trigger(pad.buttons[6]), rt: trigger(pad.buttons[7]) };
      const text = JSON.stringify(state);
      const now = performance.now();
      if (text !== this.padLast || now - (this.padAt || 0) > 1000) {
        this.padLast = text;
        this.padAt = now;
        state.id = ++this.padSeq;
        // On both channels: the PC takes the first friend's pad from the video channel alone,
        // a later friend's from either (a relayed link has no game mode), each state once.
        this.both(state);
      }
      $('pad').textContent = t('join.pad', pad.id.slice(0, 40));
    }
    this.padFrame = requestAnimationFrame(() => this.pads());
  }

  leave() {
    this.send({ type: Wire.Bye });
    if (this.id) call('friends/join/' + encodeURIComponent(this.id) + '/end', { reason: 'left' }, this.token).catch(() => {});
    this.end('left');
  }

  end(reason) {
    if (this.ended) return;
    this.ended = true;
    clearInterval(this.tick);
    this.game.stop();
    cancelAnimationFrame(this.padFrame);
    if (this.voice) this.voice.drop();
    if (this.ch) this.ch.onclose = null;
    if (this.video) this.video.onmessage = null;
    this.picture.close();
    try { if (this.pc) this.pc.close(); } catch (e) { /* closed already */ }
    document.body.dataset.reason = reason;
    // Nothing is on its way any more: no spinner goes on behind the notice.
    $('wait').hidden = true;
    notice(say(reason));
  }
}

$('code').value = (new URLSearchParams(location.search).get('code') || '').toUpperCase();
$('join-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  $('join-error').textContent = '';
  const code = $('code').value.replace(/[^A-Za-z0-9]/g, '').toUpperCase();
  if (!/^[A-HJ-NP-Z2-9]{9}$/.test(code)) {
    $('join-error').textContent = t('join.code.bad');
    return;
  }
  $('join-go').disabled = true;
  link = new Link(code, $('name').value.trim());
  show('play');
  $('wait').hidden = false;
  try {
    await link.join();
  } catch (err) {
    if (!link.ended) link.end(err.reason || err.message);
  } finally {
    $('join-go').disabled = false;
  }
});
const stage = $('stage');
stage.addEventListener('keydown', (e) => { if (link && !link.ended) link.key(e, true); });
stage.addEventListener('keyup', (e) => { if (link && !link.ended) link.key(e, false); });
stage.addEventListener('pointerdown', () => stage.focus());
window.addEventListener('blur', () => { if (link && !link.ended) { link.held.clear(); link.send({ type: Wire.ReleaseAll }); } });
$('leave').addEventListener('click', () => link && link.leave());
$('voice').addEventListener('click', () => link && link.voice && link.voice.setOn(!link.voice.on));
$('full').addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else $('play').requestFullscreen().then(() => stage.focus()).catch(() => {});
});
$('notice-again').addEventListener('click', () => { $('notice').hidden = true; delete document.body.dataset.ended; show('start'); });
window.addEventListener('beforeunload', () => { if (link && !link.ended) link.send({ type: Wire.Bye }); });
