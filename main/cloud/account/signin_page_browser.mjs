// The browser of the sign-in page test: headless Chromium opens the page that the program's
// loopback listener serves, signs in through the identity provider's SDK (the npm copy of the
// exact build the page names, checked against the page's integrity hashes) against the test
// identity server, and reports what the page showed.
// Usage: node signin_page_browser.mjs <page address> <identity server base> <screenshot path>
// Prints one JSON line; exit code 2 when the page did not reach its done section.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [pageUrl, identityBase, shot] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const sdkDir = process.env.SIGNIN_SDK_DIR || join(require.resolve('firebase/package.json'), '..');
const sdk = {
  'firebase-app-compat.js': readFileSync(join(sdkDir, 'firebase-app-compat.js')),
  'firebase-auth-compat.js': readFileSync(join(sdkDir, 'firebase-auth-compat.js')),
};
const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({
  executablePath: executable,
  headless: true,
  chromiumSandbox: !root,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--lang=ko-KR'],
});
const report = { served: [], blocked: [], console: [] };
try {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, colorScheme: 'light', viewport: { width: 900, height: 760 } });
  // The test variant of the page: the SDK talks to the test identity server, and the popup
  // sign-in (which needs the provider's own account chooser) becomes an anonymous one.
  await context.addInitScript((emulator) => {
    let namespace;
    Object.defineProperty(window, 'firebase', {
      configurable: true,
      get() { return namespace; },
      set(value) {
        namespace = value;
        const initializeApp = value.initializeApp.bind(value);
        value.initializeApp = (...args) => {
          const app = initializeApp(...args);
          const auth = app.auth();
          auth.useEmulator(emulator, { disableWarnings: true });
          auth.signInWithPopup = () => auth.signInAnonymously();
          return app;
        };
      },
    });
  }, identityBase);
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const name = url.pathname.split('/').pop();
    if (url.hostname === 'www.gstatic.com' && sdk[name]) {
      report.served.push(name);
      return route.fulfill({ status: 200, contentType: 'text/javascript', body: sdk[name],
        headers: { 'Access-Control-Allow-Origin': '*' } });
    }
    if (url.hostname === '127.0.0.1' || url.hostname === '127.0.0.2') return route.continue();
    report.blocked.push(url.hostname);
    return route.abort();
  });
  const page = await context.newPage();
  page.on('console', (m) => report.console.push(m.text()));
  await page.goto(pageUrl);
  report.theme = await page.getAttribute('html', 'data-theme');
  report.background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  report.heading = await page.textContent('#start h1');
  if (shot) await page.screenshot({ path: shot.replace(/\.png$/, '_start.png') });
  await page.click('#signin');
  await page.waitForSelector('#done:not([hidden])', { timeout: 20000 });
  report.email = await page.textContent('#email');
  if (shot) await page.screenshot({ path: shot });
  console.log(JSON.stringify(report));
} catch (e) {
  report.error = String(e);
  report.errorLine = await browser.contexts()[0]?.pages()[0]?.textContent('#error').catch(() => null);
  console.log(JSON.stringify(report));
  process.exitCode = 2;
} finally {
  await browser.close();
}
