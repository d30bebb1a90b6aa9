// The desk session in the browser: the WebRTC link to one PC (the offer goes through the
// service, which leaves it for the PC; the PC's answer comes back the same way), the picture
// decoded by the browser's own decoder, and the keyboard, pointer, wheel, clipboard and files of
// the person in front of it. The wire: the PC sends byte 1 + a 14-byte chunk header + video,
// byte 2 + JSON, byte 3 + a 64-bit time stamp + an ADTS frame of AAC sound, byte 5 + a 32-bit
// id + the data of a file the person asked of the PC; the page sends JSON objects as binary
// messages and byte 4 + a 32-bit id + file data. In game mode the picture comes on a channel of
// its own, the video channel, as datagrams (game_frames.js); friends the person invites join
// the session while it runs (the PC's invite messages go to the page's `friends` hook).
import { t } from './texts.js';
import { PictureStream } from './picture.js';
import { LinkError as DeskError, waitFor, open as openLink, watch as watchLink, close as closeLink } from './link.js';
import { GameFrames } from './game_frames.js';
import * as Wire from './wire_names.js';

const FileChunk = 49152, FileWindow = 1 << 20;
// WebCodecs' type of a chunk that decodes by itself, as each frame of the PC's sound does.
const WholeChunk = 'key';
const enc = new TextEncoder(), dec = new TextDecoder();

// The picture's place within the canvas element, which keeps the picture's aspect.
function pictureRect(canvas) {
  const r = canvas.getBoundingClientRect();
  const w = canvas.width, h = canvas.height;
  const scale = Math.min(r.width / w, r.height / h);
  const dw = w * scale, dh = h * scale;
  return { left: r.left + (r.width - dw) / 2, top: r.top + (r.height - dh) / 2, width: dw, height: dh };
}

const Buttons = ['left', 'middle', 'right'];

// The notches of the wheel in one wheel event, on one axis. What a notch is differs between
// browsers: Chromium sends 100-120 CSS pixels, Firefox lines, three of them on one system and
// six on another (under X it sends six). In lines a notch is the smallest step this page has
// had on that axis (a whole line at least), so the first event is one notch and a browser's
// own step is never counted twice; in pixels it is 100 of them, in pages a tenth of one. An
// event that moves is at least one notch, and at most 20.
class WheelNotches {
  constructor() { this.line = { x: 0, y: 0 }; }
  of(delta, mode, axis) {
    if (!delta || !Number.isFinite(delta)) return 0;
    let unit = mode === 2 ? 0.1 : 100;
    if (mode === 1) {
      const step = Math.max(1, Math.abs(delta));
      if (!this.line[axis] || step < this.line[axis]) this.line[axis] = step;
      unit = this.line[axis];
    }
    const n = Math.abs(delta) / unit;
    return Math.sign(delta) * Math.min(20, Math.max(1, Math.round(n)));
  }
}

// Whether the connection runs through a relay at either end. The PC reads only its own end of
// the pair, so a relay on this browser's side is the browser's to tell.
async function relayedPair(peer) {
  try {
    const stats = await peer.getStats();
    let pair = null;
    stats.forEach((s) => { if (s.type === 'transport' && s.selectedCandidatePairId) pair = stats.get(s.selectedCandidatePairId); });
    if (!pair) return false;
    return [pair.localCandidateId, pair.remoteCandidateId].some((id) => { const c = stats.get(id); return !!c && c.candidateType === 'relay'; });
  } catch (e) {
    return false;
  }
}

class Desk {
  // `api(method, path, body)` answers the service's JSON; `events` are the page's hooks:
  // status(text), ready(hello), figures(object), ended(reason), clipboard(text),
  // transfer(id, name, done, total, state), game(on, reason) whenever game mode starts, stops
  // or is refused, friends(message) for the PC's invite and friend messages.
  constructor(api, events) {
    this.api = api;
    this.on = events;
    this.held = new Set();
    this.buttons = new Set();
    this.ended = false;
    this.sent = new Map();
    this.nextFile = 1;
    this.pingAt = new Map();
    this.rtt = 0;
    this.got = new Map();
    this.soundFrames = 0;
    this.soundPeak = 0;
  }

