// Drives the service's own pages in a headless browser as a person uses them, for the page
// tests: signs in, opens the PC from My PCs, clicks, scrolls and types on its picture, and sends
// a file each way. What only the PC's side can tell (how the picture compares with its screen,
// where the clicks and keys arrived, the files' digests) the driver asks the test at CONTROL
// after each step; the test may also act (the PC removed from the account). It prints its
// findings as one JSON line at the end.
// Usage: node pages_driver.mjs URL CONTROL SHOTS EMAIL PASSWORD TEXT
import { openPage } from './page_driver.mjs';

const [url, control, shots, email, password, text] = process.argv.slice(2);
const b = await openPage({ control, shots, isPage: (u) => u.endsWith('/app') });
const { page, seen, note, ask, until, shot } = b;

await b.run('failed', async () => {
  await b.signIn(url, email, password);
  seen.pcs = await page.$$eval('.pc', (els) => els.map((e) => e.textContent));
  await shot('my-pcs');
  note('listed');

  const opened = Date.now();
  await page.click('.pc.online .open');
  await b.firstPicture(30000);
  seen.openToPictureMs = Date.now() - opened;
  note('picture');

  // The picture against the PC's screen; a later picture may be sharper than the first.
  seen.pictureDb = await b.compare();
  await shot('desk');

  // Clicks at places of the picture; the test says where each arrived.
  seen.clicks = [];
  for (const [x, y, button] of [[100, 80, 'left'], [700, 90, 'left'], [400, 300, 'left'], [60, 540, 'left'], [760, 560, 'left'], [250, 420, 'right']]) {
    const [cx, cy] = await b.at(x, y);
    await page.mouse.click(cx, cy, { button });
    const got = await ask('click', { button: button === 'right' ? 3 : 1 });
    seen.clicks.push({ want: [x, y], got: got.at, button: got.button });
  }
  note('clicked');
  await page.mouse.move(...(await b.at(400, 300)));
  await page.mouse.wheel(0, -100);
  seen.wheelUp = (await ask('click', { button: 4 })).button;
  await page.mouse.wheel(0, 100);
  seen.wheelDown = (await ask('click', { button: 5 })).button;

  // Keys by their names, then a sentence typed as text.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('F5');
  await page.keyboard.press('Control+KeyA');
  seen.keys = (await ask('keys', { count: 6 })).keys;
  await page.keyboard.type(text);
  ({ typed: seen.typed, typedKeys: seen.typedKeys } = await ask('typed', { text }));
  await shot('typed');
  note('typed');

  seen.figures = await page.textContent('#figures');

  // A file from the browser to the PC, with its progress to the PC's word that it was saved.
  Object.assign(seen, await b.sendFile('report.bin', 30000));
  seen.fileRow = await page.textContent('.transfer-name');
  await shot('file-sent');
  note('file');

  // A file from the PC's download folder into the browser, its digest against the PC's.
  await page.click('#desk-get');
  await until(() => document.querySelector('.pc-file[data-name="photo.raw"]') !== null, null, 15000);
  Object.assign(seen, await b.download('photo.raw', 60000));
  await shot('file-brought');
  await page.click('#pc-files-close');
  note('file brought');

  // The clipboard both ways: the PC's copy shows on the page, the browser's paste reaches the PC.
  const pcCopy = 'Kopie vom PC: Gr\u00FC\u00DFe \u20AC 5', browserCopy = 'From the browser: \uD55C\uAD6D \u65E5\u672C';
  await ask('clip-set', { text: pcCopy });
  await until((t) => document.querySelector('#clip').dataset.text === t, pcCopy, 15000).catch(() => {});
  seen.pcClipboard = await page.evaluate(() => document.querySelector('#clip').dataset.text || '');
  // The paste's text as each browser takes it into a made event: Chromium from its clipboard
  // data, Firefox from its own two fields (it does not take the data).
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData('text/plain', t);
    const init = { clipboardData: data, dataType: 'text/plain', data: t, bubbles: true, cancelable: true };
    document.querySelector('#keys').dispatchEvent(new ClipboardEvent('paste', init));
  }, browserCopy);
  seen.browserClipboard = (await ask('clip-got', { text: browserCopy })).text;
  seen.clipboards = [pcCopy, browserCopy];
  await shot('clipboard');
  note('clipboard');

  // The PC leaves the account while the session runs: the page says so.
  Object.assign(seen, await b.removed());
  await shot('removed');
  note('removed');
});
