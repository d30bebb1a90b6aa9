/*
 * Answers the questions a file host asks while it connects, and counts refused log-ins.
 * PasswordStep chooses on the connecting thread between the saved secret and a prompt; AskStep and
 * the host-key question hand their dialogs to the UI thread and wait for the result. The callbacks
 * hold the shared State and a QPointer instead of the TransferLogin, so they can still be called
 * after it is destroyed.
 */
#include "main/ssh/sftp/ui/transfer_login.h"

#include "main/base/lang.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui_timer.h"
#include "main/ssh/sftp/ui/key_phrase_prompt.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::Lang;

namespace {
using UI::Q;
}  // namespace

TransferLogin::TransferLogin(const Hosts::Host& host, PasswordSource passwords)
    : host_(host), passwords_(std::move(passwords)) {
  // Points at the member itself, so a Prompt assigned after construction is the one used. The
  // class can't be copied, which keeps the address good until Close clears it.
  state_->prompt = &Prompt;
}

TransferLogin::~TransferLogin() { Close(); }

TransferLogin::PasswordSource TransferLogin::Passwords(QWidget* window) const {
  return [state = state_, given = passwords_, self = QPointer<QWidget>(window)](const Hosts::Host& asked) {
    return PasswordStep(state, given, self, asked);
  };
}

std::shared_ptr<FileHost> TransferLogin::MakeFiles(QWidget* window) {
  std::shared_ptr<State> state = state_;
  QPointer<QWidget> self(window);
  auto hostKey = [state, self](const Ssh::KnownHosts::Question& q) {
    std::function<std::optional<bool>()> ask = [self, q]() -> std::optional<bool> {
      if (!self) return false;
      return UI::Dialogs::Ask(self, Q(q.Title), Q(q.Message), Q(q.ConfirmText), q.Dangerous);
    };
    // An empty result counts as refusing the host key.
    return UI::UiTimer::AskAndWait<bool>(ask, [state] { return state->closed.load(); }).value_or(false);
  };
  auto files = std::make_shared<FileHost>(Passwords(window), host_, hostKey);
  files->SetPhrases(PhrasePrompt(window));
  return files;
}

void TransferLogin::Connected() { state_->failed = 0; }

// Counts first, then compares: with LoginRetries at 5, the fifth refusal in a row still returns
// true and the sixth returns false.
bool TransferLogin::Refused() { return ++state_->failed <= LoginRetries; }

void TransferLogin::Restart() { state_->failed = 0; }

void TransferLogin::Close() {
  state_->closed = true;
  state_->prompt = nullptr;
}

// Runs on the file host's connecting thread: it uses only what it was given.
std::optional<std::string> TransferLogin::PasswordStep(const std::shared_ptr<State>& state,
                                                       const PasswordSource& passwords,
                                                       const QPointer<QWidget>& window, const Hosts::Host& host) {
  // After a refusal the saved secret is passed over, so the same rejected password isn't offered
  // again.
  if (state->failed.load() > 0) return AskStep(state, window, host);
  const bool hasKey = !Sys::TrimAscii(host.PrivateKey).empty();
  if (host.Password.empty() && !hasKey) return AskStep(state, window, host);
  // With only a key and no source this is an empty string, which is distinct from the nullopt of a
  // cancelled prompt.
  return passwords ? passwords(host) : std::optional<std::string>(host.Password);
}

std::optional<std::string> TransferLogin::AskStep(const std::shared_ptr<State>& state, const QPointer<QWidget>& window,
                                                  const Hosts::Host& host) {
  std::function<std::optional<std::string>()> ask = [window, state, host]() -> std::optional<std::string> {
    // Checked when the question runs, since the window may have closed after it was posted. Close
    // clears state->prompt on this same thread, so it can't change between this check and its use
    // below.
    if (!window || state->closed.load()) return std::nullopt;
    QString title = Q(Lang::TrFormat("{0}의 암호", host.Title()));
    QString label = Q(host.User + " @ " + host.Address);
    if (state->failed.load() > 0) label = Q(Lang::Tr("로그인에 실패했습니다")) + LabelSeparator + label;
    const PromptFn* prompt = state->prompt;
    std::optional<QString> typed = prompt && *prompt ? (*prompt)(title, label)
                                                     : UI::Dialogs::Prompt(window, title, label, {}, Q(Lang::Tr("확인")), true);
    if (!typed) {
      // A cancel ends the run of refusals, so the next log-in starts with the saved secret again.
      state->failed = 0;
      return std::nullopt;
    }
    return typed->toStdString();
  };
  return UI::UiTimer::AskAndWait<std::string>(ask, [state] { return state->closed.load(); });
}

}  // namespace Pylonar::Sftp
