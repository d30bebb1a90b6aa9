// The tray menu: a card window at the mouse pointer with the entries of TrayMenuRows, built
// anew every time it opens. It closes when it loses the activation, on Escape, and before any
// entry's action runs. Up, Down and Return move through the rows and choose one. UI thread.
#pragma once

#include <vector>

#include "main/ui/tray/card_window.h"
#include "main/ui/tray/tray_menu_rows.h"

namespace Pylonar::UI {

class TextBlock;

class TrayMenu : public CardWindow {
 public:
  static constexpr int Width = 300;

  explicit TrayMenu(const TrayMenuRows::Source& source);
  // Shows the menu with its card's bottom-right corner at the pointer, inside the work area.
  void ShowAtCursor();
  void ShowAt(QPoint pointer);
  // Where a window of `size` goes for a pointer at `pointer` in `area`; `margin` is the
  // see-through margin by which the card's corner overlaps the pointer.
  static QPoint Place(const QRect& area, QSize size, QPoint pointer, int margin);

  // The parts a test reads: every row and tile in order with its entry.
  struct Item {
    QWidget* widget;
    TrayMenuRows::Entry entry;
  };
  const std::vector<Item>& Items() const { return items_; }
  QWidget* ItemOf(const std::string& id) const;
  // Runs an entry as a click does: closes the menu first.
  void Choose(const TrayMenuRows::Entry& entry);

 protected:
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  static void FitTileLabel(TextBlock* label);
  void Highlight(int index);
  std::vector<Item> items_;
  int current_ = -1;
};

}  // namespace Pylonar::UI
