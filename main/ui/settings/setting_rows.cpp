/*
 * Builds the rows of the settings pages and ties each tracked row to the preference it shows, so
 * that it can be marked as changed, reset and undone. A page is built between BeginPage and
 * EndPage: the caller reads a preference, then adds the row, and RowKey works out the key from the
 * reads just made. Tracked rows register a key with a function that sets their control; EndPage
 * hands that list to the caller for ResetBar and keeps a copy for ApplyByKey. All of this goes
 * through one shared Tracking object, so the order of calls matters.
 */
#include "main/ui/settings/setting_rows.h"

#include <algorithm>
#include <set>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/settings/settings_helpers.h"

namespace Pylonar::UI {

using Base::Prefs;

namespace {

const QString UndoGlyph(QChar(0x21B6));  // ↶

// State shared by the static row builders, which have no object of their own to keep it in.
struct Tracking {
  // Empty while no tracked page is being built; RowKey then finds no key and rows come out plain.
  std::optional<std::vector<UndoRow>> registrations;
  std::vector<UndoRow> shownRows;  // of the page shown by navigation
  bool excluded = false;
  // While set, row handlers still run and update their marks, but offer no undo.
  bool quiet = false;
  std::shared_ptr<SettingsWindowLink> link;  // of the window building rows now
};
// One instance serves every window and has no lock, so builders and row handlers must stay on one
// thread.
Tracking& T() {
  static Tracking t;
  return t;
}

// The layout of a row panel, a page or any stack the builders add to.
QVBoxLayout* Stack(QWidget* w) { return qobject_cast<QVBoxLayout*>(w->layout()); }
// Row builders use this for the space above: the first row of a card gets none, later ones 12 or
// 14 pixels.
bool HasRows(QWidget* section) { return Stack(section) && Stack(section)->count() > 0; }

// Runs a row's change handler; what it throws (a settings file that cannot be written, a
// value it cannot take) is logged instead of leaving the control's event handler.
void Guarded(const QString& label, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Base::App::Log("Settings: the change of '" + label.toStdString() + "' failed: " + e.what());
  }
}

QWidget* Wrap(QWidget* inner, int top) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, top, 0, 0);
  v->setSpacing(0);
  v->addWidget(inner);
  return box;
}

// The window a row is being built for (none outside a window).
std::shared_ptr<SettingsWindowLink> Link() { return T().link; }
// Rows built outside a window have a null link, and a link may have no reset bar yet; both cases
// do nothing.
void Refresh(const std::shared_ptr<SettingsWindowLink>& link) {
  if (link && link->refreshResetBar) link->refreshResetBar();
}
void Offer(const std::shared_ptr<SettingsWindowLink>& link, std::optional<std::string> key, const QString& text,
           std::function<void()> undo) {
  if (link && link->offerUndo) link->offerUndo(std::move(key), text, std::move(undo));
}

QString ChangedText(const QString& label) {
  return Q(Base::Lang::TrFormat("'{0}' 설정을 바꿨습니다.", label.toStdString()));
}

// Choice rows put the drop-down under the label when the row is too narrow for both.
class ChoiceLayout : public QObject {
 public:
  // Being a child of the row, the object lives as long as the widget it filters and needs no other
  // owner.
  ChoiceLayout(QWidget* row, QGridLayout* grid, QWidget* label, QComboBox* combo, bool hasHint)
      : QObject(row), grid_(grid), label_(label), combo_(combo), hasHint_(hasHint) {
    row->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) Arrange(static_cast<QResizeEvent*>(e)->size().width());
    // False lets the row handle the resize itself as well.
    return false;
  }
  void Arrange(int w) {
    // 250 is the drop-down's minimum column width and 16 the space between. With a label 300 wide
    // the second test stacks below 566, so a row of 540 stacks although it passes the first test.
    bool stacked = w < 520 || w < label_->sizeHint().width() + 16 + 250;
    // stacked_ starts empty, which equals neither true nor false, so the first resize always
    // arranges the row.
    if (stacked == stacked_) return;
    stacked_ = stacked;
    grid_->removeWidget(combo_);
    if (stacked) {
      grid_->setColumnMinimumWidth(1, 0);
      // Row 1 belongs to the hint when there is one, so the drop-down goes to row 2, otherwise to
      // row 1. It spans both columns because column 1 no longer has a minimum width.
      grid_->addWidget(combo_, hasHint_ ? 2 : 1, 0, 1, 2, Qt::AlignLeft);
      combo_->setMinimumWidth(std::min(250, w));
      combo_->setMaximumWidth(w);
      grid_->setRowMinimumHeight(hasHint_ ? 2 : 1, 0);
      combo_->setContentsMargins(0, 0, 0, 0);
      grid_->setVerticalSpacing(8);
    } else {
      grid_->setColumnMinimumWidth(1, 250);
      grid_->addWidget(combo_, 0, 1, Qt::AlignVCenter);
      combo_->setMinimumWidth(0);
      combo_->setMaximumWidth(QWIDGETSIZE_MAX);
      grid_->setVerticalSpacing(0);
    }
  }

 private:
  QGridLayout* grid_;
  QWidget* label_;
  QComboBox* combo_;
  bool hasHint_;
  std::optional<bool> stacked_;
};