  async open(pc, canvas, keys) {
    current = this;
    this.device = pc.id;
    this.canvas = canvas;
    this.keys = keys;
    this.picture = new PictureStream(canvas, {
      status: (text) => this.on.status(text),
      decoded: (stamp) => { if (this.game) this.game.decoded(stamp); },
      drawn: (count) => { if (count === 1) this.on.status(''); },
      keyFrame: () => this.send({ type: Wire.KeyFrame }),
    });
    await openLink(this, pc, 'pc');
    if (this.ended) return;
    const relay = await relayedPair(this.peer);
    if (this.ended) return;
    const r = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    // `pings`: this page pings every second (tick), so the PC takes its silence for its end.
    this.send({ type: Wire.Hello, mode: 'pc', relay, pings: true, width: Math.round(screen.width * ratio), height: Math.round(screen.height * ratio),
      viewWidth: Math.round(r.width), viewHeight: Math.round(r.height), quality: 'high', audio: false, clock: Date.now() });
    this.watch = setInterval(() => this.tick(), 1000);
  }

  // Every second: the figures, a ping for the round trip, and whether the session still counts
  // at the service (the PC may have left the account).
  async tick() {
    if (this.ended) return;
    const now = performance.now();
    if (this.lastTick) {
      const s = (now - this.lastTick) / 1000;
      this.fps = Math.round((this.picture.pictures - this.lastPictures) / s);
      this.kbps = Math.round((this.picture.bytes - this.lastBytes) * 8 / 1000 / s);
    }
    // The ping carries this browser's figures, which the PC shows its person beside the players.
    const n = (this.pingN = (this.pingN || 0) + 1);
    this.pingAt.set(n, now);
    const ping = { type: Wire.Ping, n, rate: this.fps || 0 };
    if (this.rtt !== undefined) ping.delay = Math.round(this.rtt);
    this.send(ping);
    this.lastTick = now;
    this.lastPictures = this.picture.pictures;
    this.lastBytes = this.picture.bytes;
    this.on.figures({ fps: this.fps || 0, kbps: this.kbps || 0, rtt: Math.round(this.rtt), codec: this.codec || '',
      width: this.canvas.width, height: this.canvas.height, relayed: !!(this.ready && this.ready.relayed), game: !!this.game,
      pc: this.ready ? { kbps: this.ready.bitrate, fps: this.ready.fps, hardware: this.ready.hardware, encodeMs: this.encodeMs } : null });
    await watchLink(this);
  }

  send(m) {
    if (!this.ch || this.ch.readyState !== 'open') return false;
    this.ch.send(enc.encode(JSON.stringify(m)));
    return true;
  }

  // On the video channel; false while it is not open.
  fast(m) {
    if (!this.video || this.video.readyState !== 'open') return false;
    this.video.send(enc.encode(JSON.stringify(m)));
    return true;
  }

  // ---- game mode ------------------------------------------------------------------------

  // Asks the PC to stream in game mode, or as before. Game mode needs the video channel,
  // which is opened at the first ask and kept for the session.
  async gameMode(on) {
    if (on && !this.video) {
      const video = this.peer.createDataChannel('video', { ordered: false, maxRetransmits: 0 });
      video.binaryType = 'arraybuffer';
      video.onmessage = (e) => { if (this.game) this.game.datagram(new Uint8Array(e.data)); };
      this.video = video;
      await waitFor(() => video.readyState === 'open' || this.ended, 15000, 'no-video-channel');
    }
    this.send({ type: Wire.GameMode, on });
  }

