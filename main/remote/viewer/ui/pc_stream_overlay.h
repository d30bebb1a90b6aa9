// What a stream view lays over its picture: the nearly opaque pane with the connecting card
// (held on its last step for a moment once the picture runs) or the ended panel (the reason,
// the reconnect countdown, reconnect and close), and the notice box in the corner. UI thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>

#include "main/kit/ui_timer.h"

class QRect;
class QWidget;

namespace Pylonar::UI {
class ConnectCard;
class TextBlock;
}

namespace Pylonar::Companion {

class PcStreamOverlay {
 public:
  // What the card's and the panel's buttons do; `held` runs when the card's hold ends.
  struct Actions {
    std::function<void()> cancel, reconnect, close, held;
  };

  // Over `video`, the picture's panel, for the PC `pcName`.
  PcStreamOverlay(QWidget* video, std::string pcName, Actions actions);

  QWidget* Host() const { return overlay_; }
  QWidget* NoticeBox() const { return notice_; }

  // The connecting card of the attempt `generation` (made again for a new one), on its step
  // for `connected`.
  void ShowConnecting(uint64_t generation, bool connected);
  // The ended panel: the reason (empty: the connection was lost) and the countdown line.
  void ShowEnded(const std::string& reason, const std::optional<QString>& retry);
  // Whether the card stays over a picture that runs: its last step is shown for its time once
  // (unless its steps were quick), then it goes.
  bool CardHold();

  // The notice box.
  void ShowNotice(const QString& text);
  void HideNotice();
  bool NoticeShown() const;

  // Follows the picture's panel; brings the pane and the box above the picture.
  void Place(const QRect& area);
  void Raise();
  void Stop();

 private:
  void SetContent(QWidget* content);

  const std::string pcName_;
  const Actions actions_;
  QWidget* overlay_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* notice_ = nullptr;
  UI::TextBlock* noticeText_ = nullptr;
  QPointer<UI::ConnectCard> card_;
  uint64_t cardGeneration_ = 0;
  int64_t cardHoldUntil_ = 0;
  UI::UiTimer cardTimer_;
};

}  // namespace Pylonar::Companion
