// The terminal page in headless Chromium, with a bridge shim in place of the program's channel.
// Usage: node --test term_page_test.mjs, with TERM_PAGE_DIR = the built page folder and
// TERM_PAGE_SHOTS = where the screenshots go. Skips (exit 0 with a note) when no chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const pageDir = process.env.TERM_PAGE_DIR;
const shots = process.env.TERM_PAGE_SHOTS || join(tmpdir(), 'term-page-shots');
let executable = null;
try { executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(); } catch { /* none */ }

// Each launch runs on a fresh temporary profile that playwright makes and removes.
let browser;

before(async () => {
  if (!pageDir) throw new Error('TERM_PAGE_DIR is not set');
  if (!executable) return;
  const root = process.getuid && process.getuid() === 0;
  browser = await chromium.launch({
    executablePath: executable,
    headless: true,
    chromiumSandbox: !root,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      '--lang=ko-KR'],
  });
});

after(async () => {
  if (browser) await browser.close();
});

// A fresh page with the bridge shim; the page's messages collect in window.__msgs.
async function open({ clock = false, width = 800, height = 480 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__msgs = [];
    window.__all = [];
    window.pylonarBridge = { post: (s) => { window.__msgs.push(JSON.parse(s)); window.__all.push(JSON.parse(s)); } };
  });
  if (clock) await page.clock.install({ time: 1_000_000 });
  await page.goto(pathToFileURL(join(pageDir, 'term.html')).href);
  await page.waitForFunction(() => window.__msgs.some((m) => m.t === 'size'));
  // An installed clock still runs with real time: paused, only runFor moves it, so a slow
  // machine cannot shift the timings these tests count.
  if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  return page;
}
const take = (page) => page.evaluate(() => window.__msgs.splice(0));
const call = (page, name, arg) => page.evaluate(([n, a]) => window.pylonar[n](a), [name, arg]);
// Writes text and waits until the terminal has parsed it.
const write = (page, s) => page.evaluate((text) => new Promise((done) => {
  window.pylonar.text(text);
  window.pylonar.text('');
  setTimeout(done, 30);
}), s);
const skip = () => (!executable ? 'no chromium on PATH' : false);

describe('start and options', { skip: skip() }, () => {
  test('ready comes first, then the fitted size; a resize posts a new size', async () => {
    const page = await open();
    const first = await take(page);
    assert.equal(first[0].t, 'ready');
    const size = first.find((m) => m.t === 'size');
    assert.ok(Number.isInteger(size.cols) && size.cols > 20, JSON.stringify(size));
    assert.ok(Number.isInteger(size.rows) && size.rows > 5, JSON.stringify(size));
    assert.equal(first.filter((m) => m.t === 'ready').length, 1);
    await page.setViewportSize({ width: 500, height: 300 });
    await page.waitForFunction(() => window.__msgs.some((m) => m.t === 'size'));
    const smaller = (await take(page)).filter((m) => m.t === 'size').pop();
    assert.ok(smaller.cols < size.cols && smaller.rows < size.rows);
    await page.context().close();
  });

  test('options with only bell changes nothing else and fits once', async () => {
    const page = await open();
    await take(page);
    const before = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await call(page, 'options', { bell: 'visual' });
    const after = await take(page);
    assert.deepEqual(after.map((m) => m.t), ['size']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), before);
    await page.context().close();
  });

  test('the light test decides the body look from the theme background', async () => {
    const page = await open();
    const cases = [
      ['#fbfbfd', true], ['fbfbfd', true], ['  #FFF ', true], ['#979797', true],
      ['#969696', false], ['#0b0e14', false], ['rgb(255,255,255)', false], ['white', false],
      ['', false], ['#ffff', false], ['#gggggg', false],
    ];
    for (const [bg, light] of cases) {
      await call(page, 'options', { theme: { background: bg, foreground: '#000000' } });
      assert.equal(await page.evaluate(() => document.body.classList.contains('light')), light, `background ${JSON.stringify(bg)}`);
    }
    await call(page, 'options', { theme: 'light' });
    assert.equal(await page.evaluate(() => document.body.classList.contains('light')), true);
    assert.equal(await page.evaluate(() => document.body.style.background), 'rgb(251, 251, 253)');
    await call(page, 'options', { theme: 'pylonar' });
    assert.equal(await page.evaluate(() => document.body.classList.contains('light')), false);
    await page.context().close();
  });

  test('the terminal options reach xterm and zoom starts from the size sent', async () => {
    const page = await open();
    await call(page, 'options', { fontSize: 31, lineHeight: 1.3, cursorStyle: 'block', scrollback: 100 });
    await take(page);
    await page.keyboard.press('Control+NumpadAdd');
    await page.keyboard.press('Control+NumpadAdd');
    const msgs = await take(page);
    assert.deepEqual(msgs.filter((m) => m.t === 'font').map((m) => m.size), [32, 32]);
    assert.equal(msgs.filter((m) => m.t === 'size').length, 2);
    assert.equal(msgs.filter((m) => m.t === 'in').length, 0);
    // scrollback 100: 300 lines keep at most 100 above the screen
    await write(page, Array.from({ length: 300 }, (_, i) => `row ${i}`).join('\r\n'));
    const lines = (await call(page, 'transcript')).split('\n');
    assert.ok(lines.length <= 100 + 40, `${lines.length} lines`);
    await page.context().close();
  });

  test('zoom out stops at 8', async () => {
    const page = await open();
    await call(page, 'options', { fontSize: 9 });
    await take(page);
    await page.keyboard.press('Control+NumpadSubtract');
    await page.keyboard.press('Control+NumpadSubtract');
    const msgs = await take(page);
    assert.deepEqual(msgs.filter((m) => m.t === 'font').map((m) => m.size), [8, 8]);
    assert.equal(msgs.filter((m) => m.t === 'size').length, 2);
    await page.context().close();
  });
});

