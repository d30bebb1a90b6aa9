// The pages' words in the languages the program speaks (Korean, English, Japanese, Chinese),
// chosen by the browser's languages, English where none of them is one and for a word a table
// lacks. The service puts the tables (texts.<code>.json) in front of this module as
// `self.PylonarTextTables`; a page's modules import `t` from it.
//
// t(key, ...values): the key's text with {0}, {1} ... filled by the values; a table may hold a
// form for the count 1 under "<key>#one" (English does), used when the first value is 1.
// Markup names its texts instead: data-t="key" sets the element's text, data-t-<attribute>="key"
// one of its attributes (title, aria-label, placeholder).
const tables = self.PylonarTextTables || {};
const language = (navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || ''])
  .map((l) => String(l).toLowerCase().split('-')[0]).find((l) => Object.hasOwn(tables, l)) || 'en';
const own = tables[language] || {};
const english = tables.en || {};
const pick = (key) => (Object.hasOwn(own, key) ? own[key] : Object.hasOwn(english, key) ? english[key] : key);

export function t(key, ...values) {
  let text = values[0] === 1 && Object.hasOwn(own, key + '#one') ? own[key + '#one'] : pick(key);
  if (values.length) text = text.replace(/\{(\d+)\}/g, (whole, i) => (i < values.length ? String(values[i]) : whole));
  return text;
}
t.language = language;

// A browser that knows no Japanese phrases (word-break: auto-phrase) is given the places between
// the words Intl.Segmenter finds to break at; the page's style breaks Japanese nowhere else, so
// no word of a page's own text is cut inside.
const words = language === 'ja' && !(self.CSS && CSS.supports('word-break', 'auto-phrase')) && self.Intl && Intl.Segmenter
  ? new Intl.Segmenter('ja', { granularity: 'word' }) : null;
function put(e, text) {
  if (!words) {
    e.textContent = text;
    return;
  }
  e.textContent = '';
  // No place to break before a mark: a comma or a full stop never starts a line.
  for (const { segment, index } of words.segment(text)) {
    if (index > 0 && !/^[\p{P}\p{S}\s]/u.test(segment)) e.append(document.createElement('wbr'));
    e.append(segment);
  }
}

document.documentElement.lang = language;
for (const e of document.querySelectorAll('*')) {
  for (const a of [...e.attributes]) {
    if (a.name === 'data-t') put(e, t(a.value));
    else if (a.name.startsWith('data-t-')) e.setAttribute(a.name.slice(7), t(a.value));
  }
}
