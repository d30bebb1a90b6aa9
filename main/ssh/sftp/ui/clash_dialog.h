// The question a transfer asks when its target name exists (the dialog of ClashRule), and the
// asker that runs it on the UI thread while a transfer worker waits for the answer.
#pragma once

#include <QPointer>
#include <QWidget>

#include "main/ssh/sftp/transfer.h"

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Sftp {

class ClashDialog {
 public:
  static constexpr int Width = 640;
  // "time · size" of one side.
  static QString SideText(int64_t timeMs, int64_t size);
  // The dialog, before it is shown; `answer` receives the button's choice.
  static UI::Modal* Make(QWidget* owner, bool upload, const ClashRule::Question& q, ClashRule::Answer* answer);
  // Shows the dialog on the UI thread; nothing when it was closed without a choice.
  static std::optional<ClashRule::Answer> Ask(QWidget* owner, bool upload, const ClashRule::Question& q);
  // An asker for transfer workers: posts the question to the UI thread and waits for it. The
  // answer is nothing when the owner has gone.
  static ClashRule::Asker For(QPointer<QWidget> owner, bool upload);
};

}  // namespace Pylonar::Sftp
