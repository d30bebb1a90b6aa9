/*
 * Builds a callback that asks for a key's pass phrase in a dialog while the calling thread waits,
 * and returns the typed text or nothing.
 */
#include "main/ssh/sftp/ui/key_phrase_prompt.h"

#include <QPointer>
#include <QWidget>

#include "main/base/lang.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Sftp {

FileHost::PhraseSource PhrasePrompt(QWidget* owner) {
  // A QPointer turns null when its widget is destroyed, so a question that comes after the window
  // has closed returns nothing.
  QPointer<QWidget> self(owner);
  return [self](const Hosts::Host& h, bool again, const std::function<bool()>& stopped) {
    return UI::UiTimer::AskAndWait<std::string>(
        [self, h, again]() -> std::optional<std::string> {
          if (!self) return std::nullopt;
          QString label = again ? UI::Tr("암호 문구가 맞지 않습니다. 다시 입력하세요.")
                                : UI::Tr("이 호스트의 개인 키는 암호 문구로 잠겨 있습니다.");
          auto typed = UI::Dialogs::Prompt(self, QString::fromStdString(Base::Lang::TrFormat("{0}의 키 암호 문구", h.Title())),
                                           label, {}, UI::Tr("확인"), true);
          if (!typed) return std::nullopt;
          std::string phrase = typed->toStdString();
          typed->fill(QChar(' '));
          return phrase;
        },
        stopped);
  };
}

}  // namespace Pylonar::Sftp
