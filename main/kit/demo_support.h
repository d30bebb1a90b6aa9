// The frame of the demo programs that show windows on a real X display for a person to look at
// (and for the screen tests): the application in the dark look, and the grab of the next
// dialog once it settled, saved as <folder>/<name>.png.
#pragma once

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"

namespace Pylonar::Tests {

class DemoApp {
 public:
  // argv[1] is the folder of the grabs.
  DemoApp(int& argc, char** argv) : app_(argc, argv), folder_(argc > 1 ? argv[1] : "") {
    if (!folder_.empty()) std::filesystem::create_directories(folder_);
    Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
    UI::Look::Reset();
    UI::LookTheme::Bind();
  }
  bool HasFolder() const { return !folder_.empty(); }
  void Grab(const char* name) const {
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(folder_ + "/" + name + ".png"));
  }
  // Grabs the next dialog after it settled, running `then` on it first, and closes it.
  void ShootNextDialog(const char* name, std::function<void(UI::Modal*)> then = {}, int settleMs = 900) const {
    QTimer::singleShot(settleMs, [this, name, then] {
      auto* m = dynamic_cast<UI::Modal*>(QApplication::activeModalWidget());
      if (!m) return;
      if (then) then(m);
      QTimer::singleShot(500, [this, name, m] {
        Grab(name);
        m->Close(std::nullopt);
      });
    });
  }

 private:
  QApplication app_;
  std::string folder_;
};

}  // namespace Pylonar::Tests