// Takes a line that is already trimmed. "1. Open" and "2) Save" count as bullets; "1.5 GB" does
// not, because white space must follow the dot.
bool IsBullet(const QString& trimmed) {
  static const QRegularExpression numbered(QStringLiteral("^\\d+[.)]\\s"));
  return trimmed.startsWith(QChar(0x2022)) || trimmed.startsWith(QStringLiteral("- ")) ||
         numbered.match(trimmed).hasMatch();
}

}  // namespace

// ---- Marks and flyouts ----

ChangedMark::ChangedMark() {
  // The widget is larger than the 8-pixel dot it paints, which leaves a wider area to press. It
  // starts hidden; the row shows it when the value differs from the default.
  setFixedSize(22, 22);
  setCursor(Qt::PointingHandCursor);
  setToolTip(Tr("기본값과 다릅니다. 눌러서 되돌릴 수 있습니다."));
  setVisible(false);
}

void ChangedMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Ui::AccentTone.Color());
  p.drawEllipse(QRectF(7, 7, 8, 8));
}

void ChangedMark::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && pressed) pressed();
}

// Takes ownership of the content through the card's layout. The card has no parent: as a popup it
// closes on a press outside it, and closing deletes it together with the content. The returned
// pointer must therefore not be kept beyond that.
QWidget* Flyout::Show(QWidget* anchor, QWidget* content) {
  auto* pop = new CardFrame(12);
  pop->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
  pop->setAttribute(Qt::WA_DeleteOnClose);
  pop->fill = Ui::RaisedTone;
  pop->border = Ui::LineTone;
  auto* v = new QVBoxLayout(pop);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(content);
  pop->adjustSize();
  pop->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
  pop->show();
  return pop;
}

// ---- Texts ----

QString SettingRows::KeepWords(const QString& text) {
  // Puts a word joiner (U+2060) between neighbouring characters when either is Hangul, so that
  // lines break at spaces and not inside a Korean word. "설정 값" gets one joiner, between 설 and 정.
  // Working on code points keeps surrogate pairs whole.
  QList<uint> cps = text.toUcs4();
  QString out;
  for (int i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    out += QString::fromUcs4(&c, 1);
    if (i + 1 >= cps.size()) continue;
    char32_t next = cps[i + 1];
    // No joiner goes next to a space, where a break is wanted, nor next to an existing joiner, so
    // running the text through twice changes nothing more.
    if (QChar::isSpace(c) || QChar::isSpace(next) || c == 0x2060 || next == 0x2060) continue;
    if (SettingsHelpers::IsHangul(c) || SettingsHelpers::IsHangul(next)) out += QChar(0x2060);
  }
  return out;
}

// The texts under which a stored value may appear as a choice key. A number gives two, its
// whole-number form and its formatted form, so items may be keyed either way. A bool gives none
// and so never matches a choice row.
std::vector<std::string> SettingRows::ValueKeys(const Prefs::Boxed& value) {
  if (auto* s = std::get_if<std::string>(&value)) return {*s};
  if (auto* d = std::get_if<double>(&value)) {
    return {std::to_string(Prefs::ToInt(*d)), Base::Lang::Format("{0}", {*d})};
  }
  return {};
}

