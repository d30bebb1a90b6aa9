// The animations at the top of the connecting card: the stylised monitor of desktop and
// stream sessions, and the terminal that types the connect command of a shell session. Both
// run on the program clock from the moment they are built and repaint only while shown.
// UI thread only.
#pragma once

#include <cstdint>

#include <QColor>
#include <QString>
#include <QWidget>

#include "main/designs/connecting/animated.h"
#include "main/designs/connecting/paint_util.h"

namespace Pylonar::UI {

class MonitorAnim : public Animated {
 public:
  explicit MonitorAnim(QColor accent, QWidget* parent = nullptr);
  QColor Accent() const { return accent_; }
  // The sweep's phase values at a clock age (ms): pulse 0.35..1 and window phase 0..1.
  static double Pulse(int64_t elapsedMs);
  // A window's eased rise and alpha at a window phase q.
  struct WindowState {
    double eased = 0, alpha = 0;
  };
  static WindowState Window(int i, double q);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor accent_;
  int64_t start_;
  // The glow at its brightest (drawn fainter with the pulse) and the monitor without its
  // screen's windows and sweep.
  Paint::Layer glow_, body_;
};

class TerminalAnim : public Animated {
 public:
  TerminalAnim(QColor accent, QString command, QWidget* parent = nullptr);
  // The command typed for a user, host and port (port 22 or none above 0 is left out).
  static QString Command(const QString& user, const QString& host, int port);
  QColor Accent() const { return accent_; }
  const QString& CommandText() const { return command_; }
  // Characters typed after an age (ms), and whether the caret shows.
  static int Typed(int64_t elapsedMs, int length);
  static bool CaretOn(int64_t elapsedMs);
  static QFont Face();
  static const QString& PromptText();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor accent_;
  QString command_;
  int64_t start_;
};

}  // namespace Pylonar::UI
