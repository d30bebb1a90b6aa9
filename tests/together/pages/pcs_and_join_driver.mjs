// Drives My PCs and the join page in a headless browser, for the page tests, with no PC behind
// them: `pcs` signs in at My PCs and reads each PC's row as the person reads it (its name and
// its state line); `join` joins with a code no invite has and reads what the page shows then:
// the notice, and whether the wait's spinner still shows behind it. It prints its findings as
// one JSON line at the end.
// Usage: node pcs_and_join_driver.mjs pcs URL SHOTS EMAIL PASSWORD
//        node pcs_and_join_driver.mjs join URL SHOTS CODE
import { openPage } from './page_driver.mjs';

const [mode, url, shots, ...rest] = process.argv.slice(2);
const b = await openPage({ control: '', shots, isPage: (u) => new URL(u).pathname === new URL(url).pathname });
const { page, seen, until, shot } = b;

// Whether the element `selector` shows: laid out, and not hidden by itself or a parent.
const shows = (selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
}, selector);

await b.run(mode + '-failed', async () => {
  if (mode === 'pcs') {
    const [email, password] = rest;
    await b.signIn(url, email, password, '.pc');
    seen.rows = await page.evaluate(() => [...document.querySelectorAll('.pc')].map((li) => ({
      id: li.dataset.id, name: li.querySelector('.pc-name').textContent, state: li.querySelector('.pc-state').textContent,
      open: !li.querySelector('.open').disabled,
    })));
    await shot('my-pcs-rows');
  } else if (mode === 'join') {
    await page.goto(url + '?code=' + rest[0]);
    await page.fill('#name', 'Jun');
    await page.click('#join-go');
    await until(() => document.body.dataset.reason !== undefined, null, 20000);
    seen.reason = await page.evaluate(() => document.body.dataset.reason);
    seen.notice = await page.textContent('#notice-text');
    seen.spinner = await shows('#wait .spinner');
    seen.waitText = await shows('#wait-text');
    await shot('join-unknown-code');
  } else {
    throw new Error('no mode ' + mode);
  }
});
