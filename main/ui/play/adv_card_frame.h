// What the adventure's windows share: the rounded box of their rows and cards (a widget that
// paints its own background and border, the radius scaled by the look's corner factor, lays its
// children out inside a padding and acts on a left-button release inside it), their scroll
// viewer, the gear slot names, and the one-window-of-a-kind mark. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QBoxLayout>
#include <QMargins>
#include <QObject>
#include <QString>
#include <QWidget>

#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/tone.h"

class QScrollArea;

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

namespace AdvWin {

using UI::Q;
inline QString Glyph(char32_t c) { return QString::fromUcs4(&c, 1); }
// A transparent, frameless scroll viewer around the body, at most maxHeight high, with no
// horizontal bar.
QScrollArea* Scroller(QWidget* body, int maxHeight);
// The name of gear slot 0..6 (the weapon for anything else).
QString SlotName(int slot);
// One window of a kind: none while `open` is set; else the window `build` makes, with the mark
// set until that window is destroyed.
template <class Build>
Modal* Once(bool& open, Build&& build) {
  if (open) return nullptr;
  open = true;
  Modal* m = build();
  if (!m) {
    open = false;
    return nullptr;
  }
  QObject::connect(m, &QObject::destroyed, [&open] { open = false; });
  return m;
}
// Runs a built window modally and deletes it; nothing without one.
inline void Run(Modal* m) {
  std::unique_ptr<Modal> own(m);
  if (own) own->ShowModal();
}

}  // namespace AdvWin

}  // namespace Pylonar::UI
