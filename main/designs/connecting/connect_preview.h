// The connecting card in a dialog of its own, stepping through the three steps every 1.6 s
// of the program clock: looping (the settings window's previews) or once, closing itself
// two ticks after the last step (6.4 s) and then calling done (the design picker's try).
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QPointer>

#include "main/kit/ui_timer.h"

class QWidget;

namespace Pylonar::UI {

class ConnectCard;
class Modal;
class TextBlock;

class ConnectPreview {
 public:
  static constexpr int StageMs = 1600;

  ConnectPreview(QWidget* owner, bool terminal, std::optional<std::string> designOverride,
                 std::optional<QColor> accent, bool once, std::function<void()> done);
  ~ConnectPreview();

  // Shows the dialog modally and returns its result.
  std::optional<bool> Run();
  // Shows it without a nested loop (the caller's loop drives it): how tests step through it.
  void Open();

  Modal* Dialog() const { return dialog_; }
  ConnectCard* Card() const { return card_; }
  TextBlock* Caption() const { return caption_; }
  int Stage() const { return stage_; }
  bool Running() const { return timer_.Running(); }

 private:
  void ShowStage(int n);
  void Tick();

  bool terminal_, once_;
  std::function<void()> done_;
  QPointer<Modal> dialog_;
  ConnectCard* card_ = nullptr;
  TextBlock* caption_ = nullptr;
  int stage_ = 0, extraTicks_ = 0;
  UiTimer timer_;
};

}  // namespace Pylonar::UI
