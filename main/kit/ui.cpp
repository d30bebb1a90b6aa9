#include "main/kit/ui.h"

#include <QTimer>

#include <QScrollBar>

#include <QScrollArea>

#include <unicode/ubrk.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include <QAbstractButton>
#include <QStyle>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "main/base/platform_hooks.h"
#include "main/kit/app_fonts.h"
#include "main/kit/controls.h"
#include "main/kit/cut_report.h"

namespace Pylonar::UI {

// Key colours: each tone's colour in the default (dark) scheme.
const Tone Ui::BackgroundTone{0xFF111318}, Ui::BandTone{0xFF1A1D24}, Ui::CardTone{0xFF1F232B},
    Ui::SubtleTone{0xFF272C36}, Ui::LineTone{0xFF323846}, Ui::TextTone{0xFFE8EAF0}, Ui::SubTone{0xFF9AA3B5},
    Ui::FaintTone{0xFF5F6778}, Ui::AccentTone{0xFF4C8DFF}, Ui::HighlightTone{0xFF7FB2FF}, Ui::OkTone{0xFF3FBF7F},
    Ui::WarningTone{0xFFE5A43B}, Ui::DangerTone{0xFFE5484D}, Ui::BodyTone{0xFFC9CED8}, Ui::HintTone{0xFF2B3140};
const Tone &Ui::WindowTone = BackgroundTone, &Ui::Surface = CardTone, &Ui::RaisedTone = CardTone,
           &Ui::Subtle = SubtleTone, &Ui::Line = LineTone, &Ui::Strong = TextTone, &Ui::StrongTone = TextTone,
           &Ui::MutedTone = SubTone, &Ui::Secondary = SubTone, &Ui::Muted = FaintTone, &Ui::Accent = AccentTone,
           &Ui::AccentText = HighlightTone, &Ui::HeadTone = HighlightTone, &Ui::BadgeTone = HighlightTone,
           &Ui::Warning = WarningTone, &Ui::Danger = DangerTone, &Ui::IconTone = BodyTone;

const std::array<Tone, 15>& Ui::Tones() {
  static const std::array<Tone, 15> t = {BackgroundTone, BandTone, CardTone,      SubtleTone, LineTone,
                                         TextTone,       SubTone,  FaintTone,     AccentTone, HighlightTone,
                                         OkTone,         WarningTone, DangerTone, BodyTone,   HintTone};
  return t;
}

const std::array<Tone, 8>& Ui::LabelTones() {
  static const std::array<Tone, 8> t = {Tone(0xFFE05A5F), Tone(0xFFE5893B), Tone(0xFFD9C23B), Tone(0xFF4CBF86),
                                        Tone(0xFF3BB8C9), Tone(0xFF5B93F5), Tone(0xFF9B6BFF), Tone(0xFFE56BB8)};
  return t;
}

Tone Ui::HostTone(const Hosts::Host& host) {
  const auto& labels = LabelTones();
  if (host.Colour >= 1 && host.Colour <= int(labels.size())) return labels[size_t(host.Colour - 1)];
  uint32_t argb = uint32_t(host.Colour);
  if ((argb >> 24) != 0) return Tone::Fixed(argb);
  return AccentTone;
}

const QString Ui::DesktopGlyph = QString(QChar(0x25A3));  // ▣
const QString Ui::ShellGlyph = QString(QChar(0x276F));    // ❯

QString Ui::HostGlyph(const Hosts::Host& host) {
  if (host.Protocol == Hosts::Protocol::SSH) return ShellGlyph;
  if (host.Protocol == Hosts::Protocol::VNC) return DesktopGlyph;
  switch (host.Os) {
    case Hosts::HostOs::MAC: return QString(QChar(0x2318));      // ⌘
    case Hosts::HostOs::WINDOWS: return QString(QChar(0x229E));  // ⊞
    default: return QString(QChar(0x25C6));                      // ◆
  }
}

void Ui::RefreshBrushes() {
  if (!qApp) return;
  for (QWidget* w : QApplication::allWidgets()) w->update();
}

std::optional<uint32_t> Ui::ParseColour(const std::string& text) {
  if (text.size() < 2 || text[0] != '#') return std::nullopt;
  std::string h = text.substr(1);
  for (char c : h)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if (h.size() == 3) h = std::string{h[0], h[0], h[1], h[1], h[2], h[2]};
  if (h.size() == 6) h = "FF" + h;
  if (h.size() != 8) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(h, nullptr, 16));
}

