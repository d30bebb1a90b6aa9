// A small borderless, topmost window whose visible card sits inside a see-through margin of 14
// that holds its shadow (the margin is left out without a compositing manager, where it would
// show black). The toasts and the tray menu are built on it. UI thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "main/kit/controls.h"

class QVBoxLayout;

namespace Pylonar::UI {

class CardWindow : public QWidget {
 public:
  static constexpr int Margin = 14;
  // The card's border tone, shared by the toasts, the tray menu and the transfers panel.
  static constexpr uint32_t BorderKey = 0x2EFFFFFF;
  // The work area a window uses when there is no screen at all.
  static QRect FallbackArea() { return QRect(0, 0, 1920, 1080); }

  CardWindow(bool activates, QWidget* parent = nullptr);
  CardFrame* Card() const { return card_; }
  QVBoxLayout* Content() const { return content_; }
  // The see-through margin in use (0 without compositing).
  int ShadowMargin() const { return margin_; }
  // Shows the window off screen so that it lays itself out; its size is then known.
  void ShowOffScreen();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  CardFrame* card_ = nullptr;
  QVBoxLayout* content_ = nullptr;
  int margin_ = Margin;
};

}  // namespace Pylonar::UI
