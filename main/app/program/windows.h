// The program's first window: the splash shown while the program starts.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

namespace Pylonar {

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


}  // namespace Pylonar
