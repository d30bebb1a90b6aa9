// The kit's own painted controls: the card frame, the toggle switch, the busy spinner, the
// logo and the state marks. Each resolves its tones and multiplies its radii by the corner
// scale when it paints, so a look change needs only a repaint.
#pragma once

#include <functional>
#include <optional>

#include <boost/signals2/signal.hpp>
#include <QColor>
#include <QIcon>
#include <QSizeF>
#include <QWidget>

#include "main/kit/look.h"
#include "main/kit/tone.h"
#include "main/kit/ui_timer.h"

class QLabel;
class QPainter;
class QPainterPath;

namespace Pylonar::UI {

// What the current design lays over a panel after its fill and edge: the card's canvas
// (Cloth) or the dialog frame's board (Board). The designs install the painter; without one,
// panels stay plain.
class PanelSkin {
 public:
  enum class Kind { Cloth, Board };
  using Painter = std::function<void(QPainter&, Kind, QSizeF, double radius)>;
  static void Install(Painter painter);
  static void Paint(QPainter& p, Kind kind, QSizeF size, double radius);
};

// A rounded, bordered panel; the radius is kept at scale 1.
class CardFrame : public QWidget {
 public:
  explicit CardFrame(double radius = 14, QWidget* parent = nullptr);
  Tone fill, border;
  double radius;  // at corner scale 1
  PanelSkin::Kind skin = PanelSkin::Kind::Cloth;
  // The radius it paints with now.
  double PaintedRadius() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A labelled toggle. Toggled is raised on every change, by the person or by code.
class Switch : public QWidget {
 public:
  Switch(const QString& label, bool on, QWidget* parent = nullptr);
  bool IsOn() const { return on_; }
  void SetOn(bool on);
  boost::signals2::signal<void(bool)> Toggled;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QString label_;
  bool on_;
};

// The busy indicator: an arc that turns once every 900 ms of the program clock.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent = nullptr);
  Tone tone;
  // The angle at a clock value (degrees); a turn is drawn in Frames steps.
  static double AngleAt(int64_t tickMs);
  static constexpr int Frames = 30;
  QSize sizeHint() const override { return {34, 34}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  UiTimer timer_;
};

// The program's logo, drawn at any size.
class Logo : public QWidget {
 public:
  explicit Logo(QWidget* parent = nullptr);
  std::optional<Tone> tone;  // none: Ui::TextTone
  QSize sizeHint() const override { return {28, 28}; }
  // The logo in a square of side `size` at the painter's origin: the tower in `line`, its
  // signal in `accent` (none: the look's accent).
  static void Draw(QPainter& p, double size, const QColor& line, const std::optional<QColor>& accent = std::nullopt);
  // The program's one mark, as filled outlines in a square of 24 units: the tower, the signal
  // over it, and both as one figure. The splash, the title bar, the window icon and the
  // package's icon all draw these.
  static const QPainterPath& Tower();
  static const QPainterPath& Signal();
  static const QPainterPath& Mark();
  // The program's icon (windows, the notification area, the package's icon files): the logo
  // on a dark rounded square, the same in every design.
  static QIcon AppIcon();
  static inline const QColor IconGround{24, 30, 42}, IconLine{236, 240, 245}, IconAccent{76, 141, 255};

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The design-dependent state marks.
class StateMark {
 public:
  using Mark = DesignMark;
  // The current design's mark, from the look's design source; none when it has none.
  static std::optional<Mark> Current();
  static bool Enabled() { return Current().has_value(); }
  // The design's badge for a state (0 connected, 1 reachable, 2 unreachable), or nullptr.
  static QWidget* Badge(int state, double size);
  // A round dot in the tone, or the design's badge at 1.7 x size when `connected` asks for it.
  static QWidget* Dot(Tone tone, double size, bool connected, int margin = 0);
  // A text with the design's state mark before it (kind 0 good, 2 failed).
  static QWidget* Label(const QString& text, double size, Tone tone, int weight, int kind = 0);
};

}  // namespace Pylonar::UI
