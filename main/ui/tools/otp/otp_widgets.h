// The small painted controls of the code window: a wrapping row, the seconds-left bar and
// the clickable rounded panel of cards, chips and group headers. UI thread only.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

// A wrapping row of small controls.
class WrapRow : public QWidget {
 public:
  WrapRow() { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }
  void Add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
    w->show();
    Arrange();
  }
  void Clear() {
    // deleteLater keeps a chip alive while one of its own handlers may still be running. Emptying
    // items_ at once already takes it out of the arrangement.
    for (auto* w : items_) w->deleteLater();
    items_.clear();
    Arrange();
  }
  const std::vector<QWidget*>& Items() const { return items_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return Layout(width, false); }
  // A row that has no real width yet is measured as if it were 200 wide, so it does not ask for
  // one line per item.
  QSize sizeHint() const override { return {width(), Layout(std::max(width(), 200), false)}; }
  QSize minimumSizeHint() const override { return {0, Layout(std::max(width(), 200), false)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { Arrange(); }

 private:
  void Arrange() {
    Layout(width(), true);
    updateGeometry();
  }
  // One pass serves both measuring and placing, so the two agree. With width 100 and three items
  // of 40 by 20, x goes 0, 46, 92; the third would end at 132, so it moves to a new line at y 26,
  // and the height is 26 + 20 + 6 = 52.
  int Layout(int width, bool place) const {
    int x = 0, y = 0, line = 0;
    for (auto* w : items_) {
      QSize s = w->sizeHint();
      // The test for x > 0 lets an item wider than the row stay first on its line instead of
      // leaving an empty line above it.
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += line + 6;
        line = 0;
      }
      if (place) w->setGeometry(x, y, s.width(), s.height());
      x += s.width() + 6;
      line = std::max(line, s.height());
    }
    return items_.empty() ? 0 : y + line + 6;
  }
  std::vector<QWidget*> items_;
};

// The seconds-left track with its bar.
class CodeBar : public QWidget {
 public:
  CodeBar() { setFixedHeight(3); }
  double Fraction = 1.0;
  Tone BarTone = Ui::AccentTone;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    double r = 2 * Look::CornerScale();
    p.setBrush(Ui::LineTone.Color());
    p.drawRoundedRect(rect(), r, r);
    if (width() <= 0) return;
    p.setBrush(BarTone.Color());
    p.drawRoundedRect(QRectF(0, 0, width() * std::clamp(Fraction, 0.0, 1.0), height()), r, r);
  }
};

// A clickable rounded panel: cards, chips and group headers.
class CodeCard : public CardFrame {
 public:
  CodeCard(double radius, Tone normal, Tone hover) : CardFrame(radius), normal_(normal), hover_(hover) {
    fill = normal;
    setCursor(Qt::PointingHandCursor);
  }
  std::function<void(Qt::MouseButton)> Released;
  std::function<void()> Pressed;
  std::string Id, Group;
  bool Pinned = false;
  bool Hover = true;

 protected:
  void enterEvent(QEnterEvent*) override {
    // With Hover off the fill stays normal under the pointer; leaving restores the normal fill
    // either way.
    if (Hover) {
      fill = hover_;
      update();
    }
  }
  void leaveEvent(QEvent*) override {
    fill = normal_;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && Pressed) Pressed();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A release outside the panel is dropped, so a press can be cancelled by sliding off. The
    // button is passed on, and the handler tells left from right.
    if (Released && rect().contains(e->position().toPoint())) Released(e->button());
  }

 private:
  Tone normal_, hover_;
};

}  // namespace Pylonar::UI
