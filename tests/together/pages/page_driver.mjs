// What the page tests' drivers share: the browser as the tests run it, headless Chromium or,
// with PYLONAR_PAGE_BROWSER=firefox, headless Firefox ESR (the service's certificate comes from
// the test's own authority), the test's control calls, a wait that the pages' policy allows,
// screenshots (another browser's named with its name first), the findings a driver prints at
// its end, and the steps the drivers take alike on the pages (signing in, the picture against
// the PC's screen, clicks on it, files each way, the PC's removal, a test gamepad).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const Viewport = { width: 1024, height: 720 };

// The test suite's one scale for its time limits (PYLONAR_TEST_TIME_SCALE, a number of at least
// 1), so that a busy machine, where a page's answer takes many times as long, can be given it.
const Scale = (() => {
  const v = Number(process.env.PYLONAR_TEST_TIME_SCALE || '1');
  return Number.isFinite(v) && v >= 1 && v <= 1000 ? v : 1;
})();
// The suite's limit of a wait for something that is to happen, before the scale (as the C++
// tests' WaitLimitMs): a wait ends on its event, so only a failing one runs to it.
export const WaitLimitMs = 120000;
// A limit of `ms` on a quiet machine, as this run waits it (for the browser's own waits).
export const scaled = (ms) => ms * Scale;