namespace {
QString& FontCache() {
  static QString f;
  return f;
}
}  // namespace

QString Ui::Font() {
  if (FontCache().isEmpty()) FontCache() = AppFonts::Family(false);
  return FontCache();
}
void Ui::ForgetFont() { FontCache().clear(); }
QString Ui::IconFont() { return "DejaVu Sans"; }

QFont Ui::FontOf(double size, int weight) {
  QFont f;
  f.setFamilies({Font(), "Noto Sans CJK KR", "DejaVu Sans"});
  f.setPixelSize(std::max(1, int(size + 0.5)));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  return f;
}

// ---- Text ----

TextBlock::TextBlock(const QString& text, double size, Tone tone, int weight, bool wrap)
    : full_(text), tone_(tone), wrap_(wrap) {
  setFont(Ui::FontOf(size, weight));
  setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  setWordWrap(wrap);
  setTextFormat(Qt::PlainText);
  if (wrap) {
    QLabel::setText(Ui::KeepWords(text));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  } else {
    QLabel::setText(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
}

void TextBlock::SetTone(Tone tone) {
  tone_ = tone;
  update();
}

void TextBlock::SetFullText(const QString& text) {
  full_ = text;
  if (wrap_) QLabel::setText(Ui::KeepWords(text));
  else Elide();
  updateGeometry();
}

void TextBlock::setText(const QString& text) {
  full_ = text;
  if (wrap_) QLabel::setText(text);
  else Elide();
  updateGeometry();
}

bool TextBlock::Trimmed() const {
  return !wrap_ && QFontMetricsF(font()).horizontalAdvance(full_) > width() + 0.5;
}

QSize TextBlock::minimumSizeHint() const {
  if (wrap_) return QLabel::minimumSizeHint();
  return {0, QLabel::minimumSizeHint().height()};
}

QSize TextBlock::sizeHint() const {
  QSize hint = QLabel::sizeHint();
  if (wrap_) return hint;
  QMargins m = contentsMargins();
  int w = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))) + m.left() + m.right() + 2 * margin();
  return {w, hint.height()};
}

void TextBlock::SetWholeOnly(bool on) {
  wholeOnly_ = on;
  Elide();
}

void TextBlock::Elide() {
  if (wrap_) return;
  QString shown = QFontMetrics(font()).elidedText(full_, Qt::ElideRight, std::max(0, width()));
  if (wholeOnly_) {
    if (shown != full_) shown.clear();
    setToolTip(shown.isEmpty() ? full_ : QString());
  }
  if (shown != text()) QLabel::setText(shown);
}

void TextBlock::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  Elide();
}

void TextBlock::paintEvent(QPaintEvent* e) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, tone_.Color());
  if (p != palette()) setPalette(p);
  QLabel::paintEvent(e);
  ReportCut();
}

// With PYLONAR_REPORT_CUT_TEXTS in the environment (the cut-text test of every window sets
// it), a block that paints its text cut names it in the log, once: a one-line text ended with
// an ellipsis or running past what its parents show of it, or wrapped lines that need more
// height than the block shows. A scroll area's viewport clips nothing the person can scroll
// to (its height, and its width where it scrolls sideways).
void TextBlock::ReportCut() {
  // A whole-only block shows its text whole or not at all.
  if (!CutReport::On() || cutReported_ || full_.isEmpty() || wholeOnly_) return;
  // What the parents show of the block, in its own coordinates. Past a scroll area's
  // viewport, the height (and the width where it scrolls sideways) is the person's to scroll.
  QRect shown = rect();
  const QWidget* clippedBy = nullptr;
  bool scrollsDown = false, scrollsAside = false;
  for (const QWidget* child = this; !child->isWindow() && child->parentWidget(); child = child->parentWidget()) {
    const QWidget* parent = child->parentWidget();
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()); area && area->viewport() == parent) {
      scrollsDown = scrollsDown || area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
      scrollsAside = scrollsAside || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    }
    QRect clip(mapFrom(parent, QPoint(0, 0)), parent->size());
    if (scrollsDown) clip.setTop(shown.top()), clip.setBottom(shown.bottom());
    if (scrollsAside) clip.setLeft(shown.left()), clip.setRight(shown.right());
    if (!clip.contains(shown)) clippedBy = parent;
    shown &= clip;
  }
  // Wholly out of sight (a page painted off screen, a folded section): nothing of it is seen.
  if (shown.isEmpty()) return;
  const QRect box = contentsRect();
  int needed = 0, has = 0;
  bool cut = false;
  if (wrap_) {
    needed = heightForWidth(width());
    has = std::min(height(), shown.height());
    cut = needed > has + 1;
  } else {
    needed = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_)));
    const QRect text = QStyle::alignedRect(layoutDirection(), alignment(), QSize(needed, box.height()), box);
    has = std::min(box.width(), shown.width());
    cut = Trimmed() || text.left() < shown.left() - 1 || text.right() > shown.right() + 1;
  }
  if (!cut) return;
  cutReported_ = true;
  const std::string by = clippedBy ? std::string(", clipped by ") + clippedBy->metaObject()->className() + " '" +
                                         clippedBy->objectName().toStdString() + "'"
                                   : std::string();
  CutReport::Tell(this, full_, needed, has, wrap_ ? "high in" : "wide in", by);
}

