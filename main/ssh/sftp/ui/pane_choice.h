// The selection glue both file panels hang on their list (PaneList): the items shown now, a
// row placed with its pointer handling and menu, the panel's keys over the shown rows, and
// what follows every change of the choice: the rows marked again, the count line written again
// and the panel's listeners told. The panels keep their listing, draw their rows' texts and give
// their own actions. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "main/ssh/sftp/ui/file_pane.h"

class QBoxLayout;

namespace Pylonar::Sftp {

// The widget side of the glue, the same for every item type.
class PaneGlue {
 public:
  // The panel's parts the choice works with.
  struct Parts {
    QWidget* panel = nullptr;
    QLineEdit* filter = nullptr;
    UI::TextBlock* count = nullptr;
    QScrollArea* scroll = nullptr;
    // Kept above and below a row the keys scroll into view.
    int revealMargin = 0;
  };

  void Attach(const Parts& parts, Picker& selection, PaneKeys::Actions actions);
  bool Press(QKeyEvent* e);
  void Run(int command, Qt::KeyboardModifiers modifiers);
  void ToggleFilter();
  // Empties the filter box without drawing the list again.
  void ClearFilter();
  void ShowCount(const QString& text);
  void Reveal(QWidget* row);
  // Puts `row` at the end of `layout`, faded to `opacity` below 1, with its pointer handling and
  // its menu at the pointer.
  void Place(QBoxLayout* layout, FileRow* row, double opacity, std::function<bool()> isChosen,
             std::function<void(Qt::KeyboardModifiers)> click, std::function<void()> open,
             std::function<void(QMouseEvent*)> drag, std::function<QMenu*()> menu);

 private:
  Parts parts_;
  PaneKeys* keys_ = nullptr;  // a child of the panel
};

template <class Item>
class PaneChoice : public PaneList<Item> {
 public:
  using typename PaneList<Item>::KeyOf;
  // What a counted item adds to the count line's bytes (0 for a folder).
  using BytesOf = int64_t (*)(const Item&);

  struct Hooks {
    // The chosen items the count line sums.
    std::function<std::vector<Item>()> counted;
    // Told after each change of the choice.
    std::function<void()> changed;
  };

  PaneChoice(bool caseSensitive, KeyOf key, BytesOf bytes) : PaneList<Item>(caseSensitive, key), bytes_(bytes) {}
  PaneChoice(const PaneChoice&) = delete;
  PaneChoice& operator=(const PaneChoice&) = delete;

  // Once the panel's parts exist: `actions` are the panel's own keys (render, open, parent,
  // reload, rename, remove, commandsOn); the shown keys, the marks and the reveal are the choice's.
  void Attach(const PaneGlue::Parts& parts, Hooks hooks, PaneKeys::Actions actions) {
    hooks_ = std::move(hooks);
    actions.keys = [this] { return ShownKeys(); };
    actions.marks = [this] { Refresh(); };
    actions.reveal = [this](const std::string& key) {
      for (const auto& [row, it] : this->Rows())
        if (this->Key(it) == key) glue_.Reveal(row);
    };
    glue_.Attach(parts, this->Selection(), std::move(actions));
  }

  // The items the list shows now, in their order.
  const std::vector<Item>& Shown() const { return shown_; }
  void SetShown(std::vector<Item> shown) { shown_ = std::move(shown); }
  std::vector<std::string> ShownKeys() const { return this->Keys(shown_); }

  // Another folder: nothing chosen, and the filter box emptied without drawing.
  void Reset() {
    this->Selection().Clear();
    glue_.ClearFilter();
  }

  // The row drawn for `item` (faded to `opacity` below 1), chosen by clicks among the shown
  // items; `drag` may be empty.
  void Place(QBoxLayout* layout, FileRow* row, const Item& item, double opacity, std::function<void()> open,
             std::function<void(QMouseEvent*)> drag, std::function<QMenu*()> menu) {
    this->AddRow(row, item);
    glue_.Place(
        layout, row, opacity, [this, item] { return this->Has(item); },
        [this, item](Qt::KeyboardModifiers m) { Click(item, m); }, std::move(open), std::move(drag),
        std::move(menu));
  }

  // A click on the row of `item` among the shown ones.
  void Click(const Item& item, Qt::KeyboardModifiers modifiers) {
    PaneList<Item>::Click(shown_, item, modifiers);
    Refresh();
  }

  // After a change of the choice: the marks, the count line, the panel told.
  void Refresh() {
    this->Mark();
    UpdateCount();
    if (hooks_.changed) hooks_.changed();
  }
  void UpdateCount() { glue_.ShowCount(PaneItems::CountLine(shown_.size(), hooks_.counted(), bytes_)); }

  bool Press(QKeyEvent* e) { return glue_.Press(e); }
  void Run(int command, Qt::KeyboardModifiers modifiers) { glue_.Run(command, modifiers); }
  void ToggleFilter() { glue_.ToggleFilter(); }

 private:
  BytesOf bytes_;
  Hooks hooks_;
  std::vector<Item> shown_;
  PaneGlue glue_;
};

}  // namespace Pylonar::Sftp