// Text with HelpSeparator is split there: the left part is shown and the rest opens as a help
// card. Other text is shown whole, or as points if it is a one-line list.
QWidget* SettingRows::HintText(const QString& helpTitle, const QString& text, double size, int topMargin) {
  QWidget* shown;
  int cut = text.indexOf(HelpSeparator);
  if (cut >= 0) {
    QString body = text.mid(cut + 1);
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(Ui::Text(KeepWords(text.left(cut)), size, Ui::SubTone, 400, true), 1);
    auto* link = Ui::Text(Tr("자세히"), size + 1, Ui::AccentTone);
    link->setCursor(Qt::PointingHandCursor);
    SettingsHelpers::OnPress(link, [link, helpTitle, body] { Flyout::Show(link, HelpCard(helpTitle, body)); });
    h->addWidget(link, 0, Qt::AlignBottom);
    box->setToolTip(Tr("자세히를 누르면 도움말이 열립니다."));
    shown = box;
  } else {
    QStringList points;
    // Text with its own line breaks is left as written. Otherwise the first separator found
    // decides: "a; b; c" becomes three points, but "a - b; c" becomes two, "a" and "b; c".
    if (!text.contains('\n')) {
      for (const QString& sep : {QStringLiteral(" - "), QStringLiteral("; ")})
        if (text.contains(sep)) {
          points = text.split(sep, Qt::SkipEmptyParts);
          break;
        }
    }
    // A separator with text on one side only leaves a single part, and the original text is then
    // shown unsplit.
    if (points.size() > 1) shown = Ui::Points(KeepWords(points.join('\n')), size, Ui::SubTone);
    else shown = Ui::Text(KeepWords(text), size, Ui::SubTone, 400, true);
  }
  return Wrap(shown, topMargin);
}

// Lays out plain text line by line. Bullets are tested first, then sub-headings ending in a colon,
// then paragraphs, so "- Note:" stays a bullet. The maximum width is 380 for the text plus the
// 6-pixel margins on both sides.
QWidget* SettingRows::HelpCard(const QString& title, const QString& body) {
  auto* card = new QWidget;
  card->setMaximumWidth(380 + 12);
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(6, 4, 6, 6);
  v->setSpacing(0);
  auto* t = Ui::Text(title, 14, Ui::TextTone, 600, true);
  t->setContentsMargins(0, 0, 0, 8);
  v->addWidget(t);
  QString text = body;
  // "\r\n" must be replaced first; replacing '\r' first would turn it into two line breaks and add
  // a blank line.
  text.replace("\r\n", "\n").replace('\r', '\n');
  int gap = 3;
  for (const QString& line : text.split('\n')) {
    QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
      // A blank line only widens the space above the next item, from 3 to 10, and several in a row
      // count as one.
      gap = 10;
      continue;
    }
    bool indented = line.startsWith(' ') || line.startsWith('\t');
    QWidget* item;
    if (IsBullet(trimmed)) {
      QString mark = QString(QChar(0x2022)), rest = trimmed;
      if (trimmed.startsWith(QChar(0x2022))) rest = trimmed.mid(1).trimmed();
      else if (trimmed.startsWith("- ")) rest = trimmed.mid(2).trimmed();
      else {
        // IsBullet has matched white space after the number, so sp is a valid position: "1. Open"
        // gives the mark "1." and the rest "Open".
        int sp = trimmed.indexOf(QRegularExpression("\\s"));
        mark = trimmed.left(sp);
        rest = trimmed.mid(sp).trimmed();
      }
      // The mark has a column of its own, so wrapped lines of the text align with its first line
      // and not with the mark.
      auto* row = new QWidget;
      auto* g = new QGridLayout(row);
      g->setContentsMargins(indented ? 18 : 2, gap, 0, 0);
      g->setHorizontalSpacing(0);
      g->setColumnMinimumWidth(0, 16);
      g->addWidget(Ui::Text(mark, 12.5, Ui::SubTone), 0, 0, Qt::AlignTop);
      g->addWidget(Ui::Text(KeepWords(rest), 12.5, Ui::BodyTone, 400, true), 0, 1);
      g->setColumnStretch(1, 1);
      item = row;
    } else if (trimmed.endsWith(':') || trimmed.endsWith(QChar(0xFF1A))) {
      auto* sub = Ui::Text(trimmed.chopped(1), 12, Ui::SubTone, 600, true);
      sub->setContentsMargins(0, gap + 2, 0, 0);
      item = sub;
    } else {
      auto* para = Ui::Text(KeepWords(trimmed), 12.5, Ui::BodyTone, 400, true);
      para->setContentsMargins(indented ? 18 : 0, gap, 0, 0);
      // Indented lines that are neither bullets nor sub-headings are set in a fixed-width font, as
      // for commands or sample text.
      if (indented) {
        QFont f = para->font();
        f.setFamilies({"DejaVu Sans Mono", "monospace"});
        para->setFont(f);
      }
      item = para;
    }
    v->addWidget(item);
    gap = 3;
  }
  return card;
}

