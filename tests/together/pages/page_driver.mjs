// What the page tests' drivers share: the browser as the tests run it, headless Chromium or,
// with PYLONAR_PAGE_BROWSER=firefox, headless Firefox ESR (the service's certificate comes from
// the test's own authority), the test's control calls, a wait that the pages' policy allows,
// screenshots (another browser's named with its name first) and the findings a driver prints at
// its end.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const Viewport = { width: 1024, height: 720 };

// The test suite's one scale for its time limits (PYLONAR_TEST_TIME_SCALE, a number of at least
// 1), so that a busy machine, where a page's answer takes many times as long, can be given it.
const Scale = (() => {
  const v = Number(process.env.PYLONAR_TEST_TIME_SCALE || '1');
  return Number.isFinite(v) && v >= 1 && v <= 1000 ? v : 1;
})();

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
  // Waits until `test(arg)` holds in the page. The page's policy allows no eval, which the
  // driver's own waitForFunction uses, so the test runs as an evaluated function, again and again.
  const until = async (test, arg, timeout) => {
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
  return { browser, page, seen, note, ask, until, shot };
}