  // The PC's stream information says whether it streams in game mode; the frames of each
  // start of it are received afresh.
  gameState(on) {
    if (on && !this.game) this.game = new GameFrames(this.picture, { send: (m) => this.send(m), fast: (m) => this.fast(m) });
    if (!on && this.game) { this.game.stop(); this.game = null; }
    this.on.game(on, '');
  }

  message(a) {
    if (a.length === 0) return;
    if (a[0] === 1) return this.picture.chunk(a);
    if (a[0] === 3) return this.aac(a);
    if (a[0] === 5) return this.fileData(a);
    if (a[0] !== 2) return;
    let m;
    try { m = JSON.parse(dec.decode(a.subarray(1))); } catch (e) { return; }
    if (!m || typeof m !== 'object') return;
    switch (m.type) {
      case Wire.Hello: this.hello(m); break;
      case Wire.Resize: this.picture.waitingKey = true; break;
      case Wire.Pong: {
        const at = this.pingAt.get(m.n);
        if (at !== undefined) { this.rtt = performance.now() - at; this.pingAt.delete(m.n); }
        if (typeof m.encodeMs === 'number') this.encodeMs = m.encodeMs;
        break;
      }
      case Wire.Ping: this.send({ type: Wire.Pong, n: m.n }); break;
      // Another browser took the PC, or the PC left the account: said as such; else the PC ended it.
      case Wire.Bye: this.end(['replaced', 'signed-out', 'device-removed'].includes(m.reason) ? m.reason : 'pc-ended'); break;
      case Wire.Clipboard: if (typeof m.value === 'string') this.on.clipboard(m.value); break;
      case Wire.Desktop: this.on.status(m.shown === false ? (m.reason || t('desk.hidden')) : ''); break;
      case Wire.Refused: break;
      case Wire.Audio: this.audio(m); break;
      case Wire.GameMode: if (m.on === false) this.on.game(false, typeof m.reason === 'string' ? m.reason : ''); break;
      case Wire.Invite: case Wire.Friend: this.on.friends(m); break;
      case Wire.FileList: if (panel) panel.listed(m); break;
      case Wire.SendStart: case Wire.SendEnd: case Wire.SendAbort: case Wire.SendFailed: this.getMessage(m); break;
      default: this.fileMessage(m);
    }
  }

  hello(m) {
    this.ready = m;
    this.codec = typeof m.codec === 'string' ? m.codec : 'h264';
    this.picture.start(this.codec);
    this.gameState(m.gameMode === true);
    this.on.ready(m);
  }

  // ---- sound ----------------------------------------------------------------------------

  // The PC says what its sound is; AAC frames then come behind their time stamps and play as
  // they come, a little ahead of the clock.
  audio(m) {
    this.soundRate = Number(m.rate) || 48000;
    if (m.on === false || typeof AudioDecoder === 'undefined') return;
    if (!this.player) this.player = new AudioContext();
    if (this.soundDecoder) { try { this.soundDecoder.close(); } catch (e) { /* closed already */ } }
    this.soundDecoder = new AudioDecoder({ output: (d) => this.play(d), error: () => { this.soundDecoder = null; } });
    this.soundDecoder.configure({ codec: 'mp4a.40.2', sampleRate: this.soundRate, numberOfChannels: 2 });
    this.playAt = 0;
  }

  aac(a) {
    this.soundBytes = (this.soundBytes || 0) + a.length;
    this.canvas.dataset.soundBytes = String(this.soundBytes);
    if (a.length < 10 || !this.soundDecoder || this.soundDecoder.state !== 'configured') return;
    const stamp = Number(new DataView(a.buffer, a.byteOffset, a.length).getBigUint64(1));
    try { this.soundDecoder.decode(new EncodedAudioChunk({ type: WholeChunk, timestamp: stamp, data: a.subarray(9) })); } catch (e) { /* the next one */ }
  }

