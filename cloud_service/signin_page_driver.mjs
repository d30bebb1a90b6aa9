// Signs in on the service's own sign-in page in headless Chromium with the browser's language
// set, as a person whose browser speaks it, and says what the page showed. Usage:
//   node signin_page_driver.mjs URL LOCALE EMAIL PASSWORD SHOT
// Prints one JSON line: the page's language, its title, the sign-in button and the error line;
// for the address of a program that still takes tokens (no challenge), the page's words to
// update it (`old`), for one no program asked for the page's words of that (`unasked`), and
// whether the form shows.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';

const [url, locale, email, password, shot] = process.argv.slice(2);
const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({
  executablePath: executable, headless: true, chromiumSandbox: !root,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  // The service's certificate comes from the test's own authority.
  const context = await browser.newContext({ locale, viewport: { width: 640, height: 560 }, ignoreHTTPSErrors: true });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error: ' + e.message));
  await page.goto(url);
  if (await page.isVisible('#old') || await page.isVisible('#unasked')) {
    if (shot) await page.screenshot({ path: shot });
    console.log(JSON.stringify(await page.evaluate(() => ({
      lang: document.documentElement.lang, title: document.title, old: document.getElementById('old').textContent.trim(),
      unasked: document.getElementById('unasked').textContent.trim(), form: !document.getElementById('start').hidden,
    }))));
    process.exit(0);
  }
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('#go');
  // The page's policy allows no eval, which waitForFunction's polling uses: a selector waits
  // without it. The suite's time scale (PYLONAR_TEST_TIME_SCALE) stretches the limit.
  const scale = Math.min(Math.max(Number(process.env.PYLONAR_TEST_TIME_SCALE || '1') || 1, 1), 1000);
  await page.waitForSelector('#error:not(:empty)', { state: 'attached', timeout: 60000 * scale });
  if (shot) await page.screenshot({ path: shot });
  const seen = await page.evaluate(() => ({
    lang: document.documentElement.lang, title: document.title,
    go: document.getElementById('go').textContent, error: document.getElementById('error').textContent,
  }));
  console.log(JSON.stringify(seen));
} finally {
  await browser.close();
}
