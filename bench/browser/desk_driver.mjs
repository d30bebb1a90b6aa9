// The browser's half of browser_bench: headless Chromium signs in at the service, opens the PC
// from My PCs and watches the desk's picture for a fixed span. Each picture the page draws on
// its canvas is read back at once (the page marks each one with data-pictures on the canvas,
// which a MutationObserver hears as the draw returns): the PC's stamp (two rows of black and
// white squares, the low 32 bits of the machine's monotonic clock in microseconds when drawn)
// and the page's performance.now(). The page's clock is put on the monotonic clock by the
// shortest of twenty round trips to the page.
// Prints one JSON line: openMs (the click on Open to the first picture drawn), pictures and
// seconds of the span, ms, the glass-to-glass times of the pictures whose stamp was read, and
// of those pictures toDecoderMs (drawing the stamp to its frame going into the decoder) and
// decodeDrawMs (from there to the picture drawn), itself in decodeMs (to the decoder's output)
// and drawMs (the page's drawing of that picture).
// Usage: node desk_driver.mjs URL EMAIL PASSWORD WIDTH HEIGHT WARMUP_MS MEASURE_MS STAMP_JSON
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';

const [url, email, password, width, height, warmUp, measure, stampJson] = process.argv.slice(2);
const W = Number(width), H = Number(height);
const stamp = JSON.parse(stampJson);
const monoMs = () => Number(process.hrtime.bigint()) / 1e6;
const seen = {};

const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({
  executablePath: executable, headless: true, chromiumSandbox: !root,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'],
});
// A screen and a window of the PC's size, so that the PC sends its picture unscaled.
const context = await browser.newContext({ viewport: { width: W, height: H }, screen: { width: W, height: H }, ignoreHTTPSErrors: true });
const page = await context.newPage();
page.on('pageerror', (e) => console.error('page error: ' + e.message));

// The page's clock less the monotonic one, from the round trip that took least.
async function clockOffset() {
  let best = { rtt: Infinity, offset: 0 };
  for (let i = 0; i < 20; i++) {
    const t0 = monoMs();
    const p = await page.evaluate(() => performance.now());
    const t1 = monoMs();
    if (t1 - t0 < best.rtt) best = { rtt: t1 - t0, offset: p - (t0 + t1) / 2 };
  }
  return best;
}

try {
  // When each frame goes into the browser's decoder: the page decodes a frame as its last chunk
  // arrives, and H.264 without reordering gives its pictures back in the same order, so the
  // n-th picture drawn is the n-th frame decoded. This splits glass-to-glass into the way to
  // the page and the page's decoding and drawing.
  await page.addInitScript(() => {
    if (typeof VideoDecoder === 'undefined') return;
    const decode = VideoDecoder.prototype.decode;
    const at = (window.benchDecodes = []);
    VideoDecoder.prototype.decode = function (chunk) {
      at.push(performance.now());
      return decode.call(this, chunk);
    };
    // And when the decoder hands each picture to the page, which draws it at once.
    const out = (window.benchOutputs = []);
    const Decoder = window.VideoDecoder;
    window.VideoDecoder = class extends Decoder {
      constructor(init) {
        super({ ...init, output: (f) => { out.push(performance.now()); init.output(f); } });
      }
    };
  });
  await page.goto(url);
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('#signin-go');
  await page.waitForSelector('.pc.online .open:not([disabled])', { timeout: 30000 });

  // The reader of each drawn picture, installed before Open.
  await page.evaluate((s) => {
    const canvas = document.querySelector('#screen');
    const bench = (window.benchPictures = { first: 0, on: false, drawn: 0, count: 0, read: [], from: 0, to: 0 });
    const row = (g, sx, sy, y) => {
      const line = g.getImageData(0, Math.floor((y + s.cell / 2) * sy), canvas.width, 1).data;
      let v = 0;
      for (let b = 0; b < s.bits; b++) {
        const x = Math.floor((s.x + b * s.cell + s.cell / 2) * sx);
        let sum = 0;
        for (let d = -2; d <= 2; d++) sum += line[(x + d) * 4 + 1];
        v = v * 2 + (sum / 5 > 128 ? 1 : 0);
      }
      return v;
    };
    new MutationObserver(() => {
      const now = performance.now();
      if (!bench.first) bench.first = now;
      const decoded = (window.benchDecodes || [])[bench.drawn];
      const output = (window.benchOutputs || [])[bench.drawn++];
      if (!bench.on) return;
      bench.count++;
      const g = canvas.getContext('2d');
      const sx = canvas.width / s.width, sy = canvas.height / s.height;
      const a = row(g, sx, sy, s.rowA);
      if (a === row(g, sx, sy, s.rowB)) bench.read.push(a, now, decoded === undefined ? -1 : decoded, output === undefined ? -1 : output);
    }).observe(canvas, { attributes: true, attributeFilter: ['data-pictures'] });
  }, { ...stamp, width: W, height: H });

  const before = await clockOffset();
  const opened = monoMs();
  await page.click('.pc.online .open');
  const wait = Date.now() + 30000;
  while (!(await page.evaluate(() => window.benchPictures.first))) {
    if (Date.now() > wait) throw new Error('no picture within 30 s of Open');
    await new Promise((r) => setTimeout(r, 20));
  }
  const first = await page.evaluate(() => window.benchPictures.first);
  seen.openMs = first - before.offset - opened;
  seen.canvas = await page.evaluate(() => [document.querySelector('#screen').width, document.querySelector('#screen').height]);

  await new Promise((r) => setTimeout(r, Number(warmUp)));
  await page.evaluate(() => { const b = window.benchPictures; b.from = performance.now(); b.on = true; });
  await new Promise((r) => setTimeout(r, Number(measure)));
  const got = await page.evaluate(() => { const b = window.benchPictures; b.on = false; b.to = performance.now(); return b; });
  const after = await clockOffset();
  seen.figures = await page.textContent('#figures');
  // The offset taken after the span is as good as the one before; their mean is used.
  const offset = (before.offset + after.offset) / 2;
  seen.clockRttMs = Math.max(before.rtt, after.rtt);
  seen.clockDriftMs = after.offset - before.offset;
  seen.pictures = got.count;
  seen.seconds = (got.to - got.from) / 1000;
  seen.ms = [];
  seen.toDecoderMs = [];
  seen.decodeDrawMs = [];
  seen.decodeMs = [];
  seen.drawMs = [];
  const wrap = 2 ** 32;
  for (let i = 0; i + 3 < got.read.length; i += 4) {
    const shownUs = Math.round((got.read[i + 1] - offset) * 1000) % wrap;
    const us = (shownUs - got.read[i] + wrap) % wrap;
    if (us >= 10e6) continue;
    seen.ms.push(us / 1000);
    if (got.read[i + 2] < 0) continue;
    const decodeMs = got.read[i + 1] - got.read[i + 2];
    seen.decodeDrawMs.push(decodeMs);
    seen.toDecoderMs.push(us / 1000 - decodeMs);
    if (got.read[i + 3] < 0) continue;
    seen.decodeMs.push(got.read[i + 3] - got.read[i + 2]);
    seen.drawMs.push(got.read[i + 1] - got.read[i + 3]);
  }
} catch (e) {
  seen.error = String(e);
}
await browser.close();
process.stdout.write(JSON.stringify(seen) + '\n');
