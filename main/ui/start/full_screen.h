// Full screen of the main window: the title bar and the second tab bar go, the window covers
// its screen and stays on top, and a small floating bar offers the way back, closing the
// session and, for RDP sessions with macros, the macro menu.
#pragma once

#include <functional>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "main/ui/shell/main_window.h"

class QMenu;

namespace Pylonar::UI {

// The floating bar shown at the top of the screen while the window is full screen.
class FullscreenBar : public QWidget {
 public:
  FullscreenBar(QWidget* owner, const QRect& screen, const QString& title, std::function<void()> leave, std::function<void()> close,
                const QString& closeTip, std::function<void(std::function<void(QMenu*)>)> macro);
  QString TitleText() const { return title_; }
  QString CloseTip() const { return closeTip_; }
  bool HasMacro() const { return hasMacro_; }
  void PressClose();
  void PressLeave();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_, closeTip_;
  bool hasMacro_ = false;
  std::function<void()> leave_, close_;
};

class FullScreen {
 public:
  static constexpr int NoticeMs = 4500;

  struct Neighbours {
    std::function<void()> renderBar;                       // the session toolbar
    std::function<void(MainWindow::Tab*)> closeTab;        // closes the tab wherever it is
  };
  FullScreen(MainWindow* window, Neighbours neighbours);
  ~FullScreen();

  void Toggle();
  bool On() const;
  FullscreenBar* Bar() const { return bar_; }
  Qt::WindowStates SavedWindowState() const { return saved_; }

 private:
  QPointer<MainWindow> w_;
  Neighbours neighbours_;
  Qt::WindowStates saved_ = Qt::WindowNoState;
  QPointer<FullscreenBar> bar_;
};

}  // namespace Pylonar::UI
