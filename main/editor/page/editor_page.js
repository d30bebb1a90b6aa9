// The editor page: one CodeMirror document, its change reports to the window through the
// bridge object `Android`, and the commands of `window.PylonarEditor`. The page knows nothing
// of files, encodings or hosts.
import { Compartment, EditorState } from '@codemirror/state';
import {
  EditorView, crosshairCursor, drawSelection, dropCursor, highlightActiveLine,
  highlightActiveLineGutter, highlightSpecialChars, keymap, lineNumbers, rectangularSelection,
} from '@codemirror/view';
import {
  defaultKeymap, history, historyKeymap, indentWithTab, redo, redoDepth, undo, undoDepth,
} from '@codemirror/commands';
import {
  StreamLanguage, bracketMatching, defaultHighlightStyle, foldGutter, foldKeymap, indentOnInput,
  syntaxHighlighting,
} from '@codemirror/language';
import {
  SearchQuery, closeSearchPanel, findNext, findPrevious, gotoLine, highlightSelectionMatches,
  openSearchPanel, replaceAll, replaceNext, searchKeymap, searchPanelOpen, setSearchQuery,
} from '@codemirror/search';
import { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { Chunk, MergeView, goToNextChunk, goToPreviousChunk, unifiedMergeView } from '@codemirror/merge';
import { oneDark } from '@codemirror/theme-one-dark';
import { json } from '@codemirror/lang-json';
import { xml } from '@codemirror/lang-xml';
import { html } from '@codemirror/lang-html';
import { css } from '@codemirror/lang-css';
import { python } from '@codemirror/lang-python';
import { java } from '@codemirror/lang-java';
import { cpp } from '@codemirror/lang-cpp';
import { sql } from '@codemirror/lang-sql';
import { yaml } from '@codemirror/lang-yaml';
import { markdown } from '@codemirror/lang-markdown';
import { php } from '@codemirror/lang-php';
import { javascript } from '@codemirror/lang-javascript';
import { shell } from '@codemirror/legacy-modes/mode/shell';
import { nginx } from '@codemirror/legacy-modes/mode/nginx';
import { properties } from '@codemirror/legacy-modes/mode/properties';
import { dockerFile } from '@codemirror/legacy-modes/mode/dockerfile';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { go } from '@codemirror/legacy-modes/mode/go';
import { lua } from '@codemirror/legacy-modes/mode/lua';
import { ruby } from '@codemirror/legacy-modes/mode/ruby';
import { perl } from '@codemirror/legacy-modes/mode/perl';
import { powerShell } from '@codemirror/legacy-modes/mode/powershell';
import { diff as diffMode } from '@codemirror/legacy-modes/mode/diff';

const LANGS = {
  json, xml, html, css, python, java, cpp, sql, yaml, markdown, php,
  javascript: () => javascript(),
  typescript: () => javascript({ typescript: true }),
  shell: () => StreamLanguage.define(shell),
  nginx: () => StreamLanguage.define(nginx),
  properties: () => StreamLanguage.define(properties),
  dockerfile: () => StreamLanguage.define(dockerFile),
  toml: () => StreamLanguage.define(toml),
  go: () => StreamLanguage.define(go),
  lua: () => StreamLanguage.define(lua),
  ruby: () => StreamLanguage.define(ruby),
  perl: () => StreamLanguage.define(perl),
  powershell: () => StreamLanguage.define(powerShell),
  diff: () => StreamLanguage.define(diffMode),
};
function langSupport(name) {
  const make = Object.prototype.hasOwnProperty.call(LANGS, name) ? LANGS[name] : null;
  return make ? make() : [];
}

const PHRASE_KEYS = ['Find', 'Replace', 'next', 'previous', 'all', 'match case', 'regexp', 'by word',
  'replace', 'replace all', 'close', 'Go to line', 'go', 'Accept', 'Reject', 'Folded lines',
  'Unfold line', 'Fold line', 'current match', 'on line', 'replaced match on line $',
  'replaced $ matches', 'Control character'];
const PHRASE_TEXTS = {
  ko: ['찾기', '바꾸기', '다음', '이전', '모두', '대소문자 구분', '정규식', '단어 단위', '바꾸기',
    '모두 바꾸기', '닫기', '줄 이동', '이동', '유지', '되돌리기', '접힌 줄', '펼치기', '접기',
    '현재 결과', '줄', '$줄 결과를 바꿈', '$개를 바꿈', '제어 문자'],
  ja: ['検索', '置換', '次', '前', 'すべて', '大文字小文字を区別', '正規表現', '単語単位', '置換',
    'すべて置換', '閉じる', '行へ移動', '移動', '残す', '元に戻す', '折りたたんだ行', '展開', '折りたたむ'],
  zh: ['查找', '替换', '下一个', '上一个', '全部', '区分大小写', '正则', '全字匹配', '替换', '全部替换',
    '关闭', '跳转到行', '跳转', '保留', '撤销', '已折叠的行', '展开', '折叠'],
};
function phrases(locale) {
  const texts = Object.prototype.hasOwnProperty.call(PHRASE_TEXTS, locale) ? PHRASE_TEXTS[locale] : null;
  if (!texts) return [];
  const table = {};
  texts.forEach((t, i) => { table[PHRASE_KEYS[i]] = t; });
  return EditorState.phrases.of(table);
}

const lightTheme = EditorView.theme({
  '&': { backgroundColor: '#ffffff', color: '#1f2328' },
  '.cm-content': { caretColor: '#1f2328' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: '#1f2328' },
  '.cm-gutters': { backgroundColor: '#f6f8fa', color: '#8c959f', borderRight: '1px solid #e5e7eb' },
  '.cm-activeLine': { backgroundColor: '#f3f6fc' },
  '.cm-activeLineGutter': { backgroundColor: '#eaeef2' },
  '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection':
    { backgroundColor: '#cfe3ff !important' },
  '.cm-panels': { backgroundColor: '#f6f8fa', color: '#1f2328' },
}, { dark: false });

function fontTheme(px) {
  return EditorView.theme({
    '&': { fontSize: `${px}px`, height: '100%' },
    '.cm-scroller': { fontFamily: 'ui-monospace, "JetBrains Mono", "Roboto Mono", monospace', lineHeight: 1.5 },
  });
}

// Page state.
let opts = {};
let view = null;
let clean = null;
let timer = null;
let merge = null;
let compareBox = null;
let lang = '';
let offset = 0;
const slots = {
  lang: new Compartment(), readOnly: new Compartment(), wrap: new Compartment(),
  font: new Compartment(), numbers: new Compartment(), diff: new Compartment(),
};

const numbers = () => lineNumbers({ formatNumber: (n) => String(n + offset) });
const themeOf = () => (opts.theme === 'light' ? [lightTheme, syntaxHighlighting(defaultHighlightStyle)] : oneDark);
const fontPx = () => (typeof opts.fontSize === 'number' ? opts.fontSize : 13);
const active = () => (merge ? merge.a : view);

// Change report: the main view's through one 120 ms timer; the compare view's left side at once.
function sendChange(v) {
  Android.onChange(!v.state.doc.eq(clean), undoDepth(v.state) > 0, redoDepth(v.state) > 0);
}
function report() {
  if (merge) { sendChange(merge.a); return; }
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => { timer = null; sendChange(view); }, 120);
}

