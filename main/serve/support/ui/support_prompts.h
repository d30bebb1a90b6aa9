// The helped PC's questions while a support room runs: whether a helper who asks may watch
// (and control) the screen and what is shared, and whether a file the helper sends may be
// saved. Injected input cannot answer them: while one is open the take-over guard holds
// remote input back, the accepting buttons take only a local click, and a tip explains this
// when remote input was stopped. Each answers itself after 120 s; file questions come one at
// a time, in the order they were asked.
//
// The support host asks from its own threads; the dialogs live on the UI thread.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "main/serve/support/ui/support_scope.h"

class QVBoxLayout;
class QWidget;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Companion {

class SupportGuard;

class SupportPrompts {
 public:
  static constexpr int64_t AnswerMs = 120000;
  static constexpr int64_t TipTickMs = 400;
  static constexpr const char* ConsentTag = "support consent";
  static constexpr const char* FileTag = "support file";
  static constexpr const char* Cancelled = "cancelled";

  // `window` owns the consent question; `guard` is the take-over guard the questions hold.
  SupportPrompts(QWidget* window, std::shared_ptr<SupportGuard> guard);
  ~SupportPrompts();
  SupportPrompts(const SupportPrompts&) = delete;
  SupportPrompts& operator=(const SupportPrompts&) = delete;

  // The host's two questions (any thread): the answer texts of the room protocol.
  std::future<std::string> AskConsent(const std::string& helper, const std::string& note);
  std::future<std::string> AskFile(const std::string& peer, const std::string& file, int64_t size,
                                   std::function<bool()> cancelled);
  // Closes an open consent question (its answer is then the refusal). UI thread.
  void CloseConsent();
  UI::Modal* Consent() const;
  UI::Modal* FileQuestion() const;

  // Program and script kinds a saved file gets a warning for.
  static bool IsRiskyFile(const std::string& name);
  // Adds the hidden blocked-input tip to `content`; it shows once `guard` stops a remote
  // click or key press. The action shows it at once.
  static std::function<void()> AddTip(QWidget* prompt, QVBoxLayout* content, std::shared_ptr<SupportGuard> guard);

  // Whether the accepting click came from this PC's own hardware (tests give their own).
  std::function<bool(const std::string& tag)> LocalClick;
  // Where the consent's choices of what to share come from (the desktop's, unless a test gives
  // its own); UI thread, before the question.
  void SetScopeSources(SupportScope::Sources sources);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace Pylonar::Companion
