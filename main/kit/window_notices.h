// What a session view asks of the window it lives in: a short notice over the window, and its
// own tab brought forward. The main window answers; a view whose window does not answer finds
// the first top-level window that does, or none.
#pragma once

#include <QString>

class QWidget;

namespace Pylonar::UI {

class WindowNotices {
 public:
  virtual ~WindowNotices() = default;
  // A toast over the window for `durationMs`, with `glyph` before the text (empty: none).
  virtual void Notice(const QString& text, const QString& glyph, int durationMs) = 0;
  // Selects the tab that holds `view` (nothing when no tab does).
  virtual void ShowView(QWidget* view) = 0;

  // The window that holds `view`, when it answers; else none.
  static WindowNotices* Holding(QWidget* view);
  // That window, or else the first top-level window that answers.
  static WindowNotices* Nearest(QWidget* view);
};

}  // namespace Pylonar::UI
