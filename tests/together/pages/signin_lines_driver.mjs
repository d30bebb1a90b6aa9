// A page of the service in a language, on a narrow screen: the lines its lead (or the first
// element `selector` names) is wrapped into, as the browser lays them out, and a screenshot.
//   node signin_lines_driver.mjs <page address> <screenshot folder> <locale> <width> [<selector>]
// Prints one JSON line: { lines: [text of each line], lang, shot } or { error }.
import { openPage } from './page_driver.mjs';

const [url, shots, locale, width, selector = '.lead'] = process.argv.slice(2);
const path = new URL(url).pathname;
const found = {};
let browser;
try {
  const opened = await openPage({ control: '', shots, isPage: (u) => new URL(u).pathname === path, locale });
  browser = opened.browser;
  const { page, until, shot } = opened;
  await page.setViewportSize({ width: Number(width), height: 720 });
  await page.goto(url);
  // The page's texts are put in by its script: the lead is read once it is in the language.
  await until(([code, lead]) => document.documentElement.lang === code && document.querySelector(lead).offsetHeight > 0,
    [locale.slice(0, 2), selector], 30000);
  found.lang = await page.evaluate(() => document.documentElement.lang);
  // The line of each character: characters whose boxes share a top lie on one line.
  found.lines = await page.evaluate((lead) => {
    const text = document.querySelector(lead).firstChild;
    const lines = [];
    let top = null;
    const range = document.createRange();
    for (let i = 0; i < text.data.length; ++i) {
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const box = range.getClientRects()[0];
      if (!box) continue;
      if (top === null || Math.abs(box.top - top) > box.height / 2) {
        lines.push('');
        top = box.top;
      }
      lines[lines.length - 1] += text.data[i];
    }
    return lines;
  }, selector);
  const name = path.split('/').pop() + '-lines-' + locale;
  await shot(name);
  found.shot = name + '.png';
} catch (e) {
  found.error = String(e && e.stack ? e.stack : e);
}
if (browser) await browser.close();
console.log(JSON.stringify(found));