TextBlock* Ui::Text(const QString& text, double size, std::optional<Tone> tone, std::optional<int> weight, bool wrap) {
  return new TextBlock(text, size, tone.value_or(TextTone), weight.value_or(400), wrap);
}

namespace {
// Korean writes spaces between words; Japanese and Chinese do not and break between characters.
bool IsHangul(char32_t c) { return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7AF); }
// Katakana, with its long-vowel mark and the half-width forms: a loanword is one run of them.
bool IsKatakana(char32_t c) { return (c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC || (c >= 0xFF66 && c <= 0xFF9F); }
bool IsKana(char32_t c) { return (c >= 0x3041 && c <= 0x309F) || IsKatakana(c); }
bool IsHan(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// The code point index of each UTF-16 unit of `text` (and of its end).
std::vector<int> CodePointAt(const QString& text) {
  std::vector<int> atUnit(size_t(text.size()) + 1, 0);
  for (int unit = 0, cp = 0; unit < text.size(); ++cp) {
    const int width = QChar::isHighSurrogate(text[unit].unicode()) && unit + 1 < text.size() ? 2 : 1;
    for (int k = 0; k < width; ++k) atUnit[size_t(unit + k)] = cp;
    unit += width;
    atUnit[size_t(unit)] = cp + 1;
  }
  return atUnit;
}

// The longest phrase kept on one line: a longer one may break inside, so that no line runs
// past its width.
constexpr qsizetype LongestKeptPhrase = 12;

// Japanese (a text with kana): for each pair of neighbouring characters, whether they lie in
// one phrase of the language's line breaking (a word with its particles and endings, "保存した",
// "コンピューターは", "ありません。"), so that a line breaks only between phrases: never inside
// a word, never before a small kana, a long-vowel mark or a closing mark, and never leaves one
// character of a phrase alone on a line.
std::vector<bool> JapanesePhrasesJoined(const QString& text, const QList<uint>& cps) {
  std::vector<bool> joined(size_t(std::max<qsizetype>(cps.size(), 1)), false);
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* lines =
      ubrk_open(UBRK_LINE, "ja@lw=phrase", reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
  if (U_FAILURE(status)) return joined;
  const std::vector<int> atUnit = CodePointAt(text);
  std::vector<qsizetype> breaks;
  for (int32_t at = ubrk_first(lines); at != UBRK_DONE; at = ubrk_next(lines)) breaks.push_back(atUnit[size_t(at)]);
  ubrk_close(lines);
  // The phrases, [from, to). The library cuts a few words of its own apart: an ending of one or
  // two kana ("くだ" "さい") goes with the phrase before it, and so does a phrase that goes on
  // a compound of Han characters ("担当" "者には"), while the phrase stays short enough for a line.
  auto isHiragana = [](char32_t c) { return c >= 0x3041 && c <= 0x309F; };
  auto letter = [](char32_t c) { return QChar::isLetter(c); };
  std::vector<std::pair<qsizetype, qsizetype>> phrases;
  for (size_t n = 0; n + 1 < breaks.size(); ++n) {
    const qsizetype from = breaks[n], to = breaks[n + 1];
    if (!phrases.empty() && to - phrases.back().first <= LongestKeptPhrase) {
      int letters = 0;
      bool kanaOnly = true;
      for (qsizetype k = from; k < to; ++k)
        if (letter(cps[k])) {
          ++letters;
          kanaOnly = kanaOnly && isHiragana(cps[k]);
        }
      qsizetype lastLetter = phrases.back().second - 1;
      while (lastLetter > phrases.back().first && !letter(cps[lastLetter])) --lastLetter;
      const bool ending = letters > 0 && letters <= 2 && kanaOnly;
      const bool compound = IsHan(cps[from]) && lastLetter == phrases.back().second - 1 && IsHan(cps[lastLetter]);
      if (ending || compound) {
        phrases.back().second = to;
        continue;
      }
    }
    phrases.emplace_back(from, to);
  }
  for (const auto& [from, to] : phrases) {
    if (to - from > LongestKeptPhrase) continue;
    for (qsizetype k = from; k + 1 < to; ++k) joined[size_t(k)] = true;
  }
  return joined;
}

// Chinese: for each pair of neighbouring characters, whether they belong to one word. The
// dictionary's words, with a word of one character kept to the word before it (the first of
// a run to the word after it), so that a line never starts or ends on a lone character of a
// word ("计算机" is one word, not "计算" and "机"). Japanese (any kana in the text) is kept by
// its phrases.
std::vector<bool> HanWordsJoined(const QString& text, const QList<uint>& cps) {
  std::vector<bool> joined(size_t(std::max<qsizetype>(cps.size(), 1)), false);
  bool han = false;
  for (uint c : cps) {
    if (IsKana(c)) return JapanesePhrasesJoined(text, cps);
    han = han || IsHan(c);
  }
  if (!han) return joined;
  // The dictionary's word starts, as code point indexes.
  std::vector<bool> starts(size_t(cps.size()) + 1, false);
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* words = ubrk_open(UBRK_WORD, "zh", reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
  if (U_FAILURE(status)) return joined;
  const std::vector<int> atUnit = CodePointAt(text);
  for (int32_t at = ubrk_first(words); at != UBRK_DONE; at = ubrk_next(words)) starts[size_t(atUnit[size_t(at)])] = true;
  ubrk_close(words);
  // Each run of Han characters, cut into its words.
  for (qsizetype i = 0; i < cps.size();) {
    if (!IsHan(cps[i])) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < cps.size() && IsHan(cps[end])) ++end;
    std::vector<std::pair<qsizetype, qsizetype>> parts;  // [from, to)
    for (qsizetype from = i; from < end;) {
      qsizetype to = from + 1;
      while (to < end && !starts[size_t(to)]) ++to;
      parts.emplace_back(from, to);
      from = to;
    }
    std::vector<std::pair<qsizetype, qsizetype>> kept;
    for (const auto& part : parts) {
      const bool single = part.second - part.first == 1;
      if (single && !kept.empty()) kept.back().second = part.second;
      else if (!kept.empty() && kept.back().second - kept.back().first == 1 && kept.size() == 1) kept.back().second = part.second;
      else kept.push_back(part);
    }
    for (const auto& [from, to] : kept)
      for (qsizetype k = from; k + 1 < to; ++k) joined[size_t(k)] = true;
    i = end;
  }
  return joined;
}

// An address in a text ("https://vm:8444/v1", with whatever is written right after it) is
// one word, and so is a file's path ("/etc/pylonar-cloud/ca.pem", "~/.ssh/id_ed25519"): for
// each pair of neighbouring characters, whether they lie in one. A longer one than a line
// holds may break.
constexpr qsizetype LongestKeptAddress = 64;

std::vector<bool> AddressesJoined(const QList<uint>& cps) {
  std::vector<bool> joined(size_t(std::max<qsizetype>(cps.size(), 1)), false);
  for (qsizetype i = 0; i < cps.size();) {
    if (QChar::isSpace(cps[i])) {
      ++i;
      continue;
    }
    qsizetype end = i;
    bool address = i + 1 < cps.size() && (cps[i] == '/' || (cps[i] == '~' && cps[i + 1] == '/')) && !QChar::isSpace(cps[i + 1]);
    while (end < cps.size() && !QChar::isSpace(cps[end])) {
      address = address || (end + 2 < cps.size() && cps[end] == ':' && cps[end + 1] == '/' && cps[end + 2] == '/');
      ++end;
    }
    if (address && end - i <= LongestKeptAddress)
      for (qsizetype k = i; k + 1 < end; ++k) joined[size_t(k)] = true;
    i = end;
  }
  return joined;
}
}  // namespace

QString Ui::KeepWords(const QString& text) {
  QList<uint> cps = text.toUcs4();
  const std::vector<bool> hanJoined = HanWordsJoined(text, cps);
  const std::vector<bool> addressJoined = AddressesJoined(cps);
  QString out;
  for (int i = 0; i < cps.size(); ++i) {
    out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cps[i]), 1);
    if (i + 1 < cps.size()) {
      char32_t a = cps[i], b = cps[i + 1];
      bool spaceA = QChar::isSpace(a), spaceB = QChar::isSpace(b);
      const bool joined =
          IsHangul(a) || IsHangul(b) || (IsKatakana(a) && IsKatakana(b)) || hanJoined[size_t(i)] || addressJoined[size_t(i)];
      if (!spaceA && !spaceB && a != 0x2060 && b != 0x2060 && joined) out += QChar(0x2060);
    }
  }
  return out;
}

