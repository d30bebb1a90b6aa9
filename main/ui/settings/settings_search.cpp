/*
 * Turns a query into one widget of live settings rows by hiding what does not match. Each page is
 * built with forSearch set and kept in a SearchCache; a search first restores the recorded
 * visibility and margins, then filters each page and moves the matching ones into a new view. A
 * page belongs to the view while it sits in one and to the cache while it has no parent, so the
 * pages must be taken out, by a further search or Detach, before a view is deleted if the cache is
 * to keep them.
 */
#include "main/ui/settings/settings_search.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/text/korean_search.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_helpers.h"

namespace Pylonar::UI {

namespace {
constexpr QChar WordJoiner(0x2060);

std::vector<QWidget*> Children(QWidget* panel) {
  std::vector<QWidget*> out;
  QLayout* l = panel ? panel->layout() : nullptr;
  for (int i = 0; l && i < l->count(); ++i)
    if (QWidget* w = l->itemAt(i)->widget()) out.push_back(w);
  return out;
}

bool HasRole(QWidget* w, const char* role) { return w->property(SettingsRole::Property).toString() == role; }

// The row panel inside a card: the one widget of the card's stack.
QWidget* RowsOf(QWidget* card) {
  // Any other number of widgets means the card does not hold a single row panel; BuildResults then
  // hides it.
  auto inner = Children(card);
  return inner.size() == 1 ? inner.front() : nullptr;
}

QMargins MarginsOf(QWidget* w) { return w->layout() ? w->layout()->contentsMargins() : w->contentsMargins(); }
void SetMargins(QWidget* w, const QMargins& m) {
  if (w->layout()) w->layout()->setContentsMargins(m);
  else w->setContentsMargins(m);
}

void TextsOf(QWidget* w, std::vector<QString>& out) {
  if (auto* block = dynamic_cast<TextBlock*>(w)) out.push_back(block->FullText());
  else if (auto* label = qobject_cast<QLabel*>(w)) out.push_back(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) out.push_back(button->text());
  // Every item of a choice counts, not just the chosen one, so a setting is found by a value it
  // could take.
  if (auto* combo = qobject_cast<QComboBox*>(w))
    for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i));
  if (!w->accessibleName().isEmpty()) out.push_back(w->accessibleName());
  QVariant tag = w->property("settingsTag");
  if (tag.typeId() == QMetaType::QString) out.push_back(tag.toString());
}
}  // namespace

// ---- The box ----

SearchBox::SearchBox() {
  setFont(Ui::FontOf(13));
  setClearButtonEnabled(true);
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (changed) changed();
  });
}

QString SearchBox::TextWithPreedit() const {
  QString t = text();
  if (preedit_.isEmpty()) return t;
  // With the caret at 2 in "abcd" and "x" being composed this gives "abxcd"; text() alone leaves
  // the composition out.
  return t.left(cursorPosition()) + preedit_ + t.mid(cursorPosition());
}

void SearchBox::inputMethodEvent(QInputMethodEvent* e) {
  // The composition first, so that a change of the committed text already sees it.
  preedit_ = e->preeditString();
  QLineEdit::inputMethodEvent(e);
  // textChanged is not raised when just the composition changes. When both change, the callback
  // runs twice; SettingsWindow::OnTyped ignores a repeated query.
  if (changed) changed();
}

void SearchBox::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  if (focused) focused();
}

// ---- The cache ----

SearchCache::~SearchCache() {
  // Pages with a parent belong to the view that shows them; deleting them here would take the rows
  // out of the results on screen when the window drops its cache.
  for (auto& [id, page] : pages_)
    if (page && !page->parentWidget()) delete page.data();
}

QWidget* SearchCache::Page(const std::string& id) const {
  for (const auto& [pid, page] : pages_)
    if (pid == id) return page;
  return nullptr;
}

void SearchCache::Remember(const std::string& id, QWidget* page) {
  pages_.emplace_back(id, page);
  for (QWidget* child : Children(page)) {
    // isHidden tells an explicit hide apart from a parent that is not shown yet; isVisible would
    // record every part of a fresh page as hidden.
    states_.push_back({child, !child->isHidden(), MarginsOf(child)});
    if (HasRole(child, SettingsRole::Card))
      for (QWidget* row : Children(RowsOf(child))) states_.push_back({row, !row->isHidden(), MarginsOf(row)});
  }
}

void SearchCache::Restore() {
  for (auto& s : states_) {
    if (!s.control) continue;
    s.control->setHidden(!s.shown);
    SetMargins(s.control, s.margins);
  }
}

void SearchCache::Detach() {
  for (auto& [id, page] : pages_)
    if (page && page->parentWidget()) page->setParent(nullptr);
}

