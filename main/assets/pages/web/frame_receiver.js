// Game frames of a browser session as they come on the video channel: each frame is cut into
// datagrams of at most 1024 bytes behind a 24-byte header, grouped in blocks of at most 96 data
// chunks, each block followed by Cauchy Reed-Solomon parity over GF(2^8) (polynomial 0x11D).
// The receiver puts the frames back together, rebuilds lost chunks from the parity, hands the
// frames on in order and says which ones it could not have (a gap), and counts what the PC
// needs for its loss reports: datagrams expected and lost, frames that failed.
//
// Header: 0 magic 0xD5, 1 flags (1 key frame, 2 a reference the PC tracks, 4 a frame the
// encoder passed on, such as a recovery frame), 2 the stream's epoch, 3 block index,
// 4-7 frame number, 8-15 time stamp (µs), 16-19 frame length, 20 block count, 21 data chunks
// of the block, 22 parity chunks of the block, 23 the chunk's index in the block; all
// big-endian.
const Magic = 0xd5, HeaderSize = 24, MaxChunk = 1024, BlockChunks = 96, MaxFrame = 0x400000;
// A frame whose datagrams stop coming is given up after this long; a finished frame's count
// of datagrams is taken this long after it was seen first (its spare parity still comes).
const GiveUpMs = 150, CountAfterMs = 250;