describe('keyboard', { skip: skip() }, () => {
  const keys = [
    { id: 'newTab', code: 'KeyT', ctrl: true, shift: true, alt: false, local: false },
    { id: 'copy', code: 'KeyC', ctrl: true, shift: true, alt: false, local: true },
    { id: 'paste', code: 'KeyV', ctrl: true, shift: true, alt: false, local: true },
    { id: 'zoomIn', code: 'Equal', ctrl: true, shift: false, alt: false, local: true },
    { id: 'nothing', code: 'KeyQ', ctrl: true, shift: false, alt: false, local: true },
    { id: 'find', code: 'KeyF', ctrl: true, shift: true, alt: false, local: true },
  ];
  const table = [
    // [key press, messages expected]
    ['Control+Shift+KeyT', [{ t: 'cmd', id: 'newTab' }]],
    ['Control+KeyT', [{ t: 'in', d: '\x14' }]],                    // Shift must be up: no match
    ['Control+Alt+Shift+KeyT', [{ t: 'in', d: '\x1b\x14' }]],       // Alt must be up: no match
    ['Control+Shift+KeyC', []],                                      // local copy, nothing selected
    ['Control+Shift+KeyV', [{ t: 'paste' }]],
    ['Control+KeyQ', [{ t: 'in', d: '\x11' }]],                      // unknown local id: goes on
    ['Control+Escape', [{ t: 'cmd', id: 'fullscreen' }]],
    ['Backspace', [{ t: 'in', d: '\x7f' }]],
    ['a', [{ t: 'in', d: 'a' }]],
  ];
  test('the shortcut table and the fixed keys', async () => {
    const page = await open();
    await call(page, 'options', { keys });
    await take(page);
    for (const [press, want] of table) {
      await page.keyboard.press(press);
      await page.waitForTimeout(20);
      assert.deepEqual(await take(page), want, press);
    }
    await page.keyboard.press('Control+Equal');
    assert.deepEqual((await take(page)).filter((m) => m.t !== 'size'), [{ t: 'font', size: 15 }]);
    await page.keyboard.press('Control+Shift+KeyF');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    await page.context().close();
  });

  test('backspaceBs turns DEL into BS for typing only, never for raw reports', async () => {
    const page = await open();
    await call(page, 'options', { backspaceBs: true });
    await take(page);
    await page.keyboard.press('Backspace');
    await call(page, 'paste', 'a\x7fb');
    await page.waitForTimeout(20);
    assert.deepEqual((await take(page)).map((m) => m.d), ['\b', 'a\bb']);
    // X10 mouse reports come through onBinary unchanged
    await write(page, '\x1b[?9h');
    const box = await page.locator('.xterm-screen').boundingBox();
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.waitForTimeout(20);
    const raw = (await take(page)).filter((m) => m.t === 'in');
    assert.ok(raw.length >= 1, 'a mouse report');
    assert.ok(raw[0].d.startsWith('\x1b[M'), JSON.stringify(raw[0].d));
    await page.context().close();
  });

  test('right button: paste, or copy and clear, or nothing without a selection', async () => {
    const page = await open();
    await take(page);
    const box = await page.locator('.xterm-screen').boundingBox();
    await page.mouse.click(box.x + 20, box.y + 20, { button: 'right' });
    assert.deepEqual(await take(page), [{ t: 'paste' }]);
    await call(page, 'options', { rightPaste: false, copyOnSelect: false });
    await take(page);
    await page.mouse.click(box.x + 20, box.y + 20, { button: 'right' });
    assert.deepEqual(await take(page), []);
    await write(page, 'hello world');
    await page.mouse.dblclick(box.x + 5, box.y + 5);
    assert.deepEqual(await take(page), []);            // copy on select is off
    await page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
    assert.deepEqual(await take(page), [{ t: 'copy', s: 'hello' }]);
    await page.mouse.click(box.x + 5, box.y + 5, { button: 'right' });
    assert.deepEqual(await take(page), []);            // the selection was cleared
    await page.context().close();
  });
});