TextBlock* Ui::IconText(const QString& glyph, double size, std::optional<Tone> tone) {
  auto* t = new TextBlock(glyph, size, tone.value_or(SubTone), 400, false);
  QFont f = t->font();
  f.setFamilies({IconFont(), "Noto Sans Symbols", "Noto Sans CJK KR"});
  t->setFont(f);
  t->setAlignment(Qt::AlignCenter);
  return t;
}

QWidget* Ui::Points(const QString& text, double size, std::optional<Tone> tone) {
  QStringList parts;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
    QString l = line.trimmed();
    if (l.startsWith("- ") || l.startsWith(QChar(0x2022))) l = l.mid(l.startsWith("- ") ? 2 : 1).trimmed();
    if (!l.isEmpty()) parts << l;
  }
  if (parts.size() <= 1) return Text(text.trimmed(), size, tone.value_or(BodyTone), 400, true);
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  for (const QString& p : parts) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* dot = Text(QString(QChar(0x2022)), size, tone.value_or(SubTone));
    dot->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    dot->setFixedWidth(int(size));
    row->addWidget(dot, 0, Qt::AlignTop);
    row->addWidget(Text(p, size, tone.value_or(BodyTone), 400, true), 1);
    v->addLayout(row);
  }
  return box;
}

namespace {
class EnterFilter : public QObject {
 public:
  explicit EnterFilter(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Enter) fn_();
    return false;
  }