function setDoc(v, text) {
  v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text } });
}

function compareExtensions(left) {
  const ext = [
    EditorState.lineSeparator.of('\n'),
    numbers(), highlightActiveLineGutter(), highlightSpecialChars(), history(), drawSelection(),
    EditorState.allowMultipleSelections.of(true), syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    bracketMatching(), highlightActiveLine(), highlightSelectionMatches(),
    keymap.of([...defaultKeymap, ...searchKeymap, ...historyKeymap, indentWithTab]),
    themeOf(), phrases(opts.locale), fontTheme(fontPx()), langSupport(lang),
  ];
  if (left) ext.push(EditorView.updateListener.of((u) => { if (u.docChanged) report(); }));
  return ext;
}

function endCompare() {
  if (!merge) return;
  const text = merge.a.state.doc.toString();
  merge.destroy();
  merge = null;
  compareBox.remove();
  compareBox = null;
  view.dom.style.display = '';
  if (text !== view.state.doc.toString()) setDoc(view, text);
  report();
  view.focus();
}

// The chunk whose range holds `pos` on side a or b (from its start to max(start, end)).
const holds = (c, pos, side) => (side === 'b'
  ? pos >= c.fromB && pos <= Math.max(c.fromB, c.endB)
  : pos >= c.fromA && pos <= Math.max(c.fromA, c.endA));

function cmpBlock() {
  if (!merge) return;
  const a = merge.a.state;
  const b = merge.b.state;
  const chunks = merge.chunks;
  const side = merge.b.hasFocus ? 'b' : 'a';
  const pos = (side === 'b' ? b : a).selection.main.head;
  const leftPos = a.selection.main.head;
  const chunk = chunks.find((c) => holds(c, pos, side))
    || chunks.find((c) => c.fromA >= leftPos) || chunks[0];
  if (!chunk) return;
  const lenA = a.doc.length;
  const lenB = b.doc.length;
  let text = b.doc.sliceString(chunk.fromB, Math.min(chunk.toB, lenB));
  const pastA = chunk.toA > lenA;
  const pastB = chunk.toB > lenB;
  if (pastA && !pastB) {
    if (text.endsWith('\n')) text = text.slice(0, -1);
  } else if (pastB && !pastA) {
    text = chunk.fromA >= lenA && lenA > 0 ? `\n${text}` : `${text}\n`;
  }
  merge.a.dispatch({ changes: { from: chunk.fromA, to: Math.min(chunk.toA, lenA), insert: text } });
}

