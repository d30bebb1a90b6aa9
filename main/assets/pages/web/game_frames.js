// Game mode's picture in the browser, which the desk and the join page share: the frames come
// on the video channel as datagrams with parity (frame_receiver.js puts them back together),
// go to the picture in order, and what the PC needs to build on them goes back: the reference
// frames this browser decoded (acknowledged on both channels: the control channel may be late
// behind its retransmissions, a datagram may be lost) and the loss reports.
import { FrameReceiver } from './frame_receiver.js';
import * as Wire from './wire_names.js';

// How often late frames are given up on, how often the losses are reported, and how often a
// picture that stays broken is said to be broken again.
const TickMs = 50, ReportMs = 1000, BrokenMs = 200;

class GameFrames {
  // `picture`: the PictureStream that draws; `links.send(m)` writes on the control channel,
  // `links.fast(m)` on the video channel (false while it is not open).
  constructor(picture, links) {
    this.picture = picture;
    this.links = links;
    this.references = new Set();
    this.broken = false;
    this.receiver = new FrameReceiver((f) => this.frame(f));
    this.timer = setInterval(() => this.check(), TickMs);
  }

  stop() { clearInterval(this.timer); }

  datagram(d) {
    this.picture.bytes += d.length;
    this.receiver.push(d);
  }

  // A whole frame in order. After a gap the decoder lacks what the next frames build on: it
  // gets nothing until a key frame or a frame the encoder made to recover.
  frame(f) {
    if (f.gap && !f.key && !f.passedOn) this.broken = true;
    if (this.broken && !f.key && !f.passedOn) {
      this.receiver.failed++;
      return;
    }
    this.broken = false;
    if (f.reference) this.references.add(f.id);
    if (!this.picture.whole(f.data, f.key, f.id)) this.references.delete(f.id);
  }

  // A picture was decoded with `stamp`: when it was a reference frame the PC tracks, the PC
  // may build on it from now on.
  decoded(stamp) {
    if (!this.references.delete(stamp)) return;
    const ack = { type: Wire.Ack, frame: stamp };
    this.links.fast(ack);
    this.links.send(ack);
  }

  check() {
    const failed = this.receiver.tick();
    const now = performance.now();
    const due = now - (this.reportAt || 0) >= (this.broken ? BrokenMs : ReportMs);
    if (!failed && !due) return;
    this.reportAt = now;
    const r = this.receiver.report();
    if (this.broken) r.f = Math.max(1, r.f);
    if (r.n || r.k || r.f) this.links.send({ type: Wire.Loss, n: r.n, k: r.k, f: r.f });
  }
}

export { GameFrames };