QWidget* SettingRows::HelpButton(const QString& title, const QString& body) {
  auto* b = Ui::GlyphButton(QStringLiteral("?"), Tr("도움말 보기"), 13, Ui::SubTone);
  b->setMinimumSize(0, 0);
  b->setContentsMargins(4, 4, 4, 4);
  QObject::connect(b, &QToolButton::clicked, b, [b, title, body] { Flyout::Show(b, HelpCard(title, body)); });
  return b;
}

namespace {
class Badge : public QWidget {
 public:
  Badge() {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(6, 1, 6, 1);
    h->addWidget(Ui::Text(Tr("새 기능"), 10.5, Ui::BadgeTone, 700));
    setToolTip(Tr("이번 버전에 새로 생긴 설정입니다"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Ui::BadgeTone.WithAlpha(45).Color());
    double r = 6 * Look::CornerScale();
    p.drawRoundedRect(QRectF(rect()), r, r);
  }
};
}  // namespace

QWidget* SettingRows::NewBadge() { return new Badge; }

// ---- Page and sections ----

QWidget* SettingRows::PageHead(const QString& title, const QString& subtitle) {
  // The page needs a QVBoxLayout, since Section reaches it through Stack and adds to it without a
  // check.
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(Ui::Text(title, 19, Ui::TextTone, 700));
  if (!subtitle.isEmpty()) {
    auto* sub = Ui::Text(KeepWords(subtitle), 12.5, Ui::SubTone, 400, true);
    sub->setContentsMargins(0, 4, 0, 0);
    v->addWidget(sub);
  }
  return page;
}

// Adds a heading and an empty card to the page and returns the widget inside the card; that widget
// is the section the row builders take.
QWidget* SettingRows::Section(QWidget* page, const QString& title, bool isNew,
                              std::optional<std::pair<QString, QString>> help) {
  QWidget* heading;
  if (isNew || help) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(2, 20, 0, 8);
    h->setSpacing(isNew ? 8 : 2);
    h->addWidget(Ui::Text(title, 12.5, Ui::TextTone, 600), 0, Qt::AlignVCenter);
    if (isNew) h->addWidget(NewBadge(), 0, Qt::AlignVCenter);
    if (help) h->addWidget(HelpButton(help->first, help->second), 0, Qt::AlignVCenter);
    h->addStretch(1);
    heading = row;
  } else {
    auto* t = Ui::Text(title, 12.5, Ui::TextTone, 600);
    t->setContentsMargins(2, 20, 0, 8);
    heading = t;
  }
  heading->setProperty(SettingsRole::Property, SettingsRole::Heading);
  auto* rows = new QWidget;
  auto* v = new QVBoxLayout(rows);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  QWidget* card = Ui::ClothButton(rows, 16);
  card->setProperty(SettingsRole::Property, SettingsRole::Card);
  Stack(page)->addWidget(heading);
  Stack(page)->addWidget(card);
  // The keys read before this heading belong to no row of it.
  Prefs::TakeReadKeys();
  // Set anew by each section, so rows under the untracked title get no key, and thus no mark,
  // registration or undo, while the next section is tracked again.
  T().excluded = title == UntrackedSectionTitle();
  return rows;
}

// ---- Tracking ----

QString SettingRows::UntrackedSectionTitle() { return Tr("앱 잠금"); }
std::vector<QString> SettingRows::UntrackedRowLabels() { return {Tr("언어"), Tr("디자인"), Tr("색 모드")}; }

void SettingRows::BuildFor(std::shared_ptr<SettingsWindowLink> link) { T().link = std::move(link); }

// Clears the link only if it is still the one given, so a window that ends late does not take the
// link from a window that began building after it.
void SettingRows::StopBuildingFor(const std::shared_ptr<SettingsWindowLink>& link) {
  if (T().link == link) T().link.reset();
}

// With tracked false the page's rows still work but get no marks and register nothing.
void SettingRows::BeginPage(bool tracked) {
  T().registrations.reset();
  if (tracked) T().registrations.emplace();
  T().excluded = false;
}