const exp = new Uint8Array(512), log = new Uint8Array(256);
(() => {
  let x = 1;
  for (let i = 0; i < 255; i++) {
    exp[i] = x;
    log[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) exp[i] = exp[i - 255];
})();
const mul = (a, b) => (a === 0 || b === 0 ? 0 : exp[log[a] + log[b]]);
const inverse = a => exp[255 - log[a]];
// The coefficient of data chunk d in parity chunk i.
const coefficient = (i, d) => inverse((255 - i) ^ d);

// Fills the missing data chunks of one block (k data chunks of s bytes, zero-padded) from its
// parity chunks; false when too few arrived.
function rebuild(chunks, k, s) {
  const missing = [];
  for (let d = 0; d < k; d++) if (!chunks[d]) missing.push(d);
  if (missing.length === 0) return true;
  const rows = [];
  for (let i = k; i < chunks.length && rows.length < missing.length; i++) if (chunks[i]) rows.push(i);
  if (rows.length < missing.length) return false;
  const r = missing.length;
  // Right-hand sides: each parity chunk less the share of the data chunks that are here.
  const rhs = rows.map(row => {
    const out = new Uint8Array(s);
    out.set(chunks[row].subarray(0, s));
    for (let d = 0; d < k; d++) {
      const c = chunks[d];
      if (!c) continue;
      const f = coefficient(row - k, d);
      for (let b = 0; b < c.length; b++) out[b] ^= mul(f, c[b]);
    }
    return out;
  });
  // Gauss-Jordan over the r x r system of the missing columns.
  const a = rows.map(row => missing.map(d => coefficient(row - k, d)));
  for (let col = 0; col < r; col++) {
    let pivot = col;
    while (pivot < r && a[pivot][col] === 0) pivot++;
    if (pivot === r) return false;
    [a[col], a[pivot]] = [a[pivot], a[col]];
    [rhs[col], rhs[pivot]] = [rhs[pivot], rhs[col]];
    const scale = inverse(a[col][col]);
    for (let j = 0; j < r; j++) a[col][j] = mul(a[col][j], scale);
    for (let b = 0; b < s; b++) rhs[col][b] = mul(rhs[col][b], scale);
    for (let other = 0; other < r; other++) {
      const f = a[other][col];
      if (other === col || f === 0) continue;
      for (let j = 0; j < r; j++) a[other][j] ^= mul(f, a[col][j]);
      for (let b = 0; b < s; b++) rhs[other][b] ^= mul(f, rhs[col][b]);
    }
  }
  missing.forEach((d, i) => { chunks[d] = rhs[i]; });
  return true;
}

class FrameReceiver {
  // onFrame({id, key, reference, passedOn, epoch, stamp, data, gap}): a whole frame, in
  // order; gap: frames before it were lost (the decoder lacks what it builds on).
  constructor(onFrame, now = () => performance.now()) {
    this.onFrame = onFrame;
    this.now = now;
    this.frames = new Map();
    this.last = -1;  // the last frame handed on or given up on
    this.givenUp = false;  // a frame was given up on since the last one handed on
    this.expected = 0;
    this.lost = 0;
    this.failed = 0;
    this.rebuilt = 0;
    this.malformed = 0;
  }

  push(buffer) {
    const d = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
    if (d.length <= HeaderSize || d[0] !== Magic) return void this.malformed++;
    const v = new DataView(d.buffer, d.byteOffset, d.byteLength);
    const flags = d[1], epoch = d[2], blockIndex = d[3];
    const id = v.getUint32(4), stamp = v.getUint32(8) * 4294967296 + v.getUint32(12);
    const length = v.getUint32(16), blockCount = d[20], k = d[21], m = d[22], index = d[23];
    if (length < 1 || length > MaxFrame || k === 0 || k + m > 255 || index >= k + m || blockIndex >= blockCount)
      return void this.malformed++;
    if (id <= this.last && !this.frames.has(id)) return;  // a frame given up on or counted
    let f = this.frames.get(id);
    if (!f) {
      const n = Math.ceil(length / MaxChunk);
      f = {id, flags, epoch, stamp, length, n, s: Math.ceil(length / n), blocks: new Array(blockCount),
           seen: this.now(), received: 0, done: false};
      this.frames.set(id, f);
    }
    f.received++;
    if (f.done) return;
    let b = f.blocks[blockIndex];
    if (!b) b = f.blocks[blockIndex] = {k, m, chunks: new Array(k + m), count: 0, complete: false};
    if (b.complete || b.chunks[index]) return;
    b.chunks[index] = d.slice(HeaderSize);
    if (++b.count < b.k) return;
    // Index by index: the chunks' array has holes, which every() would pass over.
    let whole = true;
    for (let d = 0; d < b.k && whole; d++) whole = Boolean(b.chunks[d]);
    if (!whole) {
      if (!rebuild(b.chunks, b.k, f.s)) return;
      this.rebuilt++;
    }
    b.complete = true;
    if (f.blocks.length === blockCount && [...Array(blockCount).keys()].every(i => f.blocks[i] && f.blocks[i].complete))
      this.finish(f);
  }

  finish(f) {
    f.done = true;
    if (f.id <= this.last) return;
    const data = new Uint8Array(f.length);
    let at = 0;
    for (let g = 0; g < f.n; g++) {
      const block = f.blocks[Math.floor(g / BlockChunks)];
      const size = Math.min(f.s, f.length - at);
      data.set(block.chunks[g % BlockChunks].subarray(0, size), at);
      at += size;
    }
    const gap = this.givenUp || (this.last >= 0 && f.id !== this.last + 1);
    this.givenUp = false;
    // Frames before this one that never came whole are lost for good.
    for (const [id, other] of this.frames) if (id < f.id && !other.done) { other.done = true; this.failed++; }
    if (gap) this.failed += Math.max(0, f.id - this.last - 1 - this.countBetween(this.last, f.id));
    this.last = f.id;
    this.onFrame({id: f.id, key: (f.flags & 1) !== 0, reference: (f.flags & 2) !== 0, passedOn: (f.flags & 4) !== 0,
                  epoch: f.epoch, stamp: f.stamp, data, gap});
  }

  // Frames between two numbers that had datagrams here (their failure is counted apart).
  countBetween(from, to) {
    let n = 0;
    for (const id of this.frames.keys()) if (id > from && id < to) n++;
    return n;
  }

  // Gives up on frames that stopped coming and counts the datagrams of settled frames; true
  // when a frame failed since the last call.
  tick() {
    const t = this.now();
    const failedBefore = this.failed;
    for (const [id, f] of this.frames) {
      if (!f.done && t - f.seen > GiveUpMs) {
        f.done = true;
        this.failed++;
        this.givenUp = true;
        if (id > this.last) this.last = id;
      }
      if (f.done && t - f.seen > CountAfterMs) {
        let expected = 0;
        for (const b of f.blocks) if (b) expected += b.k + b.m;
        this.expected += expected;
        this.lost += Math.max(0, expected - f.received);
        this.frames.delete(id);
      }
    }
    return this.failed > failedBefore;
  }

  // The loss report since the last one: n datagrams expected, k lost, f frames failed.
  report() {
    const r = {n: this.expected, k: this.lost, f: this.failed};
    this.expected = this.lost = this.failed = 0;
    return r;
  }
}

export { FrameReceiver };
