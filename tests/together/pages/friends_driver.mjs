// Drives one friend's join page in headless Chromium while another friend plays beside it, for
// the page tests: joins with the code, waits to be let in, compares the picture with the PC's
// screen and says it plays; the test then tells it whether the owner keeps it or removes it. A
// friend removed waits for the page to say so; a friend kept sees the PC's screen change in new
// pictures and its key reach the game. It prints its findings as one JSON line at the end.
// Usage: node friends_driver.mjs URL CONTROL SHOTS NAME
import { openPage } from './page_driver.mjs';

const [url, control, shots, name] = process.argv.slice(2);
const b = await openPage({ control, shots, isPage: (u) => u.includes('/join?') });
const { page, seen, note, ask, until, shot } = b;
// The picture against the PC's screen, until five seconds pass without a new one.
const compare = () => b.compare({ stillFor: 5 });

await b.run('friend-' + name + '-failed', async () => {
  await page.goto(url);
  await page.fill('#name', name);
  await page.click('#join-go');
  await until(() => /to let you in/.test(document.querySelector('#wait-text').textContent), null, 20000);
  await ask('let-in');
  await b.firstPicture(60000);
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
    const before = await b.pictures();
    await ask('mark');
    await until((k) => Number(document.querySelector('#screen').dataset.pictures) > k, before, 15000);
    seen.newPictures = (await b.pictures()) - before;
    seen.markedDb = await compare();
    await page.keyboard.press('KeyW');
    seen.keys = (await ask('keys', { count: 1 })).keys;
    seen.stillPlaying = await page.evaluate(() => document.body.dataset.reason === undefined);
    await shot('friend-' + name + '-kept');
  }
  note('done');
});
