// The support mode's window.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

namespace Pylonar {

class SupportWindow : public QMainWindow {
  Q_OBJECT
 public:
  // An empty code is allowed and shows a general message; quit is called at each click, without a
  // check.
  SupportWindow(const std::string& code, std::function<void()> quit);
};

}  // namespace Pylonar