// Must follow the last row of the page, since rows added later find no registrations. An untracked
// page returns an empty list and also empties shownRows.
std::vector<UndoRow> SettingRows::EndPage() {
  std::vector<UndoRow> out = T().registrations ? std::move(*T().registrations) : std::vector<UndoRow>{};
  T().registrations.reset();
  T().excluded = false;
  T().shownRows = out;
  return out;
}

void SettingRows::ApplyByKey(const std::string& key, const Prefs::Boxed& value) {
  // Apply can run a change handler, and one that builds a page replaces shownRows; the copy keeps
  // this loop valid.
  std::vector<UndoRow> rows = T().shownRows;
  // A row whose control is gone, or that has no such value, returns false and the search goes on.
  // If no row takes the value, it is written straight to the preferences.
  for (const auto& r : rows)
    if (r.Key == key && r.Apply(value)) return;
  // Stored with the type of the key's default, so a choice key "1" stays a number.
  auto def = Prefs::DefaultOf(key);
  if (auto* b = std::get_if<bool>(&value)) {
    Prefs::SetBool(key, *b);
  } else if (auto* d = std::get_if<double>(&value)) {
    Prefs::SetNumber(key, *d);
  } else if (auto* t = std::get_if<std::string>(&value)) {
    bool ok = false;
    double n = QString::fromStdString(*t).toDouble(&ok);
    // With a numeric default, "14" is stored as the number 14, while "abc" fails to parse and is
    // stored as text. A key without a default keeps the text as it is.
    if (def && std::holds_alternative<double>(*def) && ok) Prefs::SetNumber(key, n);
    else Prefs::SetString(key, *t);
  }
}

bool SettingRows::Quiet() { return T().quiet; }

void SettingRows::RunQuiet(const std::function<void()>& apply) {
  // The destructor restores the earlier value even if apply throws, and a nested call leaves the
  // outer one quiet.
  struct Reset {
    bool was;
    ~Reset() { T().quiet = was; }
  } reset{T().quiet};
  T().quiet = true;
  apply();
}

// Finds the preference behind a row without being told: of the keys read since the last call, the
// newest whose current value fits what the row shows. If A (true) and then B (false) were read and
// the switch is on, B is passed over and A is taken. No result means the row is not tracked.
std::optional<std::string> SettingRows::RowKey(const QString& label, const std::function<bool(const Prefs::Boxed&)>& fits) {
  // Taken before any return, so that the reads of an untracked row are not left over for the next
  // row.
  std::vector<std::string> keys = Prefs::TakeReadKeys();
  if (!T().registrations || T().excluded) return std::nullopt;
  auto labels = UntrackedRowLabels();
  if (std::find(labels.begin(), labels.end(), label) != labels.end()) return std::nullopt;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    auto value = Prefs::CurrentValue(*it);
    if (value && fits(*value)) return *it;
  }
  return std::nullopt;
}

// The mark must be a ChangedMark, as the cast is not checked. The link is captured now, because
// the shared one may belong to another window by the time the mark is pressed.
void SettingRows::AttachReset(QWidget* mark, const std::string& key, const QString& label, const QString& defaultText,
                              std::function<bool(const Prefs::Boxed&)> apply) {
  auto* m = static_cast<ChangedMark*>(mark);
  m->pressed = [m, key, label, defaultText, apply, link = Link()] {
    auto* box = new QWidget;
    box->setMaximumWidth(300 + 28);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(8);
    v->addWidget(Ui::Text(Tr("기본값과 다른 설정"), 12, Ui::SubTone));
    v->addWidget(Ui::Text(Q(Base::Lang::TrFormat("기본값은 '{0}'입니다.", defaultText.toStdString())), 13.5,
                          Ui::TextTone, 400, true));
    auto* go = Ui::Button(Tr("기본값으로 되돌리기"), false, UndoGlyph);
    v->addWidget(go, 0, Qt::AlignLeft);
    QWidget* pop = Flyout::Show(m, box);
    QObject::connect(go, &QPushButton::clicked, pop, [pop, key, label, apply, link] {
      pop->close();
      // Read before the reset, because the undo needs the value being replaced.
      auto before = Prefs::CurrentValue(key);
      auto def = Prefs::DefaultOf(key);
      if (!def) return;
      // Quiet, so the row does not offer an undo of its own beside the one offered below.
      RunQuiet([&] { apply(*def); });
      Base::App::Log("Settings: reset " + key + " to its default");
      Refresh(link);
      Offer(link, std::nullopt, Q(Base::Lang::TrFormat("'{0}'을(를) 기본값으로 되돌렸습니다.", label.toStdString())),
            [apply, before, key] {
              // apply fails once the row has been destroyed, for example by a page change;
              // ApplyByKey then looks for the key on the page shown now, or writes the preference
              // itself.
              if (before && !apply(*before)) ApplyByKey(key, *before);
            });
    });
  };
}

