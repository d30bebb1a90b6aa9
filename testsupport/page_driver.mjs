// Runs one page of a test in headless Chromium the way a person uses it. The page's own script
// runs the test; it calls window.press(selector) to click an element with the mouse,
// window.shot(name) for a screenshot (SHOTS/name.png) and window.finish() when it is done.
// Chromium's fake devices stand in for the microphone and the camera (a tone and a test
// picture), WebRTC may use loopback, and the browser calls no outside service.
// Usage: node page_driver.mjs URL SHOTS
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const [url, shots] = process.argv.slice(2);
// The suite's time scale (PYLONAR_TEST_TIME_SCALE, a number of at least 1) stretches the
// browser's own limits as it does the test's.
const scale = Math.min(Math.max(Number(process.env.PYLONAR_TEST_TIME_SCALE || '1') || 1, 1), 1000);
const executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const root = process.getuid && process.getuid() === 0;
const browser = await chromium.launch({
  executablePath: executable,
  headless: true,
  chromiumSandbox: !root,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required'],
});
let finished;
const over = new Promise((done) => { finished = done; });
const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
const page = await context.newPage();
page.setDefaultTimeout(30000 * scale);
page.on('console', (m) => console.log('page: ' + m.text()));
page.on('pageerror', (e) => console.log('page error: ' + e.message));
await page.exposeFunction('press', (selector) => page.click(selector, { timeout: 20000 * scale }).then(() => true));
await page.exposeFunction('shot', (name) => {
  mkdirSync(shots, { recursive: true });
  return page.screenshot({ path: join(shots, name + '.png') }).then(() => true);
});
await page.exposeFunction('finish', () => { finished(); return true; });
await page.goto(url);
await over;
await browser.close();