async function openChromium(locale) {
  const { chromium } = await import('playwright-core');
  const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const root = process.getuid && process.getuid() === 0;
  const browser = await chromium.launch({
    executablePath: executable, headless: true, chromiumSandbox: !root,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
  const context = await browser.newContext({ viewport: Viewport, ignoreHTTPSErrors: true, ...(locale ? { locale } : {}) });
  return { browser, page: await context.newPage() };
}

// `isPage(url)`: the answer whose policy header the driver keeps as `seen.policy`; `locale`: the
// browser's language (the browser's own when not given). `seen.browser` names the browser and
// `seen.agent` is what it says it is.
export async function openPage({ control, shots, isPage, locale }) {
  const name = process.env.PYLONAR_PAGE_BROWSER || 'chromium';
  if (name !== 'chromium' && name !== 'firefox') throw new Error('no driver for the browser ' + name);
  const { browser, page } = name === 'firefox'
    ? await (await import('./firefox_page.mjs')).launchFirefox({ viewport: Viewport, locale })
    : await openChromium(locale);
  page.setDefaultTimeout(30000 * Scale);
  const seen = { steps: [], browser: name, agent: await page.evaluate(() => navigator.userAgent) };
  const note = (s) => { seen.steps.push(s); console.error('driver: ' + s); };
  page.on('console', (m) => console.error('page: ' + m.text()));
  page.on('pageerror', (e) => { console.error('page error: ' + e.message); seen.pageErrors = (seen.pageErrors || 0) + 1; });
  page.on('response', (r) => {
    if (isPage(r.url())) seen.policy = r.headers()['content-security-policy'] || '';
    if (r.status() >= 400) console.error('driver: ' + r.status() + ' for ' + r.url());
  });
  const ask = async (step, body) => {
    const r = await fetch(control + '/' + step, { method: 'POST', body: JSON.stringify(body || {}) });
    return JSON.parse(await r.text());
  };
  // Waits until `test(arg)` holds in the page, at most `timeout` (the suite's limit when not
  // given) times the scale. The page's policy allows no eval, which the driver's own
  // waitForFunction uses, so the test runs as an evaluated function, again and again.
  const until = async (test, arg, timeout = WaitLimitMs) => {
    const end = Date.now() + timeout * Scale;
    for (;;) {
      if (await page.evaluate(test, arg)) return;
      if (Date.now() > end) throw new Error('timed out waiting for ' + String(test));
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const shot = async (file) => {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, (name === 'chromium' ? '' : name + '-') + file + '.png') });
  };
  const b = { browser, page, seen, note, ask, until, shot };
  for (const [key, step] of Object.entries(steps)) b[key] = (...args) => step(b, ...args);
  return b;
}

// What the drivers do alike on a page, each called on the page's driver as `b.name(...)`.
const steps = {
  // Runs the driver's `body`: an error it throws is the findings' `error`, with a screenshot
  // named `failed`; then the browser closes and the findings are printed as one JSON line.
  async run(b, failed, body) {
    try {
      await body();
    } catch (e) {
      b.seen.error = String(e);
      await b.shot(failed).catch(() => {});
    }
    await b.browser.close();
    process.stdout.write(JSON.stringify(b.seen) + '\n');
  },

  // Signs in at My PCs with `email` and `password` and waits for a PC that `ready` finds.
  async signIn(b, url, email, password, ready = '.pc.online .open:not([disabled])') {
    await b.page.goto(url);
    await b.page.fill('#email', email);
    await b.page.fill('#password', password);
    await b.page.click('#signin-go');
    await b.page.waitForSelector(ready, { timeout: scaled(20000) });
  },

  // How many pictures the page's screen has drawn, and until its first one is drawn.
  pictures: (b) => b.page.evaluate(() => Number(document.querySelector('#screen').dataset.pictures || 0)),
  firstPicture: (b, timeout) => b.until(() => Number(document.querySelector('#screen').dataset.pictures || 0) >= 1, null, timeout),

  // The page's picture against the PC's screen, as the test compares them (`region` names the
  // part of the screen, for one monitor's), asked again while a later picture may be sharper:
  // at most `tries` times, and once `stillFor` seconds pass without a new picture, no more. The
  // last comparison's dB, the tries it took and the pictures drawn by its last.
  async comparePicture(b, { tries = 20, stillFor = Infinity, region = {} } = {}) {
    const out = { db: 0, tries: 0, pictures: 0 };
    for (let still = 0; out.tries < tries && still < stillFor;) {
      const n = await steps.pictures(b);
      const rgb = await b.page.evaluate(() => {
        const c = document.querySelector('#screen');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let s = '';
        for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
        return { width: c.width, height: c.height, rgb: btoa(s) };
      });
      out.db = (await b.ask('picture', { ...rgb, ...region })).db;
      out.tries += 1;
      out.pictures = n;
      if (out.db >= 30) break;
      still = await b.until((k) => Number(document.querySelector('#screen').dataset.pictures) > k, n, 1000).then(() => 0, () => still + 1);
    }
    return out;
  },
  compare: async (b, options) => (await steps.comparePicture(b, options)).db,

  // Where a point of the picture (in the PC's pixels) lies on the page now.
  async at(b, x, y) {
    const box = await b.page.evaluate(async () => {
      const c = document.querySelector('#screen');
      const { pictureRect } = await import(new URL('desk.js', document.baseURI).href);
      const r = pictureRect(c);
      return { left: r.left, top: r.top, width: r.width, height: r.height, w: c.width, h: c.height };
    });
    return [box.left + (x + 0.5) * box.width / box.w, box.top + (y + 0.5) * box.height / box.h];
  },

  // A file of 300000 bytes in the test's pattern from the browser to the PC, waited for until
  // its row is no longer sending (at most `timeout`): the row's state and what the test found.
  async sendFile(b, name, timeout) {
    const bytes = Buffer.alloc(300000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) % 251;
    await b.page.setInputFiles('#desk-files', { name, mimeType: 'application/octet-stream', buffer: bytes });
    await b.until(() => { const r = document.querySelector('.transfer'); return r && r.dataset.state !== 'sending'; }, null, timeout);
    return { fileState: await b.page.evaluate(() => document.querySelector('.transfer').dataset.state),
      file: await b.ask('file', { name, size: bytes.length }) };
  },

  // The file `name` of the PC's files panel, shown, downloaded into the browser within
  // `timeout`: its name as the browser took it and its bytes' digest, beside the PC's digest.
  async download(b, name, timeout) {
    const [download] = await Promise.all([b.page.waitForEvent('download', { timeout }),
      b.page.click(`.pc-file[data-name="${name}"] .pc-file-get`)]);
    return { downloadName: download.suggestedFilename(),
      downloadSha: createHash('sha256').update(readFileSync(await download.path())).digest('hex'),
      pcSha: (await b.ask('sha', { name })).sha };
  },

  // The test removes the PC from the account while the session runs: how long the page took to
  // say so, and what it said.
  async removed(b) {
    await b.ask('remove');
    const asked = Date.now();
    await b.until(() => document.body.dataset.ended === 'device-removed', null, 10000);
    return { removedMs: Date.now() - asked, notice: await b.page.textContent('#notice-text') };
  },

  // A standard gamepad on the page, which the driver presses through `window.testPad`.
  async addTestPad(b) {
    await b.page.addInitScript(() => {
      const pad = { id: 'Test pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard', timestamp: 0, axes: [0, 0, 0, 0],
        buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })) };
      window.testPad = pad;
      Object.defineProperty(Navigator.prototype, 'getGamepads', { value: () => [pad, null, null, null], configurable: true });
    });
  },
};