 private:
  std::function<void()> fn_;
};
}  // namespace

void Ui::TipWhenTrimmed(QWidget* control, std::function<QString()> text, std::vector<TextBlock*> blocks) {
  control->installEventFilter(new EnterFilter(control, [control, text, blocks] {
    bool cut = false;
    for (auto* b : blocks) cut = cut || (b && b->Trimmed());
    control->setToolTip(cut ? text() : QString());
  }));
}

// ---- Buttons ----

QPushButton* Ui::Button(const QString& text, bool primary, const QString& glyph) {
  auto* b = new QPushButton(glyph.isEmpty() ? text : glyph + QStringLiteral("  ") + text);
  b->setProperty(StyleClasses::Primary, primary);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QWidget* Ui::Classed(QWidget* control) { return Classed(StyleClasses::Small, control); }
QWidget* Ui::Classed(const char* styleClass, QWidget* control) {
  control->setProperty(styleClass, true);
  return control;
}

namespace {
// A tool button whose glyph is painted in a tone resolved at paint time.
class GlyphToolButton : public QToolButton {
 public:
  GlyphToolButton(const QString& glyph, double size, Tone tone) : glyph_(glyph), size_(size), tone_(tone) {
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setFixedSize(int(size * 2 + 4), int(size * 2 + 4));
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QToolButton::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f = Ui::FontOf(size_);
    f.setFamilies({Ui::IconFont(), "Noto Sans Symbols"});
    p.setFont(f);
    p.setPen(tone_.Color());
    p.drawText(rect(), Qt::AlignCenter, glyph_);
  }

 private:
  QString glyph_;
  double size_;
  Tone tone_;
};
}  // namespace

QToolButton* Ui::GlyphButton(const QString& glyph, const QString& tooltip, double size, std::optional<Tone> tone) {
  auto* b = new GlyphToolButton(glyph, size, tone.value_or(SubTone));
  b->setProperty(StyleClasses::Flat, true);
  if (!tooltip.isEmpty()) b->setToolTip(tooltip);
  return b;
}

QToolButton* Ui::ToolButton(const QString& glyph, QWidget* content, const QString& tooltip, bool active,
                            std::optional<Tone> tone) {
  QToolButton* b;
  if (content) {
    b = new QToolButton;
    auto* l = new QHBoxLayout(b);
    l->setContentsMargins(6, 2, 6, 2);
    l->addWidget(content);
    b->setMinimumSize(content->sizeHint() + QSize(12, 4));
  } else {
    b = new GlyphToolButton(glyph, 15, tone.value_or(AccentTone));
  }
  b->setProperty(StyleClasses::Tool, true);
  b->setProperty("active", active);
  if (!tooltip.isEmpty()) b->setToolTip(tooltip);
  return b;
}

QWidget* Ui::ClothButton(QWidget* content, int padding) {
  auto* card = new CardFrame(14);
  auto* l = new QVBoxLayout(card);
  l->setContentsMargins(padding, padding, padding, padding);
  if (content) l->addWidget(content);
  return card;
}

// ---- Inputs and forms ----

QLineEdit* Ui::Input(const QString& text, const QString& watermark) {
  auto* e = new QLineEdit(text);
  e->setPlaceholderText(watermark);
  e->setFont(FontOf(13));
  return e;
}

void Ui::WatchText(QLineEdit* box, std::function<void(const QString&)> callback) {
  QObject::connect(box, &QLineEdit::textChanged, box, [callback](const QString& t) { callback(t); });
}

QWidget* Ui::Field(const QString& label, QWidget* control, const QString& hint) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 14);
  v->setSpacing(6);
  v->addWidget(Text(label, 12.5, SubTone, 600));
  v->addWidget(control);
  if (!hint.isEmpty()) v->addWidget(Text(hint, 11.5, FaintTone, 400, true));
  return box;
}

