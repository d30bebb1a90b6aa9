// A row of the phone files window's side list: hover, a left-button release, a double click, a
// press and move, and the context menu, each handed to its owner.
#pragma once

#include <functional>

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "main/kit/look.h"
#include "main/kit/tone.h"
#include "main/kit/ui.h"

namespace Pylonar::UI::PhoneFilesShared {

// Turns Qt's mouse events into calls on callbacks that the owner sets; an empty callback is
// skipped. Selection wins over hover when painting, and entering a selected or disabled row never
// starts a hover. The flags are plain fields, so an owner that changes one must call update() to
// have it show.
class SideRowWidget : public QWidget {
 public:
  std::function<void(Qt::KeyboardModifiers)> released;
  std::function<void()> doubled;
  std::function<void(const QPoint&)> pressed, moved, menu;
  // enabled holds back hover and released only; pressed, moved, doubled and menu still fire on a
  // disabled row.
  bool selected = false, enabled = true;
  Tone hover = Ui::SubtleTone;
  bool hovering = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected && !hovering) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(selected ? Ui::HighlightTone.WithAlpha(45).Color() : hover.Color());
    p.drawRoundedRect(rect(), 6 * Look::CornerScale(), 6 * Look::CornerScale());
  }
  void enterEvent(QEnterEvent*) override {
    if (enabled && !selected) {
      hovering = true;
      update();
    }
  }
  void leaveEvent(QEvent*) override {
    hovering = false;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && pressed) pressed(e->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if ((e->buttons() & Qt::LeftButton) && moved) moved(e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && enabled && released) released(e->modifiers());
  }
  // Qt sends press, release, double click, release, so on an enabled row released runs twice
  // around doubled, and pressed once.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && doubled) doubled();
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (menu) menu(e->globalPos());
  }
};

}  // namespace Pylonar::UI::PhoneFilesShared
