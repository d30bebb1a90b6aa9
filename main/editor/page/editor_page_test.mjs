// The editor page in headless Chromium, with a recording `Android` in place of the window.
// Usage: node --test editor_page_test.mjs, with EDITOR_PAGE_DIR = the built page folder and
// EDITOR_PAGE_SHOTS = where the screenshots go. Skips (exit 0 with a note) when no chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const pageDir = process.env.EDITOR_PAGE_DIR;
const shots = process.env.EDITOR_PAGE_SHOTS || join(tmpdir(), 'editor-page-shots');
let executable = null;
try { executable = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(); } catch { /* none */ }
const skip = () => (!executable ? 'no chromium on PATH' : false);

let browser;
before(async () => {
  if (!pageDir) throw new Error('EDITOR_PAGE_DIR is not set');
  if (!executable) return;
  const root = process.getuid && process.getuid() === 0;
  browser = await chromium.launch({
    executablePath: executable,
    headless: true,
    chromiumSandbox: !root,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});
after(async () => { if (browser) await browser.close(); });

// A fresh page whose `Android` returns `options` from initial() and records every call.
async function open(options, { clock = false, width = 900, height = 520 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  await page.addInitScript((initial) => {
    window.__calls = [];
    window.__pending = {};
    window.Android = {
      initial: () => initial,
      pending: (id) => window.__pending[id],
      onReady: () => window.__calls.push({ t: 'ready' }),
      onChange: (dirty, canUndo, canRedo) => window.__calls.push({ t: 'change', dirty, canUndo, canRedo }),
      onText: (id, text) => window.__calls.push({ t: 'text', id, text }),
    };
  }, JSON.stringify(options));
  if (clock) await page.clock.install({ time: 1_000_000 });
  await page.goto(pathToFileURL(join(pageDir, 'editor.html')).href);
  await page.waitForFunction(() => window.__calls.some((c) => c.t === 'ready'));
  // Time stands still from here on unless the test moves it.
  if (clock) await page.clock.pauseAt(1_000_000 + 60_000);
  return page;
}
const take = (page) => page.evaluate(() => window.__calls.splice(0));
const call = (page, name, ...args) => page.evaluate(([n, a]) => window.PylonarEditor[n](...a), [name, args]);
const stash = (page, id, text) => page.evaluate(([i, t]) => { window.__pending[i] = t; }, [id, text]);
// The active editor's text, through the page's own text method.
async function textOf(page) {
  await call(page, 'text', 'probe');
  const calls = await take(page);
  return calls.filter((c) => c.t === 'text' && c.id === 'probe').pop().text;
}
// In the compare view the active editor is the left side.
const leftText = textOf;
// Waits until the change report arrives (real timers).
async function nextChange(page) {
  await page.waitForFunction(() => window.__calls.some((c) => c.t === 'change'));
  return (await take(page)).filter((c) => c.t === 'change').pop();
}
// Types at the end of the main view like a person.
async function typeAtEnd(page, s) {
  await call(page, 'end');
  await call(page, 'focus');
  await page.keyboard.type(s);
}

describe('start, replace and clean state', { skip: skip() }, () => {
  test('initial splits on LF only; ready comes once; clean until an edit; markClean and revert', async () => {
    const page = await open({ text: 'one\r\ntwo\nthree', lang: 'python', fontSize: 15 });
    assert.deepEqual(await take(page), [{ t: 'ready' }]);
    const lines = await page.evaluate(() => JSON.parse(window.PylonarEditor.where()).lines);
    assert.equal(lines, 3);
    assert.equal(await textOf(page), 'one\r\ntwo\nthree');
    await typeAtEnd(page, '!');
    assert.deepEqual(await nextChange(page), { t: 'change', dirty: true, canUndo: true, canRedo: false });
    await call(page, 'markClean');
    assert.equal((await nextChange(page)).dirty, false);
    await typeAtEnd(page, '?');
    assert.equal((await nextChange(page)).dirty, true);
    await call(page, 'revert');
    assert.equal((await nextChange(page)).dirty, false);
    assert.equal(await textOf(page), 'one\r\ntwo\nthree!');
    await page.context().close();
  });

  test('replace takes the stored text; clean makes it the saved text, otherwise it is dirty', async () => {
    const page = await open({ text: 'old' });
    await take(page);
    for (const [id, text, isClean, dirty] of [['a', 'new\ntext', true, false], ['b', 'edited', false, true]]) {
      await stash(page, id, text);
      await call(page, 'replace', id, isClean);
      assert.equal((await nextChange(page)).dirty, dirty, id);
      assert.equal(await textOf(page), text);
    }
    await call(page, 'cleanText', 'c');
    assert.deepEqual((await take(page)).pop(), { t: 'text', id: 'c', text: 'new\ntext' });
    await page.context().close();
  });

  test('replace while comparing writes the left side back first, then replaces the whole text', async () => {
    const page = await open({ text: 'l1\nl2\n' });
    await stash(page, 'r', 'l1\nR2\n');
    JSON.parse(await call(page, 'compare', 'r', 'right', 'left', false));
    await call(page, 'cmpAll');
    await stash(page, 'n', 'fresh');
    await call(page, 'replace', 'n', true);
    assert.equal(await call(page, 'cmpCount'), -1);
    assert.equal(await page.locator('#compare').count(), 0);
    assert.equal(await textOf(page), 'fresh');
    await page.context().close();
  });
});

describe('change report timer', { skip: skip() }, () => {
  test('one report 120 ms after the last change, none before', async () => {
    const page = await open({ text: 'abc' }, { clock: true });
    await take(page);
    await typeAtEnd(page, 'x');
    await page.clock.runFor(60);
    await page.keyboard.type('y');
    await page.clock.runFor(119);
    assert.deepEqual(await take(page), []);
    await page.clock.runFor(1);
    assert.deepEqual(await take(page), [{ t: 'change', dirty: true, canUndo: true, canRedo: false }]);
    await call(page, 'undo');
    await page.clock.runFor(120);
    const [last] = await take(page);
    assert.equal(last.dirty, false);
    assert.equal(last.canRedo, true);
    await page.context().close();
  });

  test('markClean reports through the timer, but at once while comparing', async () => {
    const page = await open({ text: 'a\n' }, { clock: true });
    await take(page);
    await call(page, 'markClean');
    assert.deepEqual(await take(page), []);
    await page.clock.runFor(120);
    assert.equal((await take(page)).length, 1);
    await stash(page, 'r', 'b\n');
    await call(page, 'compare', 'r', 'R', 'L', false);
    await take(page);
    await call(page, 'cmpAll');
    assert.equal((await take(page)).pop().dirty, true, 'a left edit reports at once');
    await call(page, 'markClean');
    assert.equal((await take(page)).pop().dirty, false);
    await page.context().close();
  });
});

describe('compare copies', { skip: skip() }, () => {
  // Left, right, the line of the left cursor: after copying the chunk the sides agree.
  const blocks = [
    ['left ends with LF, right does not', 'x\ny\n', 'x\nz', 2],
    ['right ends with LF, left does not', 'x\ny', 'x\nz\n', 2],
    ['right has an extra last line', 'x\n', 'x\nz\n', 1],
    ['left has an extra last line without LF', 'x\ny', 'x', 1],
    ['left empty', '', 'a\nb', 1],
    ['middle line', 'a\nb\nc\n', 'a\nB\nc\n', 1],
  ];
  for (const [name, left, right, at] of blocks) {
    test(`cmpBlock: ${name}`, async () => {
      const page = await open({ text: left });
      await stash(page, 'r', right);
      const { chunks } = JSON.parse(await call(page, 'compare', 'r', 'right', 'left', false));
      assert.equal(chunks, 1);
      await call(page, 'goto', at);
      await call(page, 'cmpBlock');
      assert.equal(await leftText(page), right);
      assert.equal(await call(page, 'cmpCount'), 0);
      await page.context().close();
    });
  }

  // Left, right, the keys that select on the right (from its start), the left after.
  const lines = [
    ['selection ending at a line start leaves that line out', 'a\nb\nc\n', 'a\nB\nC\n',
      ['ArrowDown', 'Shift+ArrowDown'], 'a\nB\nc\n'],
    ['two whole lines', 'a\nb\nc\n', 'a\nB\nC\n', ['ArrowDown', 'Shift+ArrowDown', 'Shift+End'], 'a\nB\nC\n'],
    ['empty selection copies its line', 'a\nb\nc', 'a\nb\nC', ['ArrowDown', 'ArrowDown'], 'a\nb\nC'],
    ['a line the left lacks is inserted', 'a\nc', 'a\nb\nc', ['ArrowDown'], 'a\nb\nc'],
    ['past the left end appends', 'a', 'a\nz', ['ArrowDown'], 'a\nz'],
  ];
  for (const [name, left, right, keys, want] of lines) {
    test(`cmpLines: ${name}`, async () => {
      const page = await open({ text: left });
      await stash(page, 'r', right);
      await call(page, 'compare', 'r', 'right', 'left', true);
      await call(page, 'focusRight');
      await page.keyboard.press('Control+Home');
      for (const k of keys) await page.keyboard.press(k);
      await call(page, 'cmpLines');
      assert.equal(await leftText(page), want);
      await call(page, 'endCompare');
      assert.equal(await textOf(page), want, 'closing keeps the left text');
      await page.context().close();
    });
  }
});

describe('search, goto, where and stats', { skip: skip() }, () => {
  test('search counts: empty 0, bad expression -1, capped at 9999; modes', async () => {
    const page = await open({ text: 'ab\n'.repeat(12000) + 'Ab abc' });
    const cases = [
      [{ find: '' }, 0],
      [{}, 0],
      [{ find: '(', regexp: true }, -1],
      [{ find: 'ab' }, 9999],
      [{ find: 'Ab', caseSensitive: true }, 1],
      [{ find: 'ab', wholeWord: true, caseSensitive: true }, 9999],
      [{ find: 'ab\\w', regexp: true }, 1],
      [{ find: 'zz' }, 0],
    ];
    for (const [query, want] of cases) assert.equal(await call(page, 'search', query), want, JSON.stringify(query));
    await page.context().close();
  });

  test('goto truncates and clamps to the lines; where reports line and 200 characters', async () => {
    const page = await open({ text: Array.from({ length: 50 }, (_, i) => `line ${i + 1}`).join('\n') });
    for (const [n, want] of [[0, 1], [-7, 1], [2.9, 2], [49, 49], [1e9, 50], ['x', 1]]) {
      await call(page, 'goto', n);
      assert.equal(JSON.parse(await call(page, 'where')).line, want, String(n));
    }
    await stash(page, 'long', 'q'.repeat(300));
    await call(page, 'replace', 'long', false);
    await call(page, 'focus');
    await page.keyboard.press('Control+A');
    const where = JSON.parse(await call(page, 'where'));
    assert.equal(where.lines, 1);
    assert.equal(where.selected.length, 200);
    await page.context().close();
  });

  test('stats counts added and removed lines against the clean text; diff and noDiff', async () => {
    const page = await open({ text: 'a\nb\nc\nd\n' });
    await stash(page, 'n', 'a\nB\nc\nd\ne\nf\n');
    await call(page, 'replace', 'n', false);
    assert.deepEqual(JSON.parse(await call(page, 'stats')), { added: 3, removed: 1 });
    await call(page, 'diff');
    assert.ok(await page.locator('.cm-deletedChunk').count() >= 1);
    await call(page, 'noDiff');
    assert.equal(await page.locator('.cm-deletedChunk').count(), 0);
    await page.context().close();
  });

  test('every method is ignored without its object; unknown language and locale are plain', async () => {
    const page = await open({ text: 'x', lang: 'no-such', locale: 'xx' });
    for (const m of ['endCompare', 'cmpNext', 'cmpPrev', 'focusRight', 'cmpBlock', 'cmpLines', 'cmpAll']) {
      await call(page, m);
    }
    assert.equal(await call(page, 'cmpCount'), -1);
    await call(page, 'setLang', 'also-unknown');
    assert.equal(await textOf(page), 'x');
    await page.context().close();
  });
});

describe('looks', { skip: skip() }, () => {
  const sample = [
    'import os', '', '', 'def walk(root: str) -> list[str]:', '    """Every file under root."""',
    '    found = []', '    for folder, _, names in os.walk(root):', '        for name in names:',
    "            found.append(os.path.join(folder, name))  # 한글 주석", '    return found', '',
  ].join('\n');
  for (const theme of ['dark', 'light']) {
    test(`screenshot: ${theme}, Korean phrases, search panel and compare`, async () => {
      mkdirSync(shots, { recursive: true });
      const page = await open({ text: sample, lang: 'python', theme, locale: 'ko', fontSize: 13.5 });
      await call(page, 'find');
      await page.screenshot({ path: join(shots, `editor-${theme}.png`) });
      const bg = await page.evaluate(() => getComputedStyle(document.querySelector('.cm-editor')).backgroundColor);
      assert.equal(bg, theme === 'light' ? 'rgb(255, 255, 255)' : 'rgb(40, 44, 52)');
      assert.ok(await page.getByText('대소문자 구분').count() >= 1);
      await call(page, 'find');
      await stash(page, 'r', sample.replace('found = []', 'found: list[str] = []').replace('return found', 'return sorted(found)'));
      const { chunks } = JSON.parse(await call(page, 'compare', 'r', 'server copy', 'this window', false));
      assert.equal(chunks, 2);
      await page.screenshot({ path: join(shots, `editor-compare-${theme}.png`) });
      await page.context().close();
    });
  }
});
