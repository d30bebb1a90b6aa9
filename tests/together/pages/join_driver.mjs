// Drives the friend's join page in a headless browser, for the page tests: joins with the code
// the test's invite made, waits to be let in, compares the picture with the PC's screen, plays
// with keys and a gamepad (one the page's own script makes, as the Gamepad API gives it) and
// waits for the end the PC's owner makes. What only the PC's side can do (let the friend in,
// compare the picture, end the game) the driver asks the test at CONTROL. It prints its findings
// as one JSON line at the end.
// Usage: node join_driver.mjs URL CONTROL SHOTS NAME
import { openPage } from './page_driver.mjs';

const [url, control, shots, name] = process.argv.slice(2);
const b = await openPage({ control, shots, isPage: (u) => u.includes('/join?') });
const { page, seen, note, ask, until, shot } = b;
await b.addTestPad();

await b.run('join-failed', async () => {
  await page.goto(url);
  seen.code = await page.inputValue('#code');
  await page.fill('#name', name);
  await shot('join');
  await page.click('#join-go');
  await until(() => /to let you in/.test(document.querySelector('#wait-text').textContent), null, 20000);
  seen.waiting = await page.textContent('#wait-text');
  await shot('join-waiting');
  note('asking');
  await ask('let-in');
  await b.firstPicture(90000);
  note('picture');
  seen.pictureDb = await b.compare();
  await shot('join-playing');

  // Keys on the game: the owner's allowed ones arrive, another does not.
  await page.keyboard.press('KeyW');
  await page.keyboard.press('Escape');
  await page.keyboard.press('ArrowUp');
  seen.keys = (await ask('keys', { count: 2 })).keys;
  note('keys');

  // The pad's A button (the pad's bit 0x1000) down, then up.
  const press = (down) => page.evaluate((d) => {
    window.testPad.buttons[0] = { pressed: d, touched: d, value: d ? 1 : 0 };
    window.testPad.timestamp = performance.now();
  }, down);
  await press(true);
  seen.padDown = await ask('pad', { button: 0x1000, down: true });
  await press(false);
  seen.padUp = await ask('pad', { button: 0x1000, down: false });
  seen.padText = await page.textContent('#pad');
  await shot('join-pad');
  note('pad');

  // The owner ends the game: the page says so.
  await ask('end-game');
  const ended = Date.now();
  await until(() => document.body.dataset.reason !== undefined, null, 10000);
  seen.endedMs = Date.now() - ended;
  seen.reason = await page.evaluate(() => document.body.dataset.reason);
  seen.notice = await page.textContent('#notice-text');
  await shot('join-ended');
  note('ended');
});
