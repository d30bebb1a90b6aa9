// The shared picture module's decoder when the browser fails it: a browser without a decoder
// for the PC's codec (Firefox without the system's libavcodec for H.264) closes the decoder
// with NotSupportedError, and the page says what the browser lacks instead of starting a new
// decoder that fails the same way, again and again; another error starts a new decoder and asks
// the PC for a key frame. Run by ctest (node --test), with the browser's decoder stood in for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page_module.mjs';

// The module in a window of its own whose decoders are recorded, and one picture stream on it;
// the tasks the page queues for itself wait in `refreshes` until a test runs them.
async function stream() {
  const decoders = [];
  class VideoDecoder {
    constructor(init) { this.init = init; this.state = 'unconfigured'; decoders.push(this); }
    configure(config) { this.config = config; this.state = 'configured'; }
    close() { this.state = 'closed'; }
  }
  const said = [], asked = [], decoded = [], drawn = [], refreshes = [];
  const { exports } = await pageModule('picture.js', {
    globals: {
      VideoDecoder,
      MessageChannel: class {
        constructor() {
          this.port1 = {};
          this.port2 = { postMessage: () => refreshes.push(() => this.port1.onmessage({})) };
        }
      },
    },
    standIns: { './texts.js': { t: (key, ...values) => [key, ...values].join(' ') } },
  });
  const canvas = { getContext: () => ({ drawImage: () => {} }), dataset: {}, width: 0, height: 0 };
  const picture = new exports.PictureStream(canvas, {
    status: (text) => said.push(text), keyFrame: () => asked.push('key-frame'),
    decoded: (stamp) => decoded.push(stamp), drawn: (count, stamp) => drawn.push([count, stamp]),
  });
  const refresh = () => { for (const fn of refreshes.splice(0)) fn(); };
  return { picture, decoders, said, asked, decoded, drawn, refresh, canvas };
}

// A decoded picture as the browser hands it out.
function frame(stamp) {
  return { timestamp: stamp, displayWidth: 64, displayHeight: 48, closed: false, close() { this.closed = true; } };
}

const failure = (name) => Object.assign(new Error(name), { name });

test('a codec the browser cannot decode is said once and tried no more', async () => {
  const { picture, decoders, said, asked } = await stream();
  picture.start('h264');
  assert.equal(decoders.length, 1);
  assert.equal(decoders[0].config.codec, 'avc1.640033');
  decoders[0].init.error(failure('NotSupportedError'));
  assert.equal(decoders.length, 1, 'no new decoder for a codec the browser lacks');
  assert.deepEqual(said, ['picture.no-codec H264']);
  assert.deepEqual(asked, []);
  // A frame that comes after is dropped, not handed to the closed decoder.
  assert.equal(picture.whole(new Uint8Array(8), true, 1000), false);
});

test('another decoder error starts a new decoder from a key frame', async () => {
  const { picture, decoders, said, asked } = await stream();
  picture.start('h264');
  picture.waitingKey = false;
  decoders[0].init.error(failure('EncodingError'));
  assert.equal(decoders.length, 2);
  assert.equal(decoders[1].state, 'configured');
  assert.equal(picture.waitingKey, true);
  assert.deepEqual(asked, ['key-frame']);
  assert.deepEqual(said, []);
});

test('a page that falls behind draws the newest picture and closes the ones it passes over', async () => {
  const { picture, decoders, decoded, drawn, refresh, canvas } = await stream();
  picture.start('h264');
  const [a, b, c] = [frame(1000), frame(2000), frame(3000)];
  for (const f of [a, b, c]) decoders[0].init.output(f);
  assert.deepEqual(decoded, [1000, 2000, 3000], 'each picture is told as decoded');
  assert.deepEqual(drawn, [], 'nothing is drawn before the queued tasks ran');
  refresh();
  assert.deepEqual(drawn, [[1, 3000]]);
  assert.ok(a.closed && b.closed && c.closed);
  assert.equal(canvas.dataset.pictures, '1');
  // A page that keeps up draws each picture.
  const d = frame(4000);
  decoders[0].init.output(d);
  refresh();
  assert.deepEqual(drawn, [[1, 3000], [2, 4000]]);
  // A picture still waiting when the stream closes is closed with it.
  const e = frame(5000);
  decoders[0].init.output(e);
  picture.close();
  refresh();
  assert.ok(e.closed);
  assert.equal(drawn.length, 2);
});
