// What the page tests' drivers share: headless Chromium as the tests run it (the service's
// certificate comes from the test's own authority), the test's control calls, a wait that the
// pages' policy allows, screenshots and the findings a driver prints at its end.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

// `isPage(url)`: the answer whose policy header the driver keeps as `seen.policy`; `locale`: the
// browser's language (Chromium's own when not given).
export async function openPage({ control, shots, isPage, locale }) {
  const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const root = process.getuid && process.getuid() === 0;
  const browser = await chromium.launch({
    executablePath: executable, headless: true, chromiumSandbox: !root,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
  const context = await browser.newContext({ viewport: { width: 1024, height: 720 }, ignoreHTTPSErrors: true, ...(locale ? { locale } : {}) });
  const page = await context.newPage();
  const seen = { steps: [] };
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
    const end = Date.now() + timeout;
    for (;;) {
      if (await page.evaluate(test, arg)) return;
      if (Date.now() > end) throw new Error('timed out waiting for ' + String(test));
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const shot = async (file) => {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, file + '.png') });
  };
  return { browser, page, seen, note, ask, until, shot };
}
