// The UI's small animations. Each changes an element's opacity, a uniform scale and an X/Y
// offset together, eased over a fixed time, driven by frames of the program clock (so tests
// drive them with the fake clock). Opacity goes through a QGraphicsOpacityEffect (a window's
// through windowOpacity), the offset through move() and the scale through a scaled picture
// of the element shown over it. One switch turns all motion off: every preset then leaves the
// element as it is and runs its done callback at once.
#pragma once

#include <functional>
#include <optional>

#include <boost/signals2/signal.hpp>
#include <QObject>
#include <QPointer>

class QCloseEvent;
class QWidget;

namespace Pylonar::UI {

struct RelPoint {
  double x = 0.5, y = 0.5;
};

class Motion {
 public:
  static constexpr int FrameMs = 16;
  static constexpr int SafetyMs = 250;
  // The motion setting's key (the stand-in for the desktop's animation switch).
  static constexpr const char* SettingKey = "uiMotion";

  // The setting (on when unset).
  static bool Enabled();
  // Writes the setting; a save that fails leaves it changed for this run.
  static void SetEnabled(bool on);

  static void Enter(QWidget* el, double rise, std::function<void()> done = {});
  static void Exit(QWidget* el, std::function<void()> done, double drop = 4);
  static void SlideIn(QWidget* el, double shift);
  static void PopIn(QWidget* el, RelPoint origin);
  static void FadeIn(QWidget* el, int ms);
  static void Animate(QWidget* el, int ms, double opacityFrom, double opacityTo, double scaleFrom, double scaleTo,
                      double xFrom, double xTo, double yFrom, double yTo, bool easeOut,
                      std::function<void()> done = {}, std::optional<RelPoint> origin = std::nullopt);
  // Every QMenu pops in from its top-left corner (once, at start-up).
  static void Menus();

  // What the element shows now; `running` while an animation owns it.
  struct Shown {
    double opacity = 1, scale = 1, x = 0, y = 0;
    bool running = false;
  };
  static Shown StateOf(QWidget* el);
  // The eased progress of t in 0..1.
  static double Ease(double t, bool easeOut) { return easeOut ? 1 - (1 - t) * (1 - t) * (1 - t) : t * t; }
};

// Entry and exit animations of a whole window: the content enters when the window is shown;
// a close by the person is held back while the content leaves, then carried out.
class WindowMotion : public QObject {
 public:
  enum State { Open = 0, ClosePending = 1, Closed = 2 };
  WindowMotion(QWidget* window, std::function<QWidget*()> content, double rise);

  // Called from the window's closeEvent while the state is Open, after its own Closing
  // subscribers ran. True when it took the close over (the event is then ignored and the
  // window closes itself after the exit animation).
  bool AnimateClose(QCloseEvent* e);
  State GetState() const { return state_; }
  boost::signals2::signal<void()> Shown;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QPointer<QWidget> window_;
  std::function<QWidget*()> content_;
  double rise_;
  State state_ = Open;
};

}  // namespace Pylonar::UI