describe('IME repair', { skip: skip() }, () => {
  // Drives a real composition through the DevTools protocol: the syllable is composed, Enter
  // is pressed while composing, then the composition is committed.
  async function composeAndEnter(page, { withEnter }) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'ㅎ', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.imeSetComposition', { text: '한', selectionStart: 1, selectionEnd: 1 });
    if (withEnter) {
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 229 });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
    }
    await cdp.send('Input.insertText', { text: '한' });
    await page.waitForTimeout(120);
    return (await take(page)).filter((m) => m.t === 'in').map((m) => m.d);
  }

  test('a syllable finished with Enter while composing arrives once, then one CR', async () => {
    const page = await open();
    await take(page);
    assert.deepEqual(await composeAndEnter(page, { withEnter: true }), ['한', '\r']);
    assert.deepEqual(await composeAndEnter(page, { withEnter: false }), ['한']);
    await page.context().close();
  });

  test('the repair sends what the terminal dropped, and never twice', async () => {
    const page = await open();
    await take(page);
    // A composition end the terminal never turns into data: the page sends it itself.
    await page.evaluate(() => {
      const input = document.querySelector('.xterm-helper-textarea');
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', keyCode: 229, isComposing: true, bubbles: true }));
      input.dispatchEvent(new CompositionEvent('compositionend', { data: '글', bubbles: true }));
    });
    await page.waitForTimeout(100);
    assert.deepEqual((await take(page)).filter((m) => m.t === 'in').map((m) => m.d), ['글', '\r']);
    await page.context().close();
  });
});

