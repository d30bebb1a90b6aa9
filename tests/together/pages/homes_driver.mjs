// Drives the desk in headless Chromium from a home of its own, for the two-homes page test: the
// browser reaches the service's address and the PC only through the network between the homes.
// It signs in, opens the PC while the PC takes no browser sessions, is told so and opens it again
// once the PC takes them, then checks the picture, clicks, types, sends a file to the PC and
// brings one from it, reads the session's figures, and hears the PC's removal from the account.
// What only the PC's side can tell the driver asks the test at CONTROL. It prints its findings
// as one JSON line at the end.
// Usage: node homes_driver.mjs URL CONTROL SHOTS EMAIL PASSWORD TEXT
import { openPage } from './page_driver.mjs';

const [url, control, shots, email, password, text] = process.argv.slice(2);
const b = await openPage({ control, shots, isPage: (u) => u.endsWith('/app') });
const { page, seen, note, ask, until, shot } = b;
const Open = '.pc.online .open:not([disabled])';

await b.run('homes-failed', async () => {
  await b.signIn(url, email, password, Open);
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
  await b.firstPicture(30000);
  seen.openToPictureMs = Date.now() - opened;
  note('picture');

  // The picture against the PC's screen; a later picture may be sharper than the first, until
  // five seconds pass without one.
  ({ db: seen.pictureDb, tries: seen.pictureTries, pictures: seen.pictures } = await b.comparePicture({ tries: 30, stillFor: 5 }));
  await shot('homes-desk');

  // Five clicks at places of the picture; the test says where each arrived.
  seen.clicks = [];
  for (const [x, y] of [[100, 80], [700, 90], [400, 300], [60, 540], [760, 560]]) {
    await page.mouse.click(...(await b.at(x, y)));
    seen.clicks.push({ want: [x, y], got: (await ask('click', { button: 1 })).at });
  }
  note('clicked');

  await page.keyboard.type(text);
  seen.typed = (await ask('typed', { text })).typed;
  note('typed');

  // A file to the PC, saved byte for byte.
  Object.assign(seen, await b.sendFile('report.bin', 60000));
  note('file sent');

  // A file from the PC's download folder into the browser, its digest against the PC's.
  await page.click('#desk-get');
  await until(() => document.querySelectorAll('.pc-file').length > 0, null, 15000);
  Object.assign(seen, await b.download('photo.raw', 90000));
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
  Object.assign(seen, await b.removed());
  await shot('homes-removed');
  note('removed');
});