  play(d) {
    const ctx = this.player;
    const buffer = ctx.createBuffer(d.numberOfChannels, d.numberOfFrames, d.sampleRate);
    for (let c = 0; c < d.numberOfChannels; c++) {
      const plane = new Float32Array(d.numberOfFrames);
      d.copyTo(plane, { planeIndex: c, format: 'f32-planar' });
      buffer.copyToChannel(plane, c);
      for (let i = 0; i < plane.length; i += 16) if (Math.abs(plane[i]) > this.soundPeak) this.soundPeak = Math.abs(plane[i]);
    }
    d.close();
    // What came of the sound, for a look at the page: frames played and their loudest sample.
    this.canvas.dataset.soundFrames = String(++this.soundFrames);
    this.canvas.dataset.soundPeak = this.soundPeak.toFixed(3);
    const src = ctx.createBufferSource();
    src.buffer = buffer;
    src.connect(ctx.destination);
    const now = ctx.currentTime;
    if (this.playAt < now || this.playAt > now + 0.5) this.playAt = now + 0.08;
    src.start(this.playAt);
    this.playAt += buffer.duration;
  }

  // ---- input ----------------------------------------------------------------------------

  // The pointer's place as fractions of the picture, or null outside it.
  place(e) {
    const r = pictureRect(this.canvas);
    const x = (e.clientX - r.left) / r.width, y = (e.clientY - r.top) / r.height;
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return null;
    return { x, y };
  }

  pointer(kind, e) {
    const p = this.place(e);
    if (!p && kind === 'move') return;
    const m = { type: Wire.Pointer, kind, x: p ? p.x : 0, y: p ? p.y : 0 };
    if (kind !== 'move') {
      m.button = Buttons[e.button] || 'left';
      if (kind === 'down') this.buttons.add(m.button); else this.buttons.delete(m.button);
      if (kind === 'down' && !p) return;
      if (!p) { delete m.x; delete m.y; this.lastMove && Object.assign(m, this.lastMove); }
    }
    if (p) this.lastMove = p;
    this.send(m);
  }

  wheel(e) {
    // Up is positive on the PC. The mode is read before the deltas: Firefox hands a page
    // that reads a delta first pixels in place of lines.
    if (!this.notches) this.notches = new WheelNotches();
    const mode = e.deltaMode;
    const v = this.notches.of(e.deltaY, mode, 'y'), h = this.notches.of(e.deltaX, mode, 'x');
    if (v) this.send({ type: Wire.Wheel, notches: -v });
    if (h) this.send({ type: Wire.Wheel, notches: h, horizontal: true });
  }

  key(e, down) {
    if (down) {
      if (e.isComposing || e.keyCode === 229) return;
      // A character without a shortcut modifier goes as text (the PC types it whatever its
      // layout); every other key goes as the key itself.
      const plain = !e.ctrlKey && !e.metaKey && !(e.altKey && !e.getModifierState('AltGraph'));
      if (plain && [...e.key].length === 1) return;
      if (!e.code) return;
      // A paste goes as the browser's clipboard first, then the chord.
      if ((e.ctrlKey || e.metaKey) && e.code === 'KeyV') { this.pastePending = true; return; }
      e.preventDefault();
      this.held.add(e.code);
      this.send({ type: Wire.Key, key: e.code, down: true });
    } else {
      if (!this.held.has(e.code)) return;
      e.preventDefault();
      this.held.delete(e.code);
      this.send({ type: Wire.Key, key: e.code, down: false });
    }
  }

  text(t) {
    if (!t) return;
    // The PC takes at most 2 000 UTF-16 units in one message.
    for (let i = 0; i < t.length; i += 2000) {
      let end = Math.min(t.length, i + 2000);
      if (end < t.length && /[\uD800-\uDBFF]/.test(t[end - 1])) end--;
      this.send({ type: Wire.Text, text: t.slice(i, end) });
      if (end !== i + 2000) i = end - 2000;
    }
  }

