// A case page of the bug collection as a portrait picture for sharing (1080 × 1350, the room's
// light colours whatever the look), shown in a small dialog that writes it to a PNG file the
// person chooses. One share dialog at a time; UI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "main/play/bugs/bug_log.h"

namespace Pylonar::UI {

class BugShare {
 public:
  static constexpr int Width = 1080, Height = 1350;

  static QImage Render(int page, const Play::Bugs::BugLog& log);
  // Shows the picture of the page over the owner; returns when the dialog closes, or at once
  // while one shows.
  static void Show(QWidget* owner, int page, const Play::Bugs::BugLog& log);
  // Whether one is open; for tests (the window itself keeps a second one from opening).
  static bool Showing();
  // Writes the picture as PNG (replacing the file); false with the reason on failure.
  static bool Write(const QImage& picture, const QString& path, QString* why);
  // The suggested file name for a save at the local time now.
  static QString SuggestedName();
};

}  // namespace Pylonar::UI