// ---- Rows ----

Switch* SettingRows::ToggleRow(QWidget* section, const QString& label, const QString& hint, bool on,
                               std::function<void(bool)> onChanged) {
  // The caller must have read the preference just before this call and passed its value as on;
  // otherwise no key fits and the row stays untracked.
  auto key = RowKey(label, [on](const Prefs::Boxed& v) {
    auto* b = std::get_if<bool>(&v);
    return b && *b == on;
  });
  auto* sw = new Switch(label, on);
  sw->setAccessibleName(label);
  auto* line = new QWidget;
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  h->addWidget(sw);
  auto* row = new QWidget;
  auto* v = new QVBoxLayout(row);
  v->setContentsMargins(0, HasRows(section) ? 14 : 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(line);
  if (!hint.isEmpty()) v->addWidget(HintText(label, hint, 12, 3));
  sw->Toggled.connect([onChanged, label](bool state) {
    if (onChanged) Guarded(label, [&] { onChanged(state); });
  });
  if (key) {
    auto* mark = new ChangedMark;
    mark->setContentsMargins(4, 0, 0, 0);
    h->addSpacing(4);
    h->addWidget(mark, 0, Qt::AlignVCenter);
    mark->setVisible(Prefs::IsChanged(*key));
    std::string k = *key;
    // The undo and the page's registrations can outlive the switch. The guarded pointer turns null
    // when it is deleted, and apply then returns false.
    QPointer<Switch> alive(sw);
    auto apply = [alive](const Prefs::Boxed& value) {
      auto* b = std::get_if<bool>(&value);
      if (!alive || !b) return false;
      alive->SetOn(*b);
      return true;
    };
    sw->Toggled.connect([mark, k, label, apply, link = Link()](bool state) {
      mark->setVisible(Prefs::IsChanged(k));
      Refresh(link);
      auto now = Prefs::CurrentValue(k);
      // The undo is offered only if the preference now holds the new state; a change handler that
      // failed or stored nothing leaves nothing to undo.
      if (!Quiet() && now && *now == Prefs::Boxed(state))
        Offer(link, k, ChangedText(label), [apply, k, state] {
          if (!apply(Prefs::Boxed(!state))) ApplyByKey(k, Prefs::Boxed(!state));
        });
    });
    // registrations has a value here, because RowKey returns a key only on a tracked page.
    T().registrations->push_back({k, apply});
    auto def = Prefs::DefaultOf(k);
    bool defOn = def && std::holds_alternative<bool>(*def) && std::get<bool>(*def);
    AttachReset(mark, k, label, defOn ? Tr("켬") : Tr("끔"), apply);
  }
  h->addStretch(1);
  Stack(section)->addWidget(row);
  return sw;
}

// Each item is a key and its label. When currentKey is not among them, the first item is shown
// instead, and the search for the preference uses that item's key, since it is what the user sees.
QComboBox* SettingRows::ChoiceRow(QWidget* section, const QString& label, const QString& hint,
                                  const std::vector<std::pair<std::string, QString>>& items,
                                  const std::string& currentKey, std::function<void(const std::string&)> onChanged,
                                  const QString& note) {
  bool known = std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.first == currentKey; });
  std::string selected = known || items.empty() ? currentKey : items.front().first;
  auto key = RowKey(label, [selected](const Prefs::Boxed& v) {
    auto valueKeys = ValueKeys(v);
    return std::find(valueKeys.begin(), valueKeys.end(), selected) != valueKeys.end();
  });
  // Tells a real item with an empty key from a drop-down with nothing selected, which also yields
  // an empty key. Only the former reaches onChanged.
  bool hasEmptyKey = std::any_of(items.begin(), items.end(), [](const auto& i) { return i.first.empty(); });

  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, HasRows(section) ? 14 : 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  auto* head = new QWidget;
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(0, 0, 16, 0);
  h->setSpacing(0);
  h->addWidget(Ui::Text(label, 13.5, Ui::TextTone));
  auto* combo = Ui::Combo(items, selected);
  combo->setAccessibleName(label);
  grid->addWidget(head, 0, 0, Qt::AlignVCenter);
  grid->setColumnStretch(0, 1);
  grid->setColumnMinimumWidth(1, 250);
  grid->addWidget(combo, 0, 1, Qt::AlignVCenter);
  QString text = hint;
  if (!note.isEmpty()) text = hint.isEmpty() ? QStringLiteral(" · ") + note : hint + QStringLiteral(" · ") + note;
  if (!text.isEmpty()) grid->addWidget(HintText(label, text, 12, 4), 1, 0, 1, 2);
  new ChoiceLayout(row, grid, head, combo, !text.isEmpty());

  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo, onChanged, hasEmptyKey, label](int) {
    std::string k = Ui::ComboKey(combo);
    if (k.empty() && !hasEmptyKey) return;
    if (onChanged) Guarded(label, [&] { onChanged(k); });
  });
  if (key) {
    auto* mark = new ChangedMark;
    h->addSpacing(4);
    h->addWidget(mark, 0, Qt::AlignVCenter);
    mark->setVisible(Prefs::IsChanged(*key));
    std::string k = *key;
    // The signal gives only the new index, so the key before it is kept here for the undo. It is
    // shared because the handler has to update it from call to call.
    auto previous = std::make_shared<std::string>(selected);
    QPointer<QComboBox> alive(combo);
    // The first item whose key is among the value's keys.
    auto apply = [alive](const Prefs::Boxed& v) {
      if (!alive) return false;
      auto valueKeys = ValueKeys(v);
      for (int i = 0; i < alive->count(); ++i) {
        std::string itemKey = alive->itemData(i).toString().toStdString();
        if (std::find(valueKeys.begin(), valueKeys.end(), itemKey) != valueKeys.end()) {
          alive->setCurrentIndex(i);
          return true;
        }
      }
      return false;
    };
    // Connected after the handler that runs onChanged. Qt calls slots in the order they were
    // connected, so the preference has already been written when the mark and the undo look at it.
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                     [combo, mark, k, label, previous, apply, link = Link()](int) {
      std::string now = Ui::ComboKey(combo);
      // Going from "a" to "b" makes before "a" and previous "b". The update comes ahead of the
      // early return, so a quiet change also counts as the starting point of the next undo.
      std::string before = *previous;
      *previous = now;
      mark->setVisible(Prefs::IsChanged(k));
      Refresh(link);
      auto value = Prefs::CurrentValue(k);
      if (Quiet() || now == before || !value) return;
      auto valueKeys = ValueKeys(*value);
      // Compared through ValueKeys because the item key is text while the preference may be a
      // number.
      if (std::find(valueKeys.begin(), valueKeys.end(), now) != valueKeys.end())
        Offer(link, k, ChangedText(label), [apply, k, before] {
          if (!apply(Prefs::Boxed(before))) ApplyByKey(k, Prefs::Boxed(before));
        });
    });
    T().registrations->push_back({k, apply});
    QString defaultText;
    if (auto def = Prefs::DefaultOf(k)) {
      auto valueKeys = ValueKeys(*def);
      // The flyout names the default by its item label, matched the same way as in apply, so a
      // numeric default finds its text key.
      for (const auto& [itemKey, itemLabel] : items)
        if (std::find(valueKeys.begin(), valueKeys.end(), itemKey) != valueKeys.end()) {
          defaultText = itemLabel;
          break;
        }
    }
    AttachReset(mark, k, label, defaultText, apply);
  }
  h->addStretch(1);
  Stack(section)->addWidget(row);
  return combo;
}