  paste(text) {
    if (typeof text === 'string' && text.length > 0 && text.length <= 524288) this.send({ type: Wire.Clipboard, value: text });
    if (this.pastePending) {
      this.pastePending = false;
      this.send({ type: Wire.Key, key: 'KeyV', down: true });
      this.send({ type: Wire.Key, key: 'KeyV', down: false });
    }
  }

  releaseAll() {
    this.held.clear();
    this.buttons.clear();
    this.send({ type: Wire.ReleaseAll });
  }

  monitor(index) { this.send({ type: Wire.Monitor, index }); }
  // The sound's player is made here, at the person's click, where the browser lets it play.
  sound(on) {
    if (on && !this.player && typeof AudioContext !== 'undefined') this.player = new AudioContext();
    if (this.player) (on ? this.player.resume() : this.player.suspend()).catch(() => {});
    this.send({ type: Wire.AudioSwitch, on });
  }

  // ---- files ----------------------------------------------------------------------------

  async sendFiles(files) {
    for (const file of files) {
      const id = this.nextFile++;
      const t = { file, id, done: 0, cancelled: false };
      this.sent.set(id, t);
      this.on.transfer(id, file.name, 0, file.size, 'sending');
      this.send({ type: Wire.FileOffer, id, name: file.name, size: file.size });
      try {
        for (let at = 0; at < file.size && !t.cancelled; at += FileChunk) {
          const part = new Uint8Array(await file.slice(at, Math.min(file.size, at + FileChunk)).arrayBuffer());
          await waitFor(() => !this.ch || this.ch.bufferedAmount < FileWindow || this.ended, 60000, 'stalled');
          if (this.ended) throw new DeskError('ended');
          const frame = new Uint8Array(5 + part.length);
          frame[0] = 4;
          new DataView(frame.buffer).setUint32(1, id);
          frame.set(part, 5);
          this.ch.send(frame);
          t.done = at + part.length;
          this.on.transfer(id, file.name, t.done, file.size, 'sending');
        }
        if (t.cancelled) {
          if (!t.finished) {
            this.send({ type: Wire.FileCancel, id });
            this.on.transfer(id, file.name, t.done, file.size, 'cancelled');
          }
        } else {
          this.send({ type: Wire.FileEnd, id });
        }
      } catch (e) {
        this.on.transfer(id, file.name, t.done, file.size, 'failed');
      }
    }
  }

  cancel(id) {
    const t = this.sent.get(id);
    if (t && !t.finished) t.cancelled = true;
  }

  // ---- files from the PC ----------------------------------------------------------------

  list(path) { this.send({ type: Wire.FileList, path: path || '' }); }
  getFile(path) { this.send({ type: Wire.FileGet, path }); }
  cancelGet(id) {
    const g = this.got.get(id);
    if (g && !g.finished) { g.cancelled = true; this.send({ type: Wire.SendCancel, id }); }
  }

  // The PC starts a file it sends (id, name, size, path), ends it, gives it up (with why), or
  // could not start one (path, message).
  getMessage(m) {
    if (m.type === Wire.SendFailed) {
      const key = 'path:' + String(m.path);
      gotRow(key, String(m.path).split('/').pop(), 0, 0, 'failed', typeof m.message === 'string' ? m.message : '', null);
      return;
    }
    const id = typeof m.id === 'number' ? m.id : -1;
    if (m.type === Wire.SendStart) {
      if (id < 1 || this.got.has(id)) return;
      const g = { name: typeof m.name === 'string' && m.name ? m.name : 'file', size: Number(m.size) || 0, parts: [], done: 0 };
      this.got.set(id, g);
      gotRow(id, g.name, 0, g.size, 'receiving', '', () => this.cancelGet(id));
      return;
    }
    const g = this.got.get(id);
    if (!g || g.finished) return;
    g.finished = true;
    if (m.type === Wire.SendEnd && g.done === g.size) {
      const url = URL.createObjectURL(new Blob(g.parts, { type: 'application/octet-stream' }));
      g.parts = [];
      const a = document.createElement('a');
      a.href = url;
      a.download = g.name;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      gotRow(id, g.name, g.done, g.size, 'received', '', null);
    } else {
      g.parts = [];
      const why = m.type === Wire.SendEnd ? t('desk.get.short') : typeof m.message === 'string' ? m.message : '';
      gotRow(id, g.name, g.done, g.size, g.cancelled ? 'cancelled' : 'failed', g.cancelled ? '' : why, null);
    }
  }