describe('bell', { skip: skip() }, () => {
  test('ten bells 100 ms apart ring once; 401 ms later it rings again', async () => {
    const page = await open({ clock: true });
    await call(page, 'options', { bell: 'sound' });
    await take(page);
    // The page's clock as each bell was rung and at each reading (the page's and these), for a
    // failure's words.
    const rung = [];
    await page.evaluate(() => {
      const now = Date.now;
      window.__reads = [];
      Date.now = () => { const t = now(); window.__reads.push(t); return t; };
    });
    const times = async () => {
      const reads = await page.evaluate(() => window.__reads);
      return `rung at ${rung.map((t) => t - rung[0]).join(' ')}; the clock was read at ${reads.map((t) => t - rung[0]).join(' ')}`;
    };
    const bell = async () => {
      rung.push(await page.evaluate(() => Date.now()));
      await call(page, 'text', '\x07');
      await page.clock.runFor(1);
    };
    for (let i = 0; i < 10; i++) { await bell(); await page.clock.runFor(99); }
    assert.equal((await take(page)).filter((m) => m.t === 'bell').length, 1, await times());
    await page.clock.runFor(401 - 100);
    await bell();
    assert.equal((await take(page)).filter((m) => m.t === 'bell').length, 1, await times());
    await page.clock.runFor(200);
    await bell();
    assert.equal((await take(page)).filter((m) => m.t === 'bell').length, 0);
    await page.context().close();
  });

  test('a visual bell flashes for 120 ms and posts nothing; none does nothing', async () => {
    const page = await open({ clock: true });
    await call(page, 'options', { bell: 'visual' });
    await take(page);
    await call(page, 'text', '\x07');
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => document.getElementById('flash').style.opacity), '0.12');
    await page.clock.runFor(120);
    assert.equal(await page.evaluate(() => document.getElementById('flash').style.opacity), '0');
    await call(page, 'options', { bell: 'none' });
    await page.clock.runFor(1000);
    await call(page, 'text', '\x07');
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => document.getElementById('flash').style.opacity), '0');
    assert.deepEqual((await take(page)).filter((m) => m.t !== 'size'), []);
    await page.context().close();
  });
});

describe('find, links and writing', { skip: skip() }, () => {
  test('find opens, searches forward and back, and Escape returns to the terminal', async () => {
    const page = await open();
    await write(page, 'alpha needle beta\r\ngamma needle delta\r\n');
    await take(page);
    await call(page, 'find');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('find')).display), 'flex');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    await page.keyboard.type('needle');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(30);
    assert.deepEqual((await take(page)).filter((m) => m.t === 'copy'), [{ t: 'copy', s: 'needle' }]);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('find')).display), 'none');
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('xterm-helper-textarea')));
    await call(page, 'find');
    assert.equal(await page.evaluate(() => document.getElementById('q').selectionEnd), 6);
    await page.click('#x');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('find')).display), 'none');
    assert.deepEqual((await take(page)).filter((m) => m.t === 'in'), []);
    await page.context().close();
  });

  test('a link posts its address; with linkCtrl only while Ctrl is held', async () => {
    const page = await open();
    await write(page, 'see https://example.test/a?b=1 here');
    await take(page);
    const box = await page.locator('.xterm-screen').boundingBox();
    const w = box.width / (await currentCols(page));
    const at = { x: box.x + w * 8.5, y: box.y + 8 };
    await page.mouse.move(at.x, at.y);
    await page.waitForTimeout(50);
    await page.mouse.click(at.x, at.y);
    assert.deepEqual((await take(page)).filter((m) => m.t === 'link'), [{ t: 'link', uri: 'https://example.test/a?b=1' }]);
    await call(page, 'options', { linkCtrl: true });
    await page.mouse.click(at.x, at.y);
    assert.deepEqual((await take(page)).filter((m) => m.t === 'link'), []);
    await page.keyboard.down('Control');
    await page.mouse.click(at.x, at.y);
    await page.keyboard.up('Control');
    assert.deepEqual((await take(page)).filter((m) => m.t === 'link'), [{ t: 'link', uri: 'https://example.test/a?b=1' }]);
    await page.context().close();
  });

  test('write decodes Base64 as UTF-8; bad Base64 fails that call only', async () => {
    const page = await open();
    const b64 = Buffer.from('한글 ok\r\n', 'utf8').toString('base64');
    await call(page, 'write', b64);
    await assert.rejects(call(page, 'write', '%%%not base64'));
    await write(page, 'after');
    const lines = (await call(page, 'transcript')).split('\n');
    assert.equal(lines[0], '한글 ok');
    assert.equal(lines[1], 'after');
    await write(page, '\x1b[?1049h');
    assert.equal(await call(page, 'altScreen'), true);
    await write(page, '\x1b[?1049l');
    assert.equal(await call(page, 'altScreen'), false);
    await write(page, '\x1b]0;my title\x07');
    assert.deepEqual((await take(page)).filter((m) => m.t === 'title'), [{ t: 'title', s: 'my title' }]);
    await page.context().close();
  });
});