QWidget* SettingRows::NoteRow(QWidget* section, const QString& text) {
  QWidget* note = HintText(Tr("도움말"), text, 12.5, HasRows(section) ? 12 : 0);
  Stack(section)->addWidget(note);
  return note;
}

QPushButton* SettingRows::ButtonRow(QWidget* section, const QString& text, const QString& glyph,
                                    std::function<void()> onClick) {
  auto* b = Ui::Button(text, false, glyph);
  QObject::connect(b, &QPushButton::clicked, b, [onClick, text] {
    if (onClick) Guarded(text, onClick);
  });
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, HasRows(section) ? 14 : 0, 0, 0);
  h->addStretch(1);
  h->addWidget(b);
  Stack(section)->addWidget(row);
  return b;
}

QWidget* SettingRows::ButtonBar(QWidget* section, const std::vector<ButtonSpec>& buttons) {
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 8);
  flow->setContentsMargins(0, HasRows(section) ? 14 : 0, 0, 0);
  for (const auto& button : buttons) {
    auto* b = Ui::Button(button.text, false, button.glyph);
    // The function and text are copied into the handler, since button refers to the caller's list,
    // which need not exist when the button is pressed.
    QObject::connect(b, &QPushButton::clicked, b, [fn = button.onClick, text = button.text] {
      if (fn) Guarded(text, fn);
    });
    auto* cell = Wrap(b, 0);
    // The space below each cell separates the lines when the buttons wrap.
    cell->layout()->setContentsMargins(0, 0, 0, 6);
    flow->addWidget(cell);
  }
  Stack(section)->addWidget(row);
  return row;
}

