// The PC's picture in the browser, which the desk and the join page share: video chunks (byte 1
// + a 14-byte header whose second byte flags a key frame 1, the first chunk 2, the last 4) put
// back together, or whole frames (game mode's, rebuilt from their datagrams), decoded by the
// browser's own decoder (WebCodecs) from a key frame on and drawn on a canvas.
import { t } from './texts.js';

const ChunkHeader = 14, KeyBit = 1, FirstBit = 2, LastBit = 4;

// Runs `fn` as a new task, behind the tasks already queued (a message to the page itself;
// a timer where there is no channel).
const soon = (() => {
  if (typeof MessageChannel !== 'function') return (fn) => setTimeout(fn, 0);
  const channel = new MessageChannel();
  const queued = [];
  channel.port1.onmessage = () => { const fn = queued.shift(); if (fn) fn(); };
  return (fn) => { queued.push(fn); channel.port2.postMessage(0); };
})();

// The decoder's codec string for each codec word of the PC.
const Codecs = { h264: 'avc1.640033', hevc: 'hvc1.1.6.L153.B0', av1: 'av01.0.08M.08' };

class PictureStream {
  // `hooks`: status(text) says what keeps the picture away, decoded(stamp) follows each
  // picture decoded and drawn(count, stamp) each one drawn (with the stamp its frame was
  // given), keyFrame() asks the PC for a key frame.
  constructor(canvas, hooks) {
    this.canvas = canvas;
    this.g = canvas.getContext('2d');
    this.on = hooks;
    this.decoder = null;
    this.codec = 'h264';
    this.waitingKey = true;
    this.parts = [];
    this.partKey = false;
    this.frames = 0;
    this.pictures = 0;
    this.bytes = 0;
    this.waiting = null;
    this.drawSoon = false;
  }

  // A new decoder for the PC's codec word; the next picture it decodes is a key frame.
  start(codec) {
    this.codec = typeof codec === 'string' ? codec : 'h264';
    this.waitingKey = true;
    this.close();
    if (typeof VideoDecoder === 'undefined') {
      this.on.status(t('picture.no-decoder'));
      return;
    }
    try {
      // A browser without a decoder for the codec (Firefox without the system's libavcodec
      // for H.264) closes it with NotSupportedError: a new one would fail the same way, so
      // the page says what the browser lacks. Another error starts a new decoder.
      this.decoder = new VideoDecoder({
        output: (f) => this.decoded(f),
        error: (e) => {
          if (e && e.name === 'NotSupportedError') {
            this.decoder = null;
            this.on.status(t('picture.no-codec', this.codec.toUpperCase()));
            return;
          }
          this.start(this.codec);
          this.on.keyFrame();
        },
      });
      this.decoder.configure({ codec: Codecs[this.codec] || Codecs.h264, optimizeForLatency: true });
    } catch (e) {
      this.decoder = null;
      this.on.status(t('picture.no-codec', this.codec));
    }
  }

  close() {
    if (this.decoder) { try { this.decoder.close(); } catch (e) { /* closed already */ } }
    this.decoder = null;
    if (this.waiting) { this.waiting.close(); this.waiting = null; }
  }

  // A decoded picture is drawn in a task of its own, after those already queued: pictures
  // that queued up while the page was busy take each other's place before it, so a page that
  // falls behind shows the newest picture instead of working through old ones, and a page
  // that keeps up draws each at once. Every picture is told as decoded, drawn or not: the
  // PC's reference frames are the decoder's from then on.
  decoded(f) {
    if (this.waiting) this.waiting.close();
    this.waiting = f;
    if (this.on.decoded) this.on.decoded(f.timestamp);
    if (this.drawSoon) return;
    this.drawSoon = true;
    soon(() => {
      this.drawSoon = false;
      const next = this.waiting;
      this.waiting = null;
      if (next) this.draw(next);
    });
  }

  draw(f) {
    if (this.canvas.width !== f.displayWidth || this.canvas.height !== f.displayHeight) {
      this.canvas.width = f.displayWidth;
      this.canvas.height = f.displayHeight;
    }
    this.g.drawImage(f, 0, 0);
    const stamp = f.timestamp;
    f.close();
    this.pictures++;
    this.canvas.dataset.pictures = String(this.pictures);
    this.on.drawn(this.pictures, stamp);
  }

  // One chunk message as it came (its kind byte first).
  chunk(a) {
    this.bytes += a.length;
    if (a.length < ChunkHeader) return;
    const flags = a[1];
    if (flags & FirstBit) { this.parts = []; this.partKey = (flags & KeyBit) !== 0; }
    this.parts.push(a.subarray(ChunkHeader));
    if (!(flags & LastBit)) return;
    const data = new Uint8Array(this.parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of this.parts) { data.set(p, at); at += p.length; }
    this.parts = [];
    this.whole(data, this.partKey, (this.frames + 1) * 1000);
  }

  // One whole frame; `stamp` comes back with its picture. False when it was not decoded (no
  // decoder yet, or a delta frame while a key frame is awaited).
  whole(data, key, stamp) {
    this.frames++;
    if (!this.decoder || this.decoder.state !== 'configured') return false;
    if (this.waitingKey && !key) return false;
    this.waitingKey = false;
    try {
      this.decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: stamp, data }));
      return true;
    } catch (e) {
      this.waitingKey = true;
      this.on.keyFrame();
      return false;
    }
  }
}

export { PictureStream };
