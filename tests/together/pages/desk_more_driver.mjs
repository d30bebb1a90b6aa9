// Drives the desk in headless Chromium for the page tests, past the picture and the input: the
// PC's second monitor, full screen, the PC's sound, and files from the PC's folders into the
// browser (one downloaded whole, one cancelled while it comes). What only the PC's side can
// tell (the picture against the monitor, where a click arrived, the files' own digests) the
// driver asks the test at CONTROL. It prints its findings as one JSON line at the end.
// Usage: node desk_more_driver.mjs URL CONTROL SHOTS EMAIL PASSWORD
import { openPage } from './page_driver.mjs';

const [url, control, shots, email, password] = process.argv.slice(2);
const b = await openPage({ control, shots, isPage: (u) => u.endsWith('/app') });
const { page, seen, note, ask, until, shot } = b;

// Where each monitor lies on the test's screen, by its width: the left one 500 wide, the right
// one 300, the screen's own the whole of it.
const leftOf = (width) => (width === 300 ? 500 : 0);

// The canvas against the PC's screen from `left`, retried while later pictures may be sharper.
const compare = (left, width) => b.compare({ region: { left, regionWidth: width } });
const at = (x, y) => b.at(x, y);

const downloads = [];
page.on('download', (d) => downloads.push(d));

await b.run('desk-more-failed', async () => {
  await b.signIn(url, email, password);
  await page.click('.pc.online .open');
  await b.firstPicture(30000);
  note('picture');

  // The first monitor, then the second one chosen.
  seen.monitors = await page.$$eval('#monitor option', (os) => os.map((o) => ({ value: o.value, text: o.textContent })));
  seen.monitorShown = await page.isVisible('#monitor');
  const size = () => page.evaluate(() => [document.querySelector('#screen').width, document.querySelector('#screen').height]);
  seen.firstSize = await size();
  seen.firstDb = await compare(leftOf(seen.firstSize[0]), seen.firstSize[0]);
  // Another monitor: its pictures, of another size, once the select says it is the one shown.
  const other = seen.monitors.map((o) => o.value).find((v) => v !== '-1' && v !== seen.monitors[0].value);
  await page.selectOption('#monitor', other);
  await until((w) => document.querySelector('#screen').width !== w && document.querySelector('#monitor').value !== '-1', seen.firstSize[0], 20000);
  seen.secondSize = await size();
  seen.secondLeft = leftOf(seen.secondSize[0]);
  seen.secondDb = await compare(seen.secondLeft, seen.secondSize[0]);
  await shot('desk-second-monitor');
  note('monitor');

  // Full window: the page's bar goes, the desk grows, and a click lands where it was made.
  const stageHeight = () => page.evaluate(() => Math.round(document.querySelector('#stage').getBoundingClientRect().height));
  const before = await stageHeight();
  await page.click('#desk-window');
  seen.fullWindow = { barShown: await page.isVisible('header.bar'), grew: (await stageHeight()) - before };
  const [wx, wy] = await at(150, 200);
  await page.mouse.click(wx, wy);
  seen.fullWindowClick = (await ask('click', { button: 1 })).at;
  await shot('desk-full-window');
  await page.click('#desk-window');
  seen.fullWindow.barBack = await page.isVisible('header.bar');

  // Full screen: the desk fills the screen, and a click still lands where it was made.
  await page.click('#desk-full');
  await until(() => document.fullscreenElement && document.fullscreenElement.id === 'desk', null, 10000);
  seen.fullScreen = await page.evaluate(() => {
    const r = document.querySelector('#stage').getBoundingClientRect();
    return { element: document.fullscreenElement.id, stage: [Math.round(r.width), Math.round(r.height)], window: [innerWidth, innerHeight] };
  });
  await shot('desk-full-screen');
  const [cx, cy] = await at(100, 300);
  await page.mouse.click(cx, cy);
  seen.fullScreenClick = (await ask('click', { button: 1 })).at;
  await page.evaluate(() => document.exitFullscreen());
  await until(() => !document.fullscreenElement, null, 10000);
  note('full screen');

  // The PC's sound: switched on, it comes, decodes and plays.
  await page.check('#desk-sound');
  await until(() => Number(document.querySelector('#screen').dataset.soundFrames || 0) >= 20, null, 20000);
  seen.sound = await page.evaluate(() => {
    const d = document.querySelector('#screen').dataset;
    return { bytes: Number(d.soundBytes), frames: Number(d.soundFrames), peak: Number(d.soundPeak) };
  });
  await page.uncheck('#desk-sound');
  note('sound');

  // The PC's folders: the download folder first, a folder within it and back.
  await page.click('#desk-get');
  await until(() => document.querySelectorAll('.pc-file').length > 0, null, 10000);
  seen.folder = await page.inputValue('#pc-files-path');
  seen.listed = await page.$$eval('.pc-file', (ls) => ls.map((l) => l.dataset.name));
  await page.click('.pc-file.folder[data-name="inner"]');
  await until(() => document.querySelector('#pc-files-path').value.endsWith('/inner'), null, 10000);
  seen.inner = await page.$$eval('.pc-file', (ls) => ls.map((l) => l.dataset.name));
  await page.click('#pc-files-up');
  await until(() => !document.querySelector('#pc-files-path').value.endsWith('/inner'), null, 10000);
  await shot('desk-pc-files');

  // A file downloaded whole, its bytes' digest against the PC's.
  Object.assign(seen, await b.download('photo.raw', 60000));
  await until(() => [...document.querySelectorAll('.transfer')].some((r) => r.dataset.state === 'received'), null, 10000);
  seen.receivedRow = await page.evaluate(() => [...document.querySelectorAll('.transfer')].find((r) => r.dataset.state === 'received').textContent);
  await shot('desk-downloaded');

  // A large file cancelled while it comes: the row says so and nothing is downloaded.
  await page.click('.pc-file[data-name="large.bin"] .pc-file-get');
  await until(() => [...document.querySelectorAll('.transfer')].some((r) => r.dataset.state === 'receiving' && r.querySelector('progress').value > 0), null, 20000);
  await page.click('.transfer[data-state="receiving"] .transfer-cancel');
  await until(() => [...document.querySelectorAll('.transfer')].some((r) => r.dataset.state === 'cancelled'), null, 20000);
  seen.cancelledRow = await page.evaluate(() => [...document.querySelectorAll('.transfer')].find((r) => r.dataset.state === 'cancelled').textContent);
  // The PC says nothing more of the cancelled file: a listing asked after the cancel comes
  // back after whatever it said, and no second row came.
  await page.evaluate(() => { document.querySelector('#pc-files-list').textContent = ''; });
  await page.click('#pc-files-go button[type=submit]');
  await until(() => document.querySelectorAll('.pc-file').length > 0, null, 10000);
  seen.rows = await page.$$eval('.transfer', (rs) => rs.map((r) => r.dataset.state));
  seen.downloads = downloads.length;
  await shot('desk-cancelled');
  note('files');
});
