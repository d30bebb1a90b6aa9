// The blocks every file list is drawn from, so that rows, selection, keys, sorting and drag
// and drop behave alike in the local panel, the SFTP panel and the transfer window: row
// controls and their pointer handling, the list bar with the sort buttons and the
// show-hidden switch, chips, size and count texts, the key map, and the pane drag state.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "main/kit/tone.h"

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class QScrollArea;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Sftp {

class SftpPanel;

// The selection of one list: a set of keys with an anchor (start of Shift ranges) and a
// cursor (where keyboard moves start).
class Picker {
 public:
  // The SFTP panel compares keys case-sensitively; the local panel does not.
  explicit Picker(bool caseSensitive = true) : caseSensitive_(caseSensitive) {}

  void Clear();
  void Click(const std::vector<std::string>& keys, const std::string& key, Qt::KeyboardModifiers modifiers);
  void SelectAll(const std::vector<std::string>& keys);
  // The key one step from the cursor, clamped to the list; the first key when the cursor is
  // not listed; nothing for an empty list.
  std::optional<std::string> Move(const std::vector<std::string>& keys, int step) const;
  int IndexOf(const std::vector<std::string>& keys, const std::optional<std::string>& key) const;
  bool Has(const std::string& key) const { return chosen_.count(Fold(key)) != 0; }
  size_t Count() const { return chosen_.size(); }
  // Drops every chosen key that is not among `keys`.
  void KeepOnly(const std::vector<std::string>& keys);
  const std::optional<std::string>& Anchor() const { return anchor_; }
  const std::optional<std::string>& Cursor() const { return cursor_; }

 private:
  std::string Fold(const std::string& key) const;
  bool Same(const std::string& a, const std::string& b) const { return Fold(a) == Fold(b); }

  bool caseSensitive_;
  std::unordered_set<std::string> chosen_;
  std::optional<std::string> anchor_;
  std::optional<std::string> cursor_;
};

// A row of a file list: icon, name and a muted info line; painted with its mark.
class FileRow : public QWidget {
 public:
  FileRow(bool isFolder, bool isLink, const QString& name, const QString& info);
  UI::Tone fill = UI::Tone::Fixed(0);
  const QString& Name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
};

// A folder slot or bookmark chip.
class FileChip : public QWidget {
 public:
  FileChip(const QString& icon, const QString& label, const QString& tip, bool active, int slot,
           std::function<void()> click, QMenu* menu);
  bool Active() const { return active_; }
  const QString& Label() const { return label_; }
  // Runs the click action as a left press and release would.
  void Click() const { if (click_) click_(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

 private:
  bool active_;
  QString label_;
  std::function<void()> click_;
  QMenu* menu_;
  bool leftPressed_ = false;
};

// The list bar: the sort buttons and the show-hidden switch; the switch moves under the
// buttons when both do not fit side by side.
class ListBar : public QWidget {
 public:
  ListBar(std::function<bool()> getHidden, std::function<void(bool)> setHidden, std::function<void()> changed);
  bool SwitchBelow() const { return below_; }
  QCheckBox* HiddenSwitch() const { return check_; }
  // The sort buttons in their order (name, size, time).
  const std::vector<QWidget*>& SortButtons() const { return buttons_; }
  void Rebuild();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void Place(bool below);
  QWidget* sortRow_ = nullptr;
  QHBoxLayout* sortLayout_ = nullptr;
  QCheckBox* check_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::vector<QWidget*> buttons_;
  std::function<void()> changed_;
  bool below_ = false;
  boost::signals2::scoped_connection sortConn_;
};

// The keys of a file panel, the same in every panel: Ctrl+F opens the filter box (or focuses
// it when open), Escape in the box closes and clears it, and the list commands of
// FilePane::KeyCommand act on the panel: Enter, Backspace, F5, F2 and Delete through its
// actions, Ctrl+A and the arrow keys (Shift extends) on its selection.
class PaneKeys : public QObject {
 public:
  struct Actions {
    // The keys of the shown rows in their order.
    std::function<std::vector<std::string>()> keys;
    // Draws the list again (the filter closed) and the selection marks again.
    std::function<void()> render, marks;
    // Scrolls the row of a key into view.
    std::function<void(const std::string& key)> reveal;
    std::function<void()> open, parent, reload, rename, remove;
    // Whether the list commands work now (unset: always); Ctrl+F always does.
    std::function<bool()> commandsOn;
  };
  // Lives as long as the panel (its child); watches the filter box's keys.
  PaneKeys(QWidget* panel, QLineEdit* filter, Picker& selection, Actions actions);

  // Handles a key press of the panel; false leaves it to the widget.
  bool Press(QKeyEvent* e);
  void Run(int command, Qt::KeyboardModifiers modifiers);
  void ToggleFilter();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* panel_;
  QLineEdit* filter_;
  Picker& selection_;
  Actions actions_;
};

class FilePane {
 public:
  static QString MonoFont();
  static constexpr const char* DragFormat = "application/x-pylonar-file-pane";
  // The marker texts of a pane drag.
  static constexpr const char* LocalMarker = "local";
  static constexpr const char* RemoteMarker = "remote";
  // The drag payload, valid between the start of a pane drag and its end.
  static std::vector<std::string> DraggedLocal;
  static QPointer<SftpPanel> DraggedRemote;
  static boost::signals2::signal<void()>& SortChanged();

  // Distance from the press point at which a drag starts.
  static constexpr int DragThreshold = 6;

  // The filter of a filter box: a name contains the text (case ignored), or matches the
  // pattern between slashes; a pattern that does not compile lets nothing pass.
  static std::function<bool(const std::string&)> NameFilter(const std::string& boxText);
  // The centred line of a list with no rows: an empty folder, or nothing passed the filter.
  static QWidget* EmptyLine(bool folderEmpty);
  static QString SizeText(int64_t bytes);
  static QString CountText(int shown, int selected, int64_t selectedBytes);

  static FileRow* Row(bool isFolder, bool isLink, const QString& name, const QString& info);
  static void Mark(FileRow* row, bool selected, bool hovered);
  static void Wire(QWidget* panel, FileRow* row, std::function<bool()> isSelected,
                   std::function<void(Qt::KeyboardModifiers)> click, std::function<void()> open,
                   std::function<void(QMouseEvent*)> drag, std::function<void()> after);

  // The list command of a key, or nothing (also for keys typed into a text box).
  enum Command { Open = 0, Parent = 1, Reload = 2, RenameOne = 3, DeleteSelection = 4, SelectAll = 5, Up = 6, Down = 7 };
  static std::optional<int> KeyCommand(int key, Qt::KeyboardModifiers modifiers, bool fromTextBox);
  static std::optional<int> KeyCommand(QKeyEvent* e);

  static ListBar* MakeListBar(std::function<bool()> getHidden, std::function<void(bool)> setHidden,
                              std::function<void()> changed);
  // The row that holds a pane's filter box (the box hidden until it is asked for).
  static QWidget* FilterRow(QLineEdit* filter);
  // The scrolled area of a pane's list.
  static QScrollArea* ListArea();
  // The status line under a list: the warning glyph when given, the message, the counts.
  // `spacing` between them; the layout's own when negative.
  static QWidget* StatusLine(QWidget* warn, QWidget* message, QWidget* count, int spacing = -1);
  static QCheckBox* SmallCheck(const QString& label, bool checked, std::function<void(bool)> onToggle, double size,
                               std::optional<UI::Tone> tone);
  static FileChip* Chip(const QString& icon, const QString& label, const QString& tip, bool active, int slot,
                        std::function<void()> click, QMenu* menu);
  static int SlotOfKey(int key);

  // Runs a copy-only drag carrying `marker` in DragFormat; clears the payload when it ends.
  static void StartDrag(QWidget* source, const QString& marker);
  static std::optional<QString> DragText(const QMimeData* data);

  // The sort setting's key words.
  static constexpr const char* NameKey = "name";
  static constexpr const char* SizeKey = "size";
  static constexpr const char* TimeKey = "time";
};

// What both panels do with their items and the picker: `key` gives an item's key (its full
// path), `bytes` what a chosen item adds to the count line (0 for a folder).
namespace PaneItems {

template <class Item, class Key>
std::vector<std::string> Keys(const std::vector<Item>& items, Key key) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Item& it : items) out.push_back(key(it));
  return out;
}

template <class Item, class Key>
std::vector<Item> Chosen(const std::vector<Item>& items, const Picker& picker, Key key) {
  std::vector<Item> out;
  for (const Item& it : items)
    if (picker.Has(key(it))) out.push_back(it);
  return out;
}

template <class Item, class Key>
void Mark(const std::vector<std::pair<FileRow*, Item>>& rows, const Picker& picker, Key key) {
  for (const auto& [row, it] : rows) FilePane::Mark(row, picker.Has(key(it)), false);
}

// The count line over the shown items and the chosen ones.
template <class Item, class Bytes>
QString CountLine(size_t shown, const std::vector<Item>& chosen, Bytes bytes) {
  int64_t total = 0;
  for (const Item& it : chosen) total += bytes(it);
  return FilePane::CountText(int(shown), int(chosen.size()), total);
}

}  // namespace PaneItems

// One panel's list as both panels keep it: the rows shown with their items, the picker of the
// chosen keys, and an item's key (its full path). The panels draw the rows and route the
// pointer and the keys; the choice, the marks and the keys of the items are here.
template <class Item>
class PaneList {
 public:
  using KeyOf = std::string (*)(const Item&);
  PaneList(bool caseSensitive, KeyOf key) : picker_(caseSensitive), key_(key) {}

  Picker& Selection() { return picker_; }
  const Picker& Selection() const { return picker_; }
  bool Has(const Item& item) const { return picker_.Has(key_(item)); }
  std::string Key(const Item& item) const { return key_(item); }
  const std::vector<std::pair<FileRow*, Item>>& Rows() const { return rows_; }
  std::vector<std::string> Keys(const std::vector<Item>& items) const { return PaneItems::Keys(items, key_); }
  std::vector<Item> Chosen(const std::vector<Item>& items) const { return PaneItems::Chosen(items, picker_, key_); }

  // The rows are drawn again: none is listed until added.
  void ClearRows() { rows_.clear(); }
  // The row drawn for `item`, marked as the item is chosen.
  void AddRow(FileRow* row, const Item& item) {
    FilePane::Mark(row, Has(item), false);
    rows_.push_back({row, item});
  }
  // A click on the row of `item` among the `shown` ones (the caller marks the rows again).
  void Click(const std::vector<Item>& shown, const Item& item, Qt::KeyboardModifiers modifiers) {
    picker_.Click(Keys(shown), key_(item), modifiers);
  }
  // Every row's mark as its item is chosen.
  void Mark() const { PaneItems::Mark(rows_, picker_, key_); }

 private:
  Picker picker_;
  KeyOf key_;
  std::vector<std::pair<FileRow*, Item>> rows_;
};

}  // namespace Pylonar::Sftp
