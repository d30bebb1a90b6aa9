// What the adventure's record windows share: a box that paints its own rounded background and
// border and acts on a left-button release (with a hover tint when asked), the dark test, and
// the bits counted in the state's masks. UI thread only.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>

#include <QMargins>
#include <QString>
#include <QWidget>

#include "main/ui/kit/tone.h"

class QBoxLayout;

namespace Pylonar::UI {

class AdvBox : public QWidget {
 public:
  struct Style {
    std::optional<Tone> background;
    std::optional<Tone> border;
    int thickness = 0;
    double radius = 0;  // at corner scale 1
    QMargins padding;
    QMargins margin;  // outside the background and border
  };
  // A vertical box (or horizontal) with the style; the radius is multiplied by the look's
  // corner scale when painting.
  explicit AdvBox(const Style& style, bool horizontal = false, QWidget* parent = nullptr);

  QBoxLayout* Box() const { return box_; }
  void SetStyle(const Style& style);
  const Style& GetStyle() const { return style_; }
  // A left-button release inside the box calls the action; the pointer becomes a hand.
  void OnRelease(std::function<void()> action);
  // The background while the pointer is over the box.
  void SetHover(Tone tone) { hover_ = tone; }
  bool Clickable() const { return static_cast<bool>(release_); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  Style style_;
  QBoxLayout* box_ = nullptr;
  std::function<void()> release_;
  std::optional<Tone> hover_;
  bool over_ = false;
};

namespace AdvKit {
inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline QString Glyph(char32_t c) { return QString::fromUcs4(&c, 1); }
// The windows' dark look: every look but the light one.
bool Dark();
inline int Bits(int64_t mask) { return std::popcount(static_cast<uint64_t>(mask)); }
}  // namespace AdvKit

}  // namespace Pylonar::UI

namespace Pylonar::UI {

// The adventure windows that the record windows open over an owner; an empty member is a
// window the program does not have (its row or chip then stays inert).
struct AdvOpeners {
  std::function<void(QWidget* owner)> chests, talents, dex, pets, sets, tower, skills;
  std::function<void(QWidget* owner, int area)> hunt;
  std::function<void(QWidget* owner, int slot)> forge;
};

}  // namespace Pylonar::UI