  fileData(a) {
    if (a.length < 5) return;
    const id = new DataView(a.buffer, a.byteOffset, a.length).getUint32(1);
    const g = this.got.get(id);
    if (!g || g.finished) return;
    g.parts.push(a.slice(5));
    g.done += a.length - 5;
    const now = performance.now();
    if (now - (g.shownAt || 0) > 100) {
      g.shownAt = now;
      gotRow(id, g.name, g.done, g.size, 'receiving', '', () => this.cancelGet(id));
    }
  }

  // The PC's word on a file it received: saved (under the name it chose) or failed.
  fileMessage(m) {
    const id = typeof m.id === 'number' ? m.id : -1;
    const t = this.sent.get(id);
    if (!t) return;
    if (m.type === Wire.FileSaved) {
      t.finished = true;
      this.on.transfer(id, t.file.name, t.file.size, t.file.size, 'sent', typeof m.name === 'string' ? m.name : '');
    } else if (m.type === Wire.FileError) {
      t.finished = true;
      t.cancelled = true;
      this.on.transfer(id, t.file.name, t.done, t.file.size, 'failed', typeof m.message === 'string' ? m.message : '');
    }
  }

  // ---- the end --------------------------------------------------------------------------

  // The owner ends it: the PC hears the bye on the link and the service hears the end.
  close() { return closeLink(this); }

  end(reason) {
    if (this.ended) return;
    this.ended = true;
    clearInterval(this.watch);
    if (this.game) this.game.stop();
    for (const [id, g] of this.got) if (!g.finished) { g.finished = true; gotRow(id, g.name, g.done, g.size, 'failed', '', null); }
    if (this.picture) this.picture.close();
    try { if (this.soundDecoder) this.soundDecoder.close(); } catch (e) { /* closed already */ }
    if (this.player) this.player.close().catch(() => {});
    if (this.ch) this.ch.onclose = null;
    try { if (this.peer) this.peer.close(); } catch (e) { /* closed already */ }
    this.on.ended(reason);
  }
}

// A row among the transfers, either way (made at its first call, kept up after): the file's
// name with what happens to it (`word`, and `detail` in brackets), its progress and, while
// `cancel` is given, the cancel button that calls it. The state is the row's data-state.
function transferRow(key, name, word, detail, done, total, state, cancel) {
  const box = document.getElementById('transfers');
  if (!box) return;
  let row = box.querySelector('.transfer[data-id="' + CSS.escape(key) + '"]');
  if (!row) {
    row = document.createElement('div');
    row.className = 'transfer';
    row.dataset.id = key;
    const label = document.createElement('span');
    label.className = 'transfer-name';
    const bar = document.createElement('progress');
    const stop = document.createElement('button');
    stop.type = 'button';
    stop.className = 'transfer-cancel';
    stop.title = t('common.cancel');
    stop.textContent = '\u2715';
    row.append(label, bar, stop);
    box.append(row);
  }
  row.dataset.state = state;
  row.querySelector('.transfer-name').textContent = name + ' \u2014 ' + word + (detail ? ' (' + detail + ')' : '');
  const bar = row.querySelector('progress');
  bar.max = Math.max(1, total);
  bar.value = done;
  const stop = row.querySelector('.transfer-cancel');
  stop.hidden = !cancel;
  stop.onclick = cancel;
}

