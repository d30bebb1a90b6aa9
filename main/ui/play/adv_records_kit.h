// What the adventure's record windows share: a box that paints its own rounded background and
// border and acts on a left-button release (with a hover tint when asked), the dark test, and
// the bits counted in the state's masks. UI thread only.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QMargins>
#include <QString>
#include <QWidget>

#include "main/kit/qt_text.h"
#include "main/kit/tone.h"

class QBoxLayout;

namespace Pylonar::Play {
class AdvGame;
}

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

class Modal;

namespace AdvKit {
// A cell's frame: 2 wide in `onTone` when `on`, else 1 wide in the line tone; margin 4.
AdvBox::Style Cell(bool on, Tone onTone, double radius, QMargins padding,
                   std::optional<Tone> background = std::nullopt);
// The windows' scroller: no frame, no horizontal scrolling, at most `maxHeight` high.
QWidget* Scrolled(QWidget* body, int maxHeight);
// A plain vertical (or horizontal) stack.
QWidget* Stack(int spacing, QMargins margins = {}, bool horizontal = false);
// An action that opens a window of the game over the owner, then calls `after` when given;
// it keeps neither the game nor the owner alive.
std::function<void()> Opening(const std::shared_ptr<Play::AdvGame>& game, QWidget* owner,
                              void (*open)(QWidget*, std::shared_ptr<Play::AdvGame>), std::function<void()> after = {});
// Shows the dialog that `make` builds unless `open` is set; `open` holds while it shows and is
// cleared however it ends (also when building or showing throws).
void ShowOnce(bool& open, const std::function<Modal*()>& make);
using UI::Q;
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
  std::function<void(QWidget*owner)> chests, talents, dex, pets, sets, tower, skills;
  std::function<void(QWidget* owner, int area)> hunt;
  std::function<void(QWidget* owner, int slot)> forge;
};

}  // namespace Pylonar::UI
