// Drives the desk in headless Chromium from a home of its own, for the two-homes page test: the
// browser reaches the service's address and the PC only through the network between the homes.
// It signs in, opens the PC while the PC takes no browser sessions, is told so and opens it again
// once the PC takes them, then checks the picture, clicks, types, sends a file to the PC and
// brings one from it, reads the session's figures, and hears the PC's removal from the account.
// What only the PC's side can tell the driver asks the test at CONTROL. It prints its findings
// as one JSON line at the end.
// Usage: node homes_driver.mjs URL CONTROL SHOTS EMAIL PASSWORD TEXT
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { openPage } from './page_driver.mjs';

const [url, control, shots, email, password, text] = process.argv.slice(2);
const { browser, page, seen, note, ask, until, shot } = await openPage({ control, shots, isPage: (u) => u.endsWith('/app') });
const pictures = () => page.evaluate(() => Number(document.querySelector('#screen').dataset.pictures || 0));
const Open = '.pc.online .open:not([disabled])';

try {
  await page.goto(url);
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('#signin-go');
  await page.waitForSelector(Open, { timeout: 20000 });
  note('listed');

  // The PC takes no browser sessions yet: the page says so, and Open stays for another try.
  await page.click(Open);
  await until(() => document.body.dataset.ended === 'switched-off', null, 30000);
  seen.refusal = await page.textContent('#notice-text');
  // The list as it was goes, so that what shows next is the list read again.
  await page.evaluate(() => { document.querySelector('#pc-list').textContent = ''; });
  await page.click('#notice-back');
  await until(() => document.querySelector('.pc.online .open') !== null, null, 10000);
  seen.againOpen = await page.evaluate(() => {
    const b = document.querySelector('.pc.online .open');
    return { disabled: b.disabled, title: b.title, state: document.querySelector('.pc-state').textContent };
  });
  await shot('homes-refused');
  await ask('allow');

  const opened = Date.now();
  await page.click(Open);
  await until(() => Number(document.querySelector('#screen').dataset.pictures || 0) >= 1, null, 30000);
  seen.openToPictureMs = Date.now() - opened;
  note('picture');

  // The picture against the PC's screen; a later picture may be sharper than the first, until
  // five seconds pass without one.
  for (let i = 0, still = 0; i < 30 && still < 5; i++) {
    const n = await pictures();
    const rgb = await page.evaluate(() => {
      const c = document.querySelector('#screen');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
      return { width: c.width, height: c.height, rgb: btoa(s) };
    });
    seen.pictureDb = (await ask('picture', rgb)).db;
    seen.pictureTries = i + 1;
    seen.pictures = n;
    if (seen.pictureDb >= 30) break;
    still = await until((k) => Number(document.querySelector('#screen').dataset.pictures) > k, n, 1000).then(() => 0, () => still + 1);
  }
  await shot('homes-desk');

  // Five clicks at places of the picture; the test says where each arrived.
  const box = await page.evaluate(async () => {
    const c = document.querySelector('#screen');
    const { pictureRect } = await import(new URL('desk.js', document.baseURI).href);
    const r = pictureRect(c);
    return { left: r.left, top: r.top, width: r.width, height: r.height, w: c.width, h: c.height };
  });
  const at = (x, y) => [box.left + (x + 0.5) * box.width / box.w, box.top + (y + 0.5) * box.height / box.h];
  seen.clicks = [];
  for (const [x, y] of [[100, 80], [700, 90], [400, 300], [60, 540], [760, 560]]) {
    await page.mouse.click(...at(x, y));
    seen.clicks.push({ want: [x, y], got: (await ask('click', { button: 1 })).at });
  }
  note('clicked');

  await page.keyboard.type(text);
  seen.typed = (await ask('typed', { text })).typed;
  note('typed');

  // A file to the PC, saved byte for byte.
  const bytes = Buffer.alloc(300000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + 7) % 251;
  await page.setInputFiles('#desk-files', { name: 'report.bin', mimeType: 'application/octet-stream', buffer: bytes });
  await until(() => { const r = document.querySelector('.transfer'); return r && r.dataset.state !== 'sending'; }, null, 60000);
  seen.fileState = await page.evaluate(() => document.querySelector('.transfer').dataset.state);
  seen.file = await ask('file', { name: 'report.bin', size: bytes.length });
  note('file sent');

  // A file from the PC's download folder into the browser, its digest against the PC's.
  await page.click('#desk-get');
  await until(() => document.querySelectorAll('.pc-file').length > 0, null, 15000);
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 90000 }),
    page.click('.pc-file[data-name="photo.raw"] .pc-file-get')]);
  seen.downloadSha = createHash('sha256').update(readFileSync(await download.path())).digest('hex');
  seen.pcSha = (await ask('sha', { name: 'photo.raw' })).sha;
  note('file brought');

  // The session's figures: this browser's and the PC's own.
  await until(() => (document.querySelector('#figures').dataset.pc || '').length > 0, null, 10000);
  seen.figures = await page.textContent('#figures');
  seen.pcFigures = JSON.parse(await page.evaluate(() => document.querySelector('#figures').dataset.pc));
  const path = await ask('relayed');
  seen.relayed = path.relayed;
  seen.pair = path.pair;
  await shot('homes-figures');

  // The PC leaves the account while the session runs: the page says so.
  await ask('remove');
  const removed = Date.now();
  await until(() => document.body.dataset.ended === 'device-removed', null, 10000);
  seen.removedMs = Date.now() - removed;
  seen.notice = await page.textContent('#notice-text');
  await shot('homes-removed');
  note('removed');
} catch (e) {
  seen.error = String(e);
  await shot('homes-failed').catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(seen) + '\n');
