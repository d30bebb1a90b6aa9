// A rounded cell of the folder bars: a slot of a rail or a pair chip. It paints its own
// background and outline, runs its action on a left-button release inside it and shows a
// menu built on demand for the context key or right button.
#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "main/kit/tone.h"

class QMenu;

namespace Pylonar::Sftp {

class FolderCell : public QWidget {
 public:
  FolderCell(std::optional<UI::Tone> fill, std::optional<UI::Tone> outline, std::function<void()> click,
             std::function<QMenu*()> menu);
  bool Current = false;
  // Runs the action as a left press and release would.
  void Click() const { if (click_) click_(); }
  QMenu* MakeMenu() const { return menu_ ? menu_() : nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  std::optional<UI::Tone> fill_, outline_;
  std::function<void()> click_;
  std::function<QMenu*()> menu_;
  bool pressed_ = false;
};

}  // namespace Pylonar::Sftp
