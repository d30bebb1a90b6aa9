// A detached tab's own window: it hosts the tab's view control (the main window keeps the tab)
// and reports its closing so that the tab goes back into the strip.
#pragma once

#include <functional>

#include <QPointer>
#include <QRect>
#include <QWidget>

namespace Pylonar::UI {

// Where a session window opens: in its own size, or full screen over a rectangle (pixels,
// which may cover several screens).
struct SessionPlacement {
  bool FullScreen = false;
  QRect Screen;
};

class SessionWindow : public QWidget {
 public:
  using Placement = SessionPlacement;
  SessionWindow(const QString& title, QWidget* content, bool pictureInPicture, Placement placement = {});
  bool FullScreen() const { return placement_.FullScreen; }
  // Set before the program closes the window through the tab's close command.
  bool ClosedByProgram = false;
  // Raised when the window closes while it still holds the view.
  std::function<void()> closing;
  // Gives the view control back (before the window goes).
  void Release();
  QWidget* Content() const { return content_; }
  // Puts another view control in place of the current one (the old one is not deleted here).
  void Replace(QWidget* content);
  // The row of session tools shown in a strip above the view (null removes it).
  void SetTools(QWidget* row);
  QWidget* Tools() const { return tools_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<QWidget> content_;
  QPointer<QWidget> tools_;
  Placement placement_;
  QWidget* strip_ = nullptr;
};

}  // namespace Pylonar::UI
