// The rounded boxes of the adventure's rows and cards: a widget that paints its own background
// and border (the radius scaled by the look's corner factor), lays its children out inside a
// padding, and acts on a left-button release inside it. UI thread only.
#pragma once

#include <functional>
#include <optional>

#include <QBoxLayout>
#include <QMargins>
#include <QWidget>

#include "main/ui/kit/tone.h"

namespace Pylonar::UI {

class AdvFrame : public QWidget {
 public:
  struct Style {
    std::optional<Tone> background;
    std::optional<Tone> border;
    double thickness = 0;
    double radius = 0;  // at corner factor 1
    QMargins padding;
  };
  explicit AdvFrame(const Style& style, QBoxLayout::Direction direction = QBoxLayout::TopToBottom,
                    QWidget* parent = nullptr);

  QBoxLayout* Box() const { return box_; }
  const Style& GetStyle() const { return style_; }
  // A left-button release inside the frame runs the action; the pointer becomes a hand.
  void OnRelease(std::function<void()> action);
  bool Clickable() const { return static_cast<bool>(release_); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  Style style_;
  QBoxLayout* box_ = nullptr;
  std::function<void()> release_;
};

}  // namespace Pylonar::UI
