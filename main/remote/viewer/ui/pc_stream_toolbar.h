// The row above a stream view's picture: the PC's name, the status line (the route, the size,
// the pictures a second, the round trip and the rate), a line for notices while the picture
// runs, and the buttons (mouse capture, menu, full screen, reconnect, end, close). Below
// CompactBelow pixels the buttons show their glyphs alone; in full screen the row hides until
// the pointer touches the top edge. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

class QPushButton;
class QWidget;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Companion {

class PcStreamClient;

class PcStreamToolbar {
 public:
  static constexpr int CompactBelow = 820;
  static constexpr int64_t ShownMs = 2500;

  // What the buttons do, and whether the view is in full screen now.
  struct Actions {
    std::function<void()> capture, menu, fullScreen, reconnect, end, close;
    std::function<bool()> inFullScreen;
  };

  // The row of `pcName`, made in `view`; `captured`: the mouse is captured now.
  PcStreamToolbar(QWidget* view, const std::string& pcName, bool captured, Actions actions);

  QWidget* Widget() const { return toolbar_; }
  QPushButton* MenuButton() const { return menuButton_; }
  UI::TextBlock* StatusText() const { return status_; }
  UI::TextBlock* MessageText() const { return message_; }

  // The capture button's label follows the capture.
  void ShowCaptured(bool captured);
  // The buttons' form follows the row's width.
  void ApplyCompact();
  // Capture only while running; end while not ended, close once it is.
  void ShowState(bool running, bool ended);
  // The status line of the running stream (none: empty); the pictures a second are the
  // player's, or the client's own decoder's when the view draws the picture itself.
  void ShowStatus(PcStreamClient* running, int32_t playerFps, bool surfaceMode);
  // The notice line (an empty text hides it).
  void ShowMessage(const QString& text);
  // In full screen the row shows for ShownMs after the pointer touched the top edge, and for
  // as long as the pointer is over it; AutoHide runs each second.
  void Reveal(bool atTop);
  void AutoHide();

 private:
  struct CompactItem {
    QPushButton* button;
    QString label, glyph, tooltip;
  };
  const Actions actions_;
  QWidget* toolbar_ = nullptr;
  UI::TextBlock* status_ = nullptr;
  UI::TextBlock* message_ = nullptr;
  QPushButton *captureButton_ = nullptr, *menuButton_ = nullptr, *endButton_ = nullptr, *closeButton_ = nullptr;
  std::vector<CompactItem> compactItems_;
  std::optional<bool> compact_;
  int64_t revealedAt_ = 0;
};

}  // namespace Pylonar::Companion
