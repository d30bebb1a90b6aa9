// The pages' words: every key a page names (t("key") in its scripts, data-t and data-t-<attribute>
// in its markup; the program's scripts that the pages share count as their scripts)
// is in every table with the same placeholders, no table holds a key that no page names, no
// markup text or sentence of a script bypasses the tables, and texts.js chooses the browser's
// language with English behind it. Run by ctest (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { pageModule, pages } from './page_module.mjs';

const Codes = ['ko', 'en', 'ja', 'zh'];
const tables = Object.fromEntries(Codes.map((c) => [c, JSON.parse(readFileSync(join(pages, `texts.${c}.json`), 'utf8'))]));
// The pages' own files and the scripts of the program's that they share; not the program's
// hidden voice page (voice_host.*), which no person sees.
const sources = readdirSync(pages).filter((f) => /\.(js|html)$/.test(f) && !f.startsWith('voice_host.')).sort().map((f) => join(pages, f))
  .map((p) => ({ name: relative(pages, p), text: readFileSync(p, 'utf8') }));
const lineOf = (text, at) => text.slice(0, at).split('\n').length;

// Blanks comments and string contents out of a script, keeping its length and lines, so that
// what remains is code; `literals` gets each string literal with where it starts.
function code(text, literals) {
  let out = '';
  for (let i = 0; i < text.length;) {
    const c = text[i], next = text[i + 1];
    if (c === '/' && next === '/') {
      const end = text.indexOf('\n', i);
      const stop = end < 0 ? text.length : end;
      out += ' '.repeat(stop - i);
      i = stop;
    } else if (c === '/' && next === '*') {
      const stop = text.indexOf('*/', i + 2) + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else if (c === "'" || c === '"' || c === '`') {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      literals.push({ at: i, value: text.slice(i + 1, j), quote: c });
      out += c + ' '.repeat(j - i - 1) + c;
      i = j + 1;
    } else if (c === '/' && /[(,=:[!&|?{};]\s*$/.test(out.slice(-20))) {
      // A regular expression literal.
      let j = i + 1;
      while (j < text.length && text[j] !== '/') j += text[j] === '\\' ? 2 : text[j] === '[' ? text.indexOf(']', j) - j + 1 : 1;
      out += '/' + ' '.repeat(j - i - 1) + '/';
      i = j + 1;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// Every key named by the sources, with the first place that names it, and the faults found.
function collect(list = sources) {
  const keys = new Map(), faults = [];
  const use = (key, where) => { if (!keys.has(key)) keys.set(key, where); };
  for (const { name, text } of list) {
    if (name.endsWith('.html')) {
      for (const m of text.matchAll(/\sdata-t(?:-[a-z-]+)?="([^"]*)"/g)) use(m[1], `${name}:${lineOf(text, m.index)}`);
      faults.push(...bareMarkup(name, text));
      continue;
    }
    // The module of the tables itself names no key of its own.
    if (name === 'texts.js') continue;
    const literals = [];
    const bare = code(text, literals);
    const keyAt = new Set();
    for (const m of bare.matchAll(/(?<![\w$.])t\(/g)) {
      if (/function\s+$/.test(bare.slice(Math.max(0, m.index - 12), m.index))) continue;
      const start = m.index + 2;
      const lit = literals.find((l) => l.at === start + (bare.slice(start).length - bare.slice(start).trimStart().length));
      const after = lit ? bare.slice(lit.at + lit.value.length + 2).trimStart()[0] : '';
      if (!lit || lit.quote === '`' || (after !== ',' && after !== ')')) {
        faults.push(`${name}:${lineOf(text, m.index)}: t() is given a key that is no literal: name the key itself, so that this check sees it`);
        continue;
      }
      keyAt.add(lit.at);
      use(lit.value, `${name}:${lineOf(text, m.index)}`);
    }
    for (const l of literals) {
      if (keyAt.has(l.at)) continue;
      // A sentence or a label in a script is said through the tables.
      const words = l.value.replace(/\\u[0-9a-fA-F]{4}/g, ' ');
      if (/\b[A-Z][a-z]+,? [a-z]+/.test(words) || /[a-z]{2,} [a-z]{2,}.*[.…?!]$/.test(words))
        faults.push(`${name}:${lineOf(text, l.at)}: the text ${JSON.stringify(l.value)} bypasses the tables: say it with t()`);
    }
  }
  return { keys, faults };
}

// Markup texts and attributes a person reads that name no key.
function bareMarkup(name, text) {
  const faults = [], open = [];
  const body = text.replace(/<!doctype[^>]*>/i, (c) => ' '.repeat(c.length)).replace(/<!--[\s\S]*?-->/g, (c) => c.replace(/[^\n]/g, ' ')).replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1>/g, (c) => c.replace(/[^\n]/g, ' '));
  const Void = new Set(['input', 'meta', 'link', 'br', 'img', 'hr', 'source']);
  for (const m of body.matchAll(/<(\/?)([a-zA-Z0-9]+)([^>]*)>|([^<]+)/g)) {
    if (m[4] !== undefined) {
      const words = m[4].replace(/&[#\w]+;/g, ' ').trim();
      const owner = open[open.length - 1];
      if (/\p{L}{2}/u.test(words) && words !== 'Pylonar' && !(owner && /\sdata-t="/.test(owner.attrs)))
        faults.push(`${name}:${lineOf(text, m.index)}: the text ${JSON.stringify(words)} names no key: give its element data-t`);
      continue;
    }
    const [, close, tag, attrs] = m;
    if (close) { open.pop(); continue; }
    for (const a of attrs.matchAll(/\s(title|aria-label|placeholder|alt)="([^"]*)"/g))
      if (/\p{L}{2}/u.test(a[2]) && !new RegExp(`\\sdata-t-${a[1]}="`).test(attrs))
        faults.push(`${name}:${lineOf(text, m.index)}: the ${a[1]} ${JSON.stringify(a[2])} names no key: add data-t-${a[1]}`);
    if (!Void.has(tag.toLowerCase()) && !attrs.endsWith('/')) open.push({ tag, attrs });
  }
  return faults;
}

const holes = (s) => [...s.matchAll(/\{(\d+)\}/g)].map((m) => m[1]).sort().join(',');

test('every key a page names is in every table, with the placeholders of the English text', () => {
  const { keys, faults } = collect();
  assert.ok(keys.size > 50, 'the pages name their keys');
  assert.ok(sources.some((s) => s.name.endsWith('friend_voice.js')), 'the served scripts of the program are read too');
  for (const [key, where] of keys)
    for (const c of Codes) if (!Object.hasOwn(tables[c], key)) faults.push(`table ${c} lacks "${key}" (named in ${where})`);
  for (const c of Codes) {
    for (const [key, value] of Object.entries(tables[c])) {
      const base = key.replace(/#one$/, '');
      if (!keys.has(base)) faults.push(`table ${c} holds "${key}", which no page names`);
      else if (typeof value !== 'string' || !value.trim()) faults.push(`table ${c} says nothing for "${key}"`);
      else if (Object.hasOwn(tables.en, base) && holes(value) !== holes(tables.en[base]))
        faults.push(`table ${c}: "${key}" has the placeholders {${holes(value)}}, the English text {${holes(tables.en[base])}}`);
    }
  }
  assert.deepEqual(faults, []);
});

test('the check finds a key given as no literal, a bare markup text and a sentence outside the tables', () => {
  const literals = [], script = "a(t(name)); b(t('x.y', 2)); c('Wait a moment'); d(t(`x`)); e(/'/); f('key-word'); // 'In a comment'\n";
  const bare = code(script, literals);
  assert.deepEqual(literals.map((l) => l.value), ['x.y', 'Wait a moment', 'x', 'key-word']);
  assert.equal(bare.length, script.length);
  assert.ok(!/Wait|comment/.test(bare));
  assert.deepEqual(collect([{ name: 'a.js', text: script }]).faults, [
    'a.js:1: t() is given a key that is no literal: name the key itself, so that this check sees it',
    'a.js:1: t() is given a key that is no literal: name the key itself, so that this check sees it',
    'a.js:1: the text "Wait a moment" bypasses the tables: say it with t()',
  ]);
  assert.deepEqual(bareMarkup('a.html', '<p data-t="k">Hello there</p><p>Hello <b data-t="k">you</b></p><button title="Go on" data-t-title="k">'
    + '<span class="glyph">&#x2715;</span></button><input placeholder="Your name"><span>Pylonar</span>'), [
    'a.html:1: the text "Hello" names no key: give its element data-t',
    'a.html:1: the placeholder "Your name" names no key: add data-t-placeholder',
  ]);
});

// texts.js as the service serves it (the tables in front of it), in a window whose browser
// speaks the given languages.
async function pageWith(languages, tableSet = tables) {
  const root = { lang: '' };
  const { exports } = await pageModule('texts.js', {
    globals: {
      navigator: { languages, language: languages[0] },
      document: { documentElement: root, querySelectorAll: () => [] },
      PylonarTextTables: JSON.parse(JSON.stringify(tableSet)),
    },
  });
  return { t: exports.t, lang: root.lang };
}

test('texts.js takes the first language of the browser that has a table, English behind every other', async () => {
  const cases = [
    [['ja-JP', 'en-US'], 'ja'], [['fr-FR', 'zh-CN'], 'zh'], [['ko'], 'ko'], [['KO-kr'], 'ko'],
    [['fr-FR', 'de'], 'en'], [[], 'en'], [['english'], 'en'], [['jp'], 'en'],
  ];
  for (const [languages, code] of cases) {
    const { t, lang } = await pageWith(languages);
    assert.equal(lang, code, languages.join(','));
    assert.equal(t('app.pcs.title'), tables[code]['app.pcs.title'], languages.join(','));
  }
  const few = { en: { a: 'Seen {0} hours ago', 'a#one': 'Seen {0} hour ago', b: 'Only English {1}/{0}' }, ja: { a: '{0}時間前' } };
  const ja = await pageWith(['ja'], few), en = await pageWith(['en'], few);
  assert.equal(ja.t('a', 1), '1時間前');
  assert.equal(ja.t('b', 'x', 'y'), 'Only English y/x', 'a word the table lacks is said in English');
  assert.equal(ja.t('none'), 'none');
  assert.equal(en.t('a', 1), 'Seen 1 hour ago');
  assert.equal(en.t('a', 2), 'Seen 2 hours ago');
  assert.equal(en.t('a', 11), 'Seen 11 hours ago');
  assert.equal(en.t('b', 'x'), 'Only English {1}/x');
});
