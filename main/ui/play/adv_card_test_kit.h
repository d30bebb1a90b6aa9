// Test support for the adventure's windows: the live controls of a kind (a rebuild hides the
// old ones and deletes them later), a left-button release, the shown modal, and a screenshot
// kept with the others.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "main/kit/modal.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Tests {

template <class W = QWidget>
std::vector<W*> Live(QWidget* root, const char* name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::vector<W*> out;
  for (auto* w : root->findChildren<W*>(name))
    if (!w->isHidden()) out.push_back(w);
  return out;
}

inline void ReleaseOn(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

inline UI::Modal* ShownModal() {
  for (auto* w : QApplication::topLevelWidgets())
    if (auto* m = dynamic_cast<UI::Modal*>(w); m && m->isVisible()) return m;
  return nullptr;
}

// Runs `act` and tells whether it showed a modal (which is closed at once).
inline bool OpensModal(const std::function<void()>& act) {
  bool seen = false;
  QTimer::singleShot(0, [&seen] {
    if (UI::Modal* m = ShownModal()) {
      seen = true;
      m->Close(false);
    }
  });
  act();
  QCoreApplication::sendPostedEvents();
  return seen;
}

// Grabs the widget at its size hint (at least `minWidth` wide), keeps it as `name`.png and
// returns the picture.
inline QImage Shot(QWidget* w, const char* name, int minWidth = 0) {
  w->resize(w->sizeHint().expandedTo(QSize(minWidth, 0)));
  QImage shot = w->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/" + name + ".png");
  return shot;
}

}  // namespace Pylonar::Tests