// Shows how many of the page's preferences differ from their defaults and resets them together. It
// takes the list from EndPage; rebuild, if given, runs after the reset and again after its undo.
QWidget* SettingRows::ResetBar(std::shared_ptr<SettingsWindowLink> link, QWidget* dialog, std::vector<UndoRow> registrations,
                               std::function<void()> rebuild) {
  auto* b = Ui::Button(QString(), false, UndoGlyph);
  b->setObjectName(ResetButtonName);
  auto rows = std::make_shared<std::vector<UndoRow>>(std::move(registrations));
  // A set, so two rows that share a preference count once.
  auto changedKeys = [rows] {
    std::set<std::string> keys;
    for (const auto& r : *rows)
      if (Prefs::IsChanged(r.Key)) keys.insert(r.Key);
    return keys;
  };
  QPointer<QPushButton> alive(b);
  auto recount = [alive, changedKeys] {
    if (!alive) return;
    size_t n = changedKeys().size();
    alive->setText(UndoGlyph + QStringLiteral("  ") +
                   Q(Base::LangCount::Tr("설정 {0}개를 기본값으로", static_cast<int64_t>(n))));
    alive->setVisible(n > 0);
  };
  recount();
  // From here on each tracked row of the window updates the count through Refresh. The link can
  // outlive this button, so recount checks its guarded pointer first; the next page's bar replaces
  // the function.
  if (link) link->refreshResetBar = recount;
  QPointer<QWidget> owner(dialog);
  QObject::connect(b, &QPushButton::clicked, b, [b, rows, changedKeys, rebuild, owner, link] {
    // Counted afresh at the press, so the question and the reset cover the same keys.
    auto keys = changedKeys();
    int64_t n = static_cast<int64_t>(keys.size());
    if (n == 0) return;
    if (!Dialogs::Ask(owner ? owner.data() : b->window(), Tr("기본값으로 되돌리기"),
                      Q(Base::LangCount::Tr("이 쪽에서 기본값과 다른 설정 {0}개를 기본값으로 되돌립니다.", n)),
                      Tr("되돌리기")))
      return;
    // The first row of each changed key, with the value it has now.
    std::vector<std::pair<UndoRow, Prefs::Boxed>> snapshot;
    for (const auto& r : *rows) {
      // erase returns 1 for the first row of a changed key and 0 afterwards. With A changed and
      // the rows A, A, B, only the first A is kept; B, which is unchanged, is skipped.
      if (!keys.erase(r.Key)) continue;
      if (auto v = Prefs::CurrentValue(r.Key)) snapshot.push_back({r, *v});
    }
    // The values were all saved before this loop, and it runs quietly, so the whole reset has one
    // undo and not one for each row.
    RunQuiet([&] {
      for (auto& [row, value] : snapshot)
        if (auto def = Prefs::DefaultOf(row.Key)) row.Apply(*def);
    });
    Base::App::Log("Settings: reset " + std::to_string(n) + " settings of the page to their defaults");
    if (rebuild) rebuild();
    // The rows above are gone with the rebuild: the undo goes through the page shown then.
    std::vector<std::pair<std::string, Prefs::Boxed>> values;
    for (const auto& [row, value] : snapshot) values.emplace_back(row.Key, value);
    Offer(link, std::nullopt, Q(Base::LangCount::Tr("설정 {0}개를 기본값으로 되돌렸습니다.", n)), [values, rebuild] {
      for (const auto& [key, value] : values) ApplyByKey(key, value);
      if (rebuild) rebuild();
    });
  });
  auto* holder = new QWidget;
  auto* h = new QHBoxLayout(holder);
  h->setContentsMargins(0, 20, 0, 4);
  h->addStretch(1);
  h->addWidget(b);
  return holder;
}

}  // namespace Pylonar::UI