// ---- Matching ----

std::string SettingsSearch::TrimPending(const std::string& text) {
  std::string q = text, before;
  // Repeats until a pass changes nothing, as removing one ending can bring another to the end. The
  // result can be empty.
  do {
    before = q;
    q = Text::Hangul::TrimComposing(q);
  } while (q != before);
  return q;
}

bool SettingsSearch::Matches(QWidget* control, const std::function<bool(std::string_view)>& matcher) {
  std::vector<QString> texts;
  TextsOf(control, texts);
  for (QWidget* w : control->findChildren<QWidget*>()) TextsOf(w, texts);
  for (QString& t : texts) {
    // KeepWords puts these between Korean letters, so a typed word would otherwise not match the
    // label.
    t.remove(WordJoiner);
    if (!t.isEmpty() && matcher(t.toStdString())) return true;
  }
  return false;
}

std::pair<QWidget*, bool> SettingsSearch::BuildResults(const std::vector<SettingsPage>& pages,
                                                       const SettingsPageContext& context, const std::string& query,
                                                       std::function<void(const std::string&)> onHeadingPressed,
                                                       SearchCache& cache) {
  auto matcher = Text::Hangul::MatcherFor(query);
  // Without this a row that came first in the last search would keep its zero top margin when
  // another row now stands above it.
  cache.Restore();
  auto* view = new QWidget;
  auto* stack = new QVBoxLayout(view);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  bool found = false;
  for (const SettingsPage& entry : pages) {
    QWidget* page = cache.Page(entry.id);
    if (!page) {
      try {
        SettingsPageContext c = context;
        c.forSearch = true;
        page = entry.build(c);
      } catch (const std::exception& e) {
        Base::App::Log("Settings search: the page " + entry.id + " did not build: " + e.what());
        continue;
      }
      if (!page) continue;
      cache.Remember(entry.id, page);
    }
    // Done also for pages that turn out not to match: the old view is deleted soon and would take
    // them along.
    page->setParent(nullptr);
    int sum = 0;
    QWidget* heading = nullptr;
    auto children = Children(page);
    for (size_t i = 0; i < children.size(); ++i) {
      QWidget* child = children[i];
      if (i == 0 || HasRole(child, SettingsRole::PinnedHeader)) {
        child->setHidden(true);
        continue;
      }
      bool isHeading = dynamic_cast<TextBlock*>(child) || HasRole(child, SettingsRole::Heading) ||
                       qobject_cast<QHBoxLayout*>(child->layout());
      if (isHeading) {
        heading = child;
        child->setHidden(true);
        continue;
      }
      QWidget* rows = HasRole(child, SettingsRole::Card) ? RowsOf(child) : nullptr;
      // Each heading serves one card: it is dropped after that card, so a second card without a
      // heading of its own stays hidden.
      if (!rows || !heading) {
        child->setHidden(true);
        continue;
      }
      bool headingMatches = Matches(heading, matcher);
      int shown = 0;
      for (QWidget* row : Children(rows)) {
        // A matching heading brings in its whole section; otherwise the rows are judged one by
        // one.
        bool visible = headingMatches || Matches(row, matcher);
        row->setHidden(!visible);
        if (!visible) continue;
        if (shown == 0) {
          QMargins m = MarginsOf(row);
          if (m.top() != 0) SetMargins(row, QMargins(m.left(), 0, m.right(), m.bottom()));
        }
        ++shown;
      }
      heading->setHidden(shown == 0);
      child->setHidden(shown == 0);
      sum += shown;
      heading = nullptr;
    }
    if (sum == 0) continue;
    found = true;
    auto* title = Ui::Text(entry.label ? entry.label() : QString::fromStdString(entry.id), 15, Ui::TextTone, 700);
    title->setContentsMargins(2, stack->count() > 0 ? 26 : 0, 0, 0);
    title->setCursor(Qt::PointingHandCursor);
    title->setProperty("settingsPageHeading", QString::fromStdString(entry.id));
    SettingsHelpers::OnPress(title, [onHeadingPressed, id = entry.id] {
      if (onHeadingPressed) onHeadingPressed(id);
    });
    stack->addWidget(title);
    stack->addWidget(page);
    // Changing the parent hides a widget, so the page has to be shown again.
    page->setHidden(false);
  }
  if (!found) {
    auto* none = Ui::Text(Tr("찾는 설정이 없습니다."), 13.5, Ui::SubTone, 400, true);
    none->setProperty("settingsNoResults", true);
    stack->addWidget(none);
  }
  // The view has no parent: the caller shows it or deletes it. When nothing matched it holds just
  // the message and no cached page.
  return {view, found};
}

}  // namespace Pylonar::UI
