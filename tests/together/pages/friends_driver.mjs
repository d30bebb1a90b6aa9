// Drives one friend's join page in headless Chromium while another friend plays beside it, for
// the page tests: joins with the code, waits to be let in, compares the picture with the PC's
// screen and says it plays; the test then tells it whether the owner keeps it or removes it. A
// friend removed waits for the page to say so; a friend kept sees the PC's screen change in new
// pictures and its key reach the game. It prints its findings as one JSON line at the end.
// Usage: node friends_driver.mjs URL CONTROL SHOTS NAME
import { openPage } from './page_driver.mjs';

const [url, control, shots, name] = process.argv.slice(2);
const { browser, page, seen, note, ask, until, shot } = await openPage({ control, shots, isPage: (u) => u.includes('/join?') });
const pictures = () => page.evaluate(() => Number(document.querySelector('#screen').dataset.pictures || 0));

async function compare() {
  let db = 0;
  for (let i = 0, still = 0; i < 20 && still < 5; i++) {
    const n = await pictures();
    const rgb = await page.evaluate(() => {
      const c = document.querySelector('#screen');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
      return { width: c.width, height: c.height, rgb: btoa(s) };
    });
    db = (await ask('picture', rgb)).db;
    if (db >= 30) break;
    still = await until((k) => Number(document.querySelector('#screen').dataset.pictures) > k, n, 1000).then(() => 0, () => still + 1);
  }
  return db;
}

try {
  await page.goto(url);
  await page.fill('#name', name);
  await page.click('#join-go');
  await until(() => /to let you in/.test(document.querySelector('#wait-text').textContent), null, 20000);
  await ask('let-in');
  await until(() => Number(document.querySelector('#screen').dataset.pictures || 0) >= 1, null, 60000);
  seen.pictureDb = await compare();
  await shot('friend-' + name + '-playing');
  note('playing');

  seen.role = (await ask('playing')).role;
  if (seen.role === 'leave') {
    const asked = Date.now();
    await until(() => document.body.dataset.reason !== undefined, null, 15000);
    seen.endedMs = Date.now() - asked;
    seen.reason = await page.evaluate(() => document.body.dataset.reason);
    seen.notice = await page.textContent('#notice-text');
    await shot('friend-' + name + '-removed');
  } else {
    // The other friend is gone: the screen changes, and the pictures and the keys go on.
    const before = await pictures();
    await ask('mark');
    await until((k) => Number(document.querySelector('#screen').dataset.pictures) > k, before, 15000);
    seen.newPictures = (await pictures()) - before;
    seen.markedDb = await compare();
    await page.keyboard.press('KeyW');
    seen.keys = (await ask('keys', { count: 1 })).keys;
    seen.stillPlaying = await page.evaluate(() => document.body.dataset.reason === undefined);
    await shot('friend-' + name + '-kept');
  }
  note('done');
} catch (e) {
  seen.error = String(e);
  await shot('friend-' + name + '-failed').catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(seen) + '\n');
