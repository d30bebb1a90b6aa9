// The desk page's wheel: the events of a real wheel, three notches up and then three down, as
// each browser sends them (Chromium under X: 120 CSS pixels a notch; Firefox ESR under X: six
// lines a notch; Firefox elsewhere: three lines), reach the PC as three notches each way, and
// a browser that puts two notches in one event sends two. Run by ctest (node --test), the
// desk module in a window of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page_module.mjs';

// A desk of the module whose messages to the PC are recorded; what it imports of the other
// modules is stood in for.
async function desk() {
  const document = { getElementById: () => null, body: { classList: { toggle: () => false } } };
  const { exports } = await pageModule('desk.js', {
    globals: { document, TextEncoder, TextDecoder },
    standIns: {
      './texts.js': { t: (key) => key },
      './picture.js': { PictureStream: class {} },
      './link.js': { LinkError: class extends Error {}, waitFor: () => {}, open: () => {}, watch: () => {}, close: () => {} },
      './game_frames.js': { GameFrames: class {} },
    },
  });
  const d = new exports.Desk({}, {});
  const sent = [];
  d.send = (m) => { sent.push(JSON.parse(JSON.stringify(m))); return true; };
  return { d, sent };
}

const Lines = 1, Pixels = 0;
const burst = (deltaY, deltaMode) => [...Array(3)].map(() => ({ deltaY: -deltaY, deltaX: 0, deltaMode }))
  .concat([...Array(3)].map(() => ({ deltaY, deltaX: 0, deltaMode })));

test('three notches each way are three notches in every browser', async () => {
  for (const [name, step, mode] of [['Chromium', 120, Pixels], ['Firefox under X', 6, Lines], ['Firefox', 3, Lines]]) {
    const { d, sent } = await desk();
    for (const e of burst(step, mode)) d.wheel(e);
    assert.deepEqual(sent.map((m) => m.notches), [1, 1, 1, -1, -1, -1], name);
    assert.ok(sent.every((m) => m.type === 'wheel' && !m.horizontal), name);
  }
});

test('an event with two of the browser\'s steps in it is two notches, a horizontal one goes as such', async () => {
  const { d, sent } = await desk();
  d.wheel({ deltaY: -6, deltaX: 0, deltaMode: Lines });
  d.wheel({ deltaY: -12, deltaX: 0, deltaMode: Lines });
  d.wheel({ deltaY: 0, deltaX: 6, deltaMode: Lines });
  d.wheel({ deltaY: 0, deltaX: 12, deltaMode: Lines });
  d.wheel({ deltaY: 240, deltaX: 0, deltaMode: Pixels });
  d.wheel({ deltaY: 100000, deltaX: 0, deltaMode: Pixels });
  assert.deepEqual(sent, [
    { type: 'wheel', notches: 1 }, { type: 'wheel', notches: 2 },
    { type: 'wheel', notches: 1, horizontal: true }, { type: 'wheel', notches: 2, horizontal: true },
    { type: 'wheel', notches: -2 }, { type: 'wheel', notches: -20 },
  ]);
});
