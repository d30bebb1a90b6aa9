// Helpers for frameless windows: moving by the pointer, resize grips, following screen
// changes, and the system's corner rounding (which X11 window managers do not offer).
#pragma once

#include <functional>

#include <QObject>
#include <QSize>

class QMouseEvent;
class QWidget;

namespace Pylonar::UI {

class WindowDrag {
 public:
  // Starts moving the window with the pointer (the window manager moves it).
  static bool Begin(QWidget* window, QMouseEvent* pressed);
};

// Moves its widget's window when the left button is pressed on the widget itself.
class DragFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override;
};

class ResizeEdges {
 public:
  // Grips of `grip` px on the edges and corners of a frameless window; `resized` gets the
  // size after each resize.
  static void Attach(QWidget* window, QSize minimum, std::function<void(QSize)> resized = {}, int grip = 6);
  // Runs the action on later changes of the window's geometry and screen.
  static void Attach(QWidget* window, std::function<void()> action);
  // Which edges a point at `pos` in a window of `size` grips (Qt::Edges; 0: none).
  static int EdgesAt(QSize size, QPoint pos, int grip);
};

class ScreenFollow {
 public:
  // Posts the action to the UI thread whenever the window's screen or scaling changes.
  static void Attach(QWidget* window, std::function<void()> action);
};

class Chrome {
 public:
  // Rounded window corners are the window manager's on X11: always false (not applied).
  static bool RoundCorners(QWidget* window, bool on);
  // Whether see-through window pixels blend with what lies below. On X11 that takes a
  // compositing manager on the screen, asked anew on each call (a window asks when it opens);
  // on any other platform it is assumed. Windows that draw a soft shadow into a transparent
  // margin leave the margin out when false, or it shows as a black band.
  static bool Composited();
};

}  // namespace Pylonar::UI