async function currentCols(page) {
  return page.evaluate(() => window.__all.filter((m) => m.t === 'size').pop()?.cols);
}

describe('reading the buffer', { skip: skip() }, () => {
  test('transcript: the last 400 lines, trailing blanks removed', async () => {
    const page = await open();
    await write(page, Array.from({ length: 50 }, (_, i) => `line ${i}   `).join('\r\n'));
    let lines = (await call(page, 'transcript')).split('\n');
    const rows = (await page.evaluate(() => window.__all.filter((m) => m.t === 'size').pop())).rows;
    assert.equal(lines.length, Math.max(50, rows));
    assert.equal(lines[49], 'line 49');
    await write(page, '\r\n' + Array.from({ length: 600 }, (_, i) => `more ${i}`).join('\r\n'));
    await page.waitForFunction(() => window.pylonar.transcript().endsWith('more 599'));
    lines = (await call(page, 'transcript')).split('\n');
    assert.equal(lines.length, 400);
    assert.ok(lines.includes('more 599') && !lines.includes('more 150'), 'the newest 400 rows');
    await call(page, 'clear');
    await page.waitForTimeout(20);
    // clear keeps only the cursor's row, as xterm does
    assert.ok(!(await call(page, 'transcript')).includes('more 598'));
    await page.context().close();
  });

  test('cursorRows: logical lines newest first, wrapped rows joined, at most 8', async () => {
    const page = await open();
    const cols = (await page.evaluate(() => window.__all.filter((m) => m.t === 'size').pop())).cols;
    await write(page, 'first\r\nsecond  \r\n');
    const long = 'x'.repeat(cols) + 'y'.repeat(cols) + 'z'.repeat(5);
    await write(page, long);
    let rows = await call(page, 'cursorRows');
    assert.deepEqual(rows, [long, 'second', 'first']);
    await write(page, '\r\n' + Array.from({ length: 20 }, (_, i) => `n${i}`).join('\r\n') + '\r\n$ ');
    rows = await call(page, 'cursorRows');
    assert.equal(rows.length, 8);
    assert.deepEqual(rows.slice(0, 3), ['$', 'n19', 'n18']);
    await page.context().close();
  });
});

describe('looks', { skip: skip() }, () => {
  test('screenshots of the dark and the light look', async () => {
    mkdirSync(shots, { recursive: true });
    const page = await open({ width: 720, height: 360 });
    const sample = '\x1b[1;32muser@server\x1b[0m:\x1b[1;34m~/projects\x1b[0m$ ls --color\r\n'
      + '\x1b[34mbin\x1b[0m  \x1b[32mbuild.sh\x1b[0m  README.md  \x1b[31marchive.tar.gz\x1b[0m  \x1b[35mlink\x1b[0m\r\n'
      + '한글 출력 확인: 터미널 페이지\r\n'
      + Array.from({ length: 16 }, (_, i) => `\x1b[${30 + (i % 8)}${i >= 8 ? ';1' : ''}m colour ${i} \x1b[0m`).join('') + '\r\n'
      + '\x1b[1;32muser@server\x1b[0m:\x1b[1;34m~/projects\x1b[0m$ ';
    await write(page, sample);
    await call(page, 'find');
    await page.keyboard.type('colour');
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shots, 'terminal-dark.png') });
    const dark = await page.evaluate(() => getComputedStyle(document.getElementById('find')).backgroundColor);
    await call(page, 'options', { theme: 'light' });
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shots, 'terminal-light.png') });
    const light = await page.evaluate(() => getComputedStyle(document.getElementById('find')).backgroundColor);
    assert.equal(dark, 'rgb(22, 28, 40)');
    assert.equal(light, 'rgb(255, 255, 255)');
    await page.context().close();
  });
});
