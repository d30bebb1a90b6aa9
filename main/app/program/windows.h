// The program's first windows: the main window (a plain frame until the shell takes its
// place), the splash shown while the program starts, and the support mode's window.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

namespace Pylonar {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(std::function<void()> restart, std::function<void()> quit);
  // Shows the window, un-minimised, raised and active.
  void BringToFront();
  // What the last hand-off asked for (its log text).
  void ShowRequest(const std::string& description);
  QPushButton* RestartButton() const { return restart_; }
  // A notification line in the window.
  void ShowNotice(const std::string& text);
  // The features that are not part of this program, as unavailable entries of its menu.
  void SetUnavailable(const std::vector<std::string>& names);

 protected:
  void closeEvent(QCloseEvent* e) override;  // closing hides; only Quit ends the program

 private:
  QLabel* request_ = nullptr;
  QPushButton* restart_ = nullptr;
};

class Splash : public QFrame {
  Q_OBJECT
 public:
  Splash();
  bool Clicked() const { return clicked_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;  // a left-button release sets the clicked flag

 private:
  bool clicked_ = false;
};

class SupportWindow : public QMainWindow {
  Q_OBJECT
 public:
  SupportWindow(const std::string& code, std::function<void()> quit);
};

}  // namespace Pylonar