QComboBox* Ui::Combo(const std::vector<std::pair<std::string, QString>>& items, const std::string& selected) {
  auto* c = new QComboBox;
  c->setFont(FontOf(13));
  for (const auto& [key, label] : items) {
    c->addItem(label, QString::fromStdString(key));
    if (key == selected) c->setCurrentIndex(c->count() - 1);
  }
  return c;
}

std::string Ui::ComboKey(QComboBox* combo) {
  if (!combo || combo->currentIndex() < 0) return {};
  return combo->currentData().toString().toStdString();
}

void Ui::Menu(QMenu* items, QWidget* anchor, int placement) {
  if (!items || !anchor) return;
  QSize s = items->sizeHint();
  QPoint tl = anchor->mapToGlobal(QPoint(0, 0));
  QPoint at;
  switch (placement) {
    case BelowRight: at = QPoint(tl.x() + anchor->width() - s.width(), tl.y() + anchor->height() + 4); break;
    case Above: at = QPoint(tl.x() + anchor->width() - s.width(), tl.y() - s.height() - 4); break;
    case AboveLeft: at = QPoint(tl.x(), tl.y() - s.height() - 4); break;
    default: at = QPoint(tl.x(), tl.y() + anchor->height() + 4); break;
  }
  items->popup(at);
}

QScreen* Ui::ScreenOf(QWidget* control) {
  if (control && control->window() && control->window()->screen()) return control->window()->screen();
  return QGuiApplication::primaryScreen();
}

void Ui::FitWindow(QWidget* window) {
  QScreen* s = ScreenOf(window);
  if (!window || !s) return;
  QRect area = s->availableGeometry();
  QSize size = window->size().boundedTo(QSize(int(area.width() * 0.92), int(area.height() * 0.9)));
  window->resize(size);
  window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void Ui::KeepScroll(QScrollArea* area, int kept, std::function<void(int)> store) {
  if (!area) return;
  QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, area, std::move(store));
  QTimer::singleShot(0, area, [area, kept] { area->verticalScrollBar()->setValue(kept); });
}

}  // namespace Pylonar::UI
