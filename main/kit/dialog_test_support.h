// Helpers of the widget tests that drive dialogs shown modally: acting on the next dialog that
// opens, and finding a button by its text.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "main/kit/modal.h"

namespace Pylonar::Tests {

// Runs `step` on the dialog that opens next (closing it unanswered when the step does not), so
// a modal question never hangs a test; looks again `tries` times while no dialog is open.
inline void OnNextDialog(std::function<void(UI::Modal*)> step, int tries = 1) {
  QTimer::singleShot(0, [step, tries] {
    auto* m = dynamic_cast<UI::Modal*>(QApplication::activeModalWidget());
    if (!m) {
      if (tries > 1) OnNextDialog(step, tries - 1);
      return;
    }
    step(m);
    if (m->isVisible()) m->Close(std::nullopt);
  });
}

// The button with `text` (a shown one only, when `shownOnly`).
inline QPushButton* ButtonNamed(QWidget* in, const QString& text, bool shownOnly = false) {
  for (auto* b : in->findChildren<QPushButton*>())
    if (b->text() == text && (!shownOnly || !b->isHidden())) return b;
  return nullptr;
}

}  // namespace Pylonar::Tests
