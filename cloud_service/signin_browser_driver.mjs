// The person's browser during the program's sign-in at its own service, in headless Chromium.
// First a page of another origin on the loopback address (served here) posts a code of its own
// to the program's listener, as a page another user of the machine made would; then the
// browser opens the address the program gave it, which leads to the service's page, and signs
// in there with the e-mail address and the password. Usage:
//   node signin_browser_driver.mjs OPENED LISTENER_POST CODE EMAIL PASSWORD SHOT
// Prints one JSON line: how the other page's posts ended (`noCors`, `cors`), the page's line
// naming the PC that asked (`asked`), and its outcome (`done`, the error line `error`).
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';

const [opened, listenerPost, code, email, password, shot] = process.argv.slice(2);
const scale = Math.min(Math.max(Number(process.env.PYLONAR_TEST_TIME_SCALE || '1') || 1, 1), 1000);
const other = `<!doctype html><meta charset="utf-8"><title>other</title><script>
const post = (mode) => fetch(${JSON.stringify(listenerPost)}, { method: 'POST', mode, cache: 'no-store',
  headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: JSON.stringify({ code: ${JSON.stringify(code)} }) })
  .then((r) => (r.type === 'opaque' ? 'opaque' : String(r.status)), () => 'failed');
window.posted = (async () => ({ noCors: await post('no-cors'), cors: await post('cors') }))();
</script>`;
const server = createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }); res.end(other); });
await new Promise((done) => server.listen(0, '127.0.0.1', done));

const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({
  executablePath: executable, headless: true, chromiumSandbox: !root,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const report = {};
try {
  const context = await browser.newContext({ locale: 'en-GB', viewport: { width: 640, height: 640 }, ignoreHTTPSErrors: true });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error: ' + e.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  Object.assign(report, await page.evaluate(() => window.posted));
  await page.goto(opened);
  report.asked = await page.textContent('#asked');
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('#go');
  await page.waitForSelector('#done:not([hidden]), #error:not(:empty)', { state: 'attached', timeout: 60000 * scale });
  report.done = await page.isVisible('#done');
  report.error = await page.textContent('#error');
  if (shot) await page.screenshot({ path: shot });
} catch (e) {
  report.failure = String(e);
} finally {
  console.log(JSON.stringify(report));
  await browser.close();
  server.close();
}
