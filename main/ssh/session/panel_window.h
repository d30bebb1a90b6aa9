// A side panel of an SSH view in a window of its own: a plain window around the panel. The
// view hands the panel in and takes it back with Release before the window goes; when the
// person closes the window, the window tells the view, which takes the panel back.
// UI thread only.
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

namespace Pylonar::Ssh {

class PanelWindow : public QWidget {
 public:
  static constexpr int DefaultWidth = 460;
  static constexpr int DefaultHeight = 680;

  PanelWindow(const QString& title, QWidget* panel, std::function<void()> closedByPerson);
  ~PanelWindow() override;
  // Gives the panel back (without a parent, hidden); the window then closes without telling.
  QWidget* Release();
  QWidget* Panel() const { return panel_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPointer<QWidget> panel_;
  std::function<void()> closed_;
  bool released_ = false;
};

}  // namespace Pylonar::Ssh