// Where right line `r` lands on the left: [line, replace?].
function mapLine(r) {
  const a = merge.a.state.doc;
  const b = merge.b.state.doc;
  let shift = 0;
  for (const c of merge.chunks) {
    const firstR = b.lineAt(c.fromB).number;
    const countR = c.fromB === c.toB ? 0 : b.lineAt(c.endB).number - firstR + 1;
    const firstL = a.lineAt(c.fromA).number;
    const countL = c.fromA === c.toA ? 0 : a.lineAt(c.endA).number - firstL + 1;
    if (firstR > r) break;
    if (r < firstR + countR) {
      const d = r - firstR;
      return d < countL ? [firstL + d, true] : [firstL + countL, false];
    }
    shift += countL - countR;
  }
  return [r + shift, true];
}

function cmpLines() {
  if (!merge) return;
  const b = merge.b.state;
  const sel = b.selection.main;
  const first = b.doc.lineAt(sel.from).number;
  const last = sel.empty ? first : b.doc.lineAt(sel.to - 1).number;
  const text = b.doc.sliceString(b.doc.line(first).from, b.doc.line(Math.max(first, last)).to);
  const a = merge.a.state.doc;
  const [s, sReplace] = mapLine(first);
  const [e, eReplace] = mapLine(Math.max(first, last));
  let change;
  if (sReplace && eReplace && e >= s && e <= a.lines) {
    change = { from: a.line(s).from, to: a.line(e).to, insert: text };
  } else if (s > a.lines) {
    change = { from: a.length, insert: a.length > 0 ? `\n${text}` : text };
  } else {
    change = { from: a.line(s).from, insert: `${text}\n` };
  }
  merge.a.dispatch({ changes: change });
}

function queryOf(o) {
  o = o || {};
  return new SearchQuery({
    search: typeof o.find === 'string' ? o.find : '',
    replace: typeof o.replace === 'string' ? o.replace : '',
    caseSensitive: !!o.caseSensitive, wholeWord: !!o.wholeWord, regexp: !!o.regexp,
  });
}

