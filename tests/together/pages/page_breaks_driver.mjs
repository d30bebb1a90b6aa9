// The service's pages in one language at each width given, as the browser lays them out: for each
// page, how wide the page is against the screen, the elements that reach beyond the screen's
// right edge, and every text of the page that the browser wrapped, line by line; a screenshot of
// each. My PCs is measured signed out first, then signed in (`email`, `password`) with its PCs.
//   node page_breaks_driver.mjs <shots> <locale> <widths, comma-separated> <email> <password> <page address>...
// Prints one JSON line: { pages: [{ url, width, signedIn, scrollWidth, wide: [...], texts: [{ at, lines }] }] } or
// { error }.
import { openPage } from './page_driver.mjs';

const [shots, locale, widthList, email, password, ...urls] = process.argv.slice(2);
const widths = widthList.split(',').map(Number);
const b = await openPage({ control: '', shots, isPage: () => false, locale });
const { page, seen, until, shot } = b;
seen.pages = [];

// What the page shows now: its width, what reaches beyond the screen, and its wrapped texts.
const measure = () => page.evaluate(() => {
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '');
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const screen = document.documentElement.clientWidth;
  const wide = [];
  for (const e of document.body.querySelectorAll('*')) {
    if (!shown(e)) continue;
    const r = e.getBoundingClientRect();
    if (r.width > 0 && r.right > screen + 0.5) wide.push(name(e) + ' to ' + Math.round(r.right));
  }
  // Each element's text, its text nodes one after the other (a page may give a text the places
  // to break at between its words), in lines: characters whose boxes share a top lie on one line.
  const texts = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  const parents = new Map();
  for (let node = walk.nextNode(); node; node = walk.nextNode()) {
    const parent = node.parentElement;
    if (!parent || !shown(parent) || ['SCRIPT', 'STYLE'].includes(parent.tagName) || !node.data.trim()) continue;
    if (!parents.has(parent)) parents.set(parent, []);
    parents.get(parent).push(node);
  }
  for (const [parent, nodes] of parents) {
    const lines = [];
    let top = null;
    for (const node of nodes) for (let i = 0; i < node.data.length; ++i) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const box = range.getClientRects()[0];
      if (!box || box.width === 0 && /\s/.test(node.data[i])) {
        if (lines.length) lines[lines.length - 1] += node.data[i];
        continue;
      }
      if (top === null || Math.abs(box.top - top) > box.height / 2) {
        lines.push('');
        top = box.top;
      }
      lines[lines.length - 1] += node.data[i];
    }
    if (lines.length > 1) texts.push({ at: name(parent), lines });
  }
  return { scrollWidth: document.documentElement.scrollWidth, screen, wide: wide.slice(0, 12), texts };
});

// The page in the browser's language, once its script has put its words in.
const settle = () => until((code) => document.documentElement.lang === code && document.readyState === 'complete', locale.slice(0, 2), 30000);

const look = async (url, label, signedIn) => {
  for (const width of widths) {
    await page.setViewportSize({ width, height: 800 });
    await new Promise((r) => setTimeout(r, 100));
    const found = await measure();
    seen.pages.push({ url, width, signedIn, ...found });
    await shot(label + '-' + locale + '-' + width);
  }
};

await b.run('breaks-failed', async () => {
  for (const url of urls) {
    await page.setViewportSize({ width: widths[0], height: 800 });
    await page.goto(url);
    await settle();
    const label = new URL(url).pathname.split('/').pop() + (new URL(url).search ? '-query' : '');
    await look(url, label, false);
    if (new URL(url).pathname.endsWith('/app')) {
      await page.setViewportSize({ width: widths[0], height: 800 });
      await b.signIn(url, email, password, '.pc');
      await settle();
      await look(url, 'my-pcs', true);
    }
  }
});
