// A sample terminal drawn in a terminal look: a header with the font and scheme, a prompt and
// a few coloured output lines, the scheme's sixteen colours and a cursor that blinks every
// 600 ms while the preview is on screen. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "main/ssh/ui/term_look.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class TermPreview : public QWidget {
 public:
  static constexpr int BlinkMs = 600;

  // A run of sample text: its colour index (none: the foreground) and weight.
  struct Run {
    QString text;
    std::optional<int> color;
    bool bold = false;
    bool selected = false;
  };

  // No look: the look of the settings.
  explicit TermPreview(std::optional<Ssh::TermLook::Look> look = std::nullopt, QWidget* parent = nullptr);
  void SetLook(std::optional<Ssh::TermLook::Look> look);
  const Ssh::TermLook::Look& Look() const { return look_; }

  // The sample lines as drawn: with bold in bright colours a bold run of colour 0-7 uses 8-15.
  std::vector<std::vector<Run>> Lines() const;
  static std::optional<int> ShownColor(const Run& run, bool boldBright);
  bool CursorVisible() const { return cursorOn_; }
  bool Blinking() const { return blink_.Running(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void StartBlink();
  Ssh::TermLook::Look look_;
  bool cursorOn_ = true;
  UiTimer blink_;
};

}  // namespace Pylonar::UI