const api = {
  compare(id, rightTitle, leftTitle, rightEditable) {
    const right = Android.pending(id);
    if (merge) endCompare();
    view.dom.style.display = 'none';
    compareBox = document.createElement('div');
    compareBox.id = 'compare';
    const head = compareBox.appendChild(document.createElement('div'));
    head.className = 'head';
    for (const t of [leftTitle, rightTitle]) {
      const span = head.appendChild(document.createElement('span'));
      span.textContent = typeof t === 'string' ? t : '';
    }
    const body = compareBox.appendChild(document.createElement('div'));
    body.className = 'body';
    document.getElementById('editor').appendChild(compareBox);
    const rightExt = compareExtensions(false);
    rightExt.push(EditorState.readOnly.of(!rightEditable), EditorView.editable.of(!!rightEditable));
    merge = new MergeView({
      a: { doc: view.state.doc, extensions: compareExtensions(true) },
      b: { doc: typeof right === 'string' ? right : '', extensions: rightExt },
      parent: body, revertControls: 'b-to-a', highlightChanges: true, gutter: true,
    });
    report();
    return JSON.stringify({ chunks: merge.chunks.length });
  },
  endCompare,
  cmpNext() { if (merge) { goToNextChunk(merge.a); merge.a.focus(); } },
  cmpPrev() { if (merge) { goToPreviousChunk(merge.a); merge.a.focus(); } },
  focusRight() { if (merge) merge.b.focus(); },
  cmpBlock,
  cmpLines,
  cmpAll() { if (merge) setDoc(merge.a, merge.b.state.doc.toString()); },
  cmpCount() { return merge ? merge.chunks.length : -1; },
  setLang(name) {
    lang = typeof name === 'string' ? name : '';
    view.dispatch({ effects: slots.lang.reconfigure(langSupport(lang)) });
  },
  setReadOnly(on) { view.dispatch({ effects: slots.readOnly.reconfigure(EditorState.readOnly.of(!!on)) }); },
  setWrap(on) { view.dispatch({ effects: slots.wrap.reconfigure(on ? EditorView.lineWrapping : []) }); },
  setFontSize(px) { view.dispatch({ effects: slots.font.reconfigure(fontTheme(Number(px))) }); },
  setLineOffset(n) {
    offset = Number(n) | 0;
    view.dispatch({ effects: slots.numbers.reconfigure(numbers()) });
  },
  replace(id, isClean) {
    const text = Android.pending(id);
    if (typeof text !== 'string') return;
    if (merge) endCompare();
    setDoc(view, text);
    if (isClean) clean = view.state.doc;
    report();
  },
  markClean() {
    clean = active().state.doc;
    report();
  },
  revert() {
    setDoc(view, clean.toString());
    report();
  },
  diff(id) {
    const original = id ? Android.pending(id) : clean.toString();
    if (typeof original !== 'string') return;
    view.dispatch({ effects: slots.diff.reconfigure(unifiedMergeView({
      original, mergeControls: true, highlightChanges: true, gutter: true,
    })) });
  },
  noDiff() { view.dispatch({ effects: slots.diff.reconfigure([]) }); },
  stats() {
    const main = view.state.doc;
    let added = 0;
    let removed = 0;
    for (const c of Chunk.build(clean, main)) {
      if (c.fromA < c.toA) removed += clean.lineAt(c.endA).number - clean.lineAt(c.fromA).number + 1;
      if (c.fromB < c.toB) added += main.lineAt(c.endB).number - main.lineAt(c.fromB).number + 1;
    }
    return JSON.stringify({ added, removed });
  },
  find() {
    if (searchPanelOpen(view.state)) closeSearchPanel(view);
    else openSearchPanel(view);
  },
  gotoLine() { gotoLine(view); },
  search(o) {
    const v = active();
    const query = queryOf(o);
    v.dispatch({ effects: setSearchQuery.of(query) });
    if (!query.search) return 0;
    if (!query.valid) return -1;
    const cursor = query.getCursor(v.state);
    let n = 0;
    while (n < 9999 && !cursor.next().done) n += 1;
    return n;
  },
  findNext() { findNext(active()); },
  findPrev() { findPrevious(active()); },
  replaceOne() { replaceNext(active()); },
  replaceAllMatches() { replaceAll(active()); },
  goto(n) {
    const v = active();
    let line = Math.trunc(Number(n));
    if (!Number.isFinite(line) || line < 1) line = 1;
    line = Math.min(line, v.state.doc.lines);
    v.dispatch({ selection: { anchor: v.state.doc.line(line).from }, scrollIntoView: true });
    v.focus();
  },
  where() {
    const s = active().state;
    const sel = s.selection.main;
    return JSON.stringify({
      lines: s.doc.lines, line: s.doc.lineAt(sel.head).number,
      selected: s.sliceDoc(sel.from, sel.to).slice(0, 200),
    });
  },
  undo() { undo(active()); },
  redo() { redo(active()); },
  top() { view.dispatch({ selection: { anchor: 0 }, scrollIntoView: true }); },
  end() { view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true }); },
  focus() { view.focus(); },
  text(id) { Android.onText(id, active().state.doc.toString()); },
  cleanText(id) { Android.onText(id, clean.toString()); },
};

// Every method ignores its call until the main view exists.
const guarded = {};
for (const [name, fn] of Object.entries(api)) {
  guarded[name] = (...args) => (view ? fn(...args) : undefined);
}
window.PylonarEditor = guarded;

function start() {
  opts = JSON.parse(Android.initial());
  if (!opts || typeof opts !== 'object') opts = {};
  if (typeof opts.text !== 'string') opts.text = '';
  if (opts.theme === 'light') document.body.classList.add('light');
  lang = typeof opts.lang === 'string' ? opts.lang : '';
  const state = EditorState.create({
    doc: opts.text,
    extensions: [
      EditorState.lineSeparator.of('\n'),
      slots.numbers.of(numbers()), highlightActiveLineGutter(), highlightSpecialChars(), history(),
      foldGutter(), drawSelection(), dropCursor(), EditorState.allowMultipleSelections.of(true),
      indentOnInput(), syntaxHighlighting(defaultHighlightStyle, { fallback: true }), bracketMatching(),
      closeBrackets(), rectangularSelection(), crosshairCursor(), highlightActiveLine(),
      highlightSelectionMatches(),
      keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap,
        ...foldKeymap, indentWithTab]),
      themeOf(), phrases(opts.locale),
      slots.lang.of(langSupport(lang)),
      slots.readOnly.of(EditorState.readOnly.of(!!opts.readOnly)),
      slots.wrap.of(opts.wrap ? EditorView.lineWrapping : []),
      slots.font.of(fontTheme(fontPx())),
      slots.diff.of([]),
      EditorView.updateListener.of((u) => { if (u.docChanged) report(); }),
    ],
  });
  // The text splits on LF only: a CR stays at the end of its line.
  clean = state.doc;
  view = new EditorView({ state, parent: document.getElementById('editor') });
  Android.onReady();
}

start();