// A row of a file from the PC among the transfers, with its progress and, while it comes, its
// cancel button.
function gotRow(id, name, done, total, state, detail, cancel) {
  const words = { receiving: t('desk.get.receiving'), received: t('desk.get.received'), failed: t('desk.file.failed'), cancelled: t('desk.file.cancelled') };
  transferRow('pc-' + id, name, words[state], detail, done, total, state, cancel);
}

// The PC's folders, to pick a file to bring into the browser: the folder's path (typed, or
// one up), its folders to go into and its files, each with its size and a download button.
class FilePanel {
  constructor() {
    const $ = (id) => document.getElementById(id);
    this.box = $('pc-files');
    this.pathBox = $('pc-files-path');
    this.items = $('pc-files-list');
    this.note = $('pc-files-note');
    this.parent = null;
    this.size = new Intl.NumberFormat(t.language, { maximumFractionDigits: 1 });
    $('desk-get').addEventListener('click', () => {
      if (!this.box.hidden) { this.box.hidden = true; return; }
      this.box.hidden = false;
      if (current) current.list(this.pathBox.value);
    });
    $('pc-files-go').addEventListener('submit', (e) => { e.preventDefault(); if (current) current.list(this.pathBox.value); });
    $('pc-files-up').addEventListener('click', () => { if (current && this.parent) current.list(this.parent); });
    $('pc-files-close').addEventListener('click', () => { this.box.hidden = true; });
  }

  bytes(n) {
    let i = 0;
    while (n >= 1024 && i < 3) { n /= 1024; i++; }
    const v = this.size.format(n);
    return i === 0 ? t('desk.size.b', v) : i === 1 ? t('desk.size.kb', v) : i === 2 ? t('desk.size.mb', v) : t('desk.size.gb', v);
  }

  listed(m) {
    const path = typeof m.path === 'string' ? m.path : '';
    this.pathBox.value = path;
    this.parent = typeof m.parent === 'string' ? m.parent : null;
    document.getElementById('pc-files-up').disabled = !this.parent;
    this.items.textContent = '';
    const list = Array.isArray(m.list) ? m.list : [];
    const join = (name) => (path.endsWith('/') ? path : path + '/') + name;
    for (const e of list) {
      if (!e || typeof e.name !== 'string') continue;
      const li = document.createElement('li');
      li.className = 'pc-file' + (e.folder ? ' folder' : '');
      li.dataset.name = e.name;
      const icon = document.createElement('span');
      icon.className = 'glyph';
      icon.setAttribute('aria-hidden', 'true');
      icon.textContent = e.folder ? '\u25A1' : '\u25A4';
      const name = document.createElement('span');
      name.className = 'pc-file-name';
      name.textContent = e.name;
      li.append(icon, name);
      if (e.folder) {
        li.tabIndex = 0;
        li.addEventListener('click', () => current && current.list(join(e.name)));
        li.addEventListener('keydown', (k) => { if (k.key === 'Enter' && current) current.list(join(e.name)); });
      } else {
        const size = document.createElement('span');
        size.className = 'pc-file-size';
        size.textContent = this.bytes(Number(e.size) || 0);
        const get = document.createElement('button');
        get.type = 'button';
        get.className = 'pc-file-get';
        get.title = t('desk.get.file.title');
        get.textContent = t('desk.get.file');
        get.addEventListener('click', () => current && current.getFile(join(e.name)));
        li.append(size, get);
      }
      this.items.append(li);
    }
    this.note.textContent = typeof m.message === 'string' ? m.message : m.more ? t('desk.get.more') : list.length ? '' : t('desk.get.empty');
  }
}

let current = null, panel = null;
if (document.getElementById('pc-files')) panel = new FilePanel();

// Full window: the desk takes the whole of the browser's window, the page's bar goes.
const fullWindow = document.getElementById('desk-window');
if (fullWindow) {
  fullWindow.addEventListener('click', () => {
    const on = document.body.classList.toggle('full-window');
    fullWindow.setAttribute('aria-pressed', String(on));
  });
}

export { Desk, pictureRect, transferRow };
