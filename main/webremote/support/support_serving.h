// The support room's serving session: the helper's opened channel becomes a web remote session
// in support mode, which carries the chat with the helper, the files both ways and the
// floating bar of this PC. `ServeSupportSessions` gives a room's neighbours their serving;
// what the person sees comes in as `SupportSessionUi` from the program.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

#include "main/webremote/support/support_files.h"
#include "main/serve/support/support_peer.h"

namespace Pylonar::Web {
class WebRemote;
}

namespace Pylonar::Companion {

// What a started support session hands to the windows (UI thread).
struct SupportSessionStart {
  std::string name;       // the helper's name, cleaned
  bool viewOnly = false;  // the room's watch-only flag
  bool filesOff = false;  // the room exchanges no files
  std::function<void()> hangUp;
  // Queues a chat message to the helper; false once the session ended.
  std::function<bool(const nlohmann::json&)> sendChat;
  // Whether the helper takes chat (its hello said so).
  std::function<bool()> canChat;
  // Sends files to the helper (empty when files are off).
  std::function<void(std::vector<std::string>)> sendFiles;
  // The clipboard shared with the helper (off at the start).
  std::function<void(bool)> clipboardSync;
  // Whether the helper may control this PC at the start, and the person's switch of it: off
  // takes control back at once, on gives it again (only while the input guard works).
  bool control = false;
  std::function<void(bool)> allowControl;
  // Whether the helper may draw its pointer dots and marks on this screen (on at the start),
  // and the person's switch of it: off clears what is drawn.
  bool marks = true;
  std::function<void(bool)> allowMarks;
};

// Every member runs on the UI thread and may be empty.
struct SupportSessionUi {
  std::function<void(const SupportSessionStart&)> started;
  std::function<void()> ended;
  // The helper asks to chat.
  std::function<void()> chatRequested;
  // Whether the helper has control now: after the person's yes to the helper's ask, and after
  // the person's switch (which the guard may have refused).
  std::function<void(bool)> control;
  // Transfer lines, the bar's status and the helper's chat texts.
  SupportFiles::Ui files;
};

// The chat words of the support channel.
inline constexpr const char* ChatAskKind = "chatask";
inline constexpr const char* ChatAcceptedKind = "chatok";
inline constexpr const char* ChatDeclinedKind = "chatno";
inline constexpr const char* HelloKind = "hello";
// The helper's hello member that says it takes chat (a level, 1 and up).
inline constexpr const char* ChatLevelKey = "chat";
// This PC's hello to the helper: its name, whether the room lets the helper act (files, and
// input once a desk serves it), the channel version and the chat level.
inline constexpr const char* NameKey = "name";
inline constexpr const char* InteractiveKey = "interactive";
inline constexpr const char* VersionKey = "version";
inline constexpr int ChannelVersion = 2;
inline constexpr int ChatLevel = 2;
// The helper's control: its question and this PC's answers, the input pause while the take-over
// guard holds (the hello carries it under the pause word), and the letting go of what it holds.
inline constexpr const char* AskKind = "ask";
inline constexpr const char* AskYesKind = "askyes";
inline constexpr const char* AskNoKind = "askno";
inline constexpr const char* InputPauseKind = "pause";
inline constexpr const char* FlagKey = "flag";
inline constexpr const char* ReleaseAllKind = "releaseall";

// The helper's marks on this PC's screen: the hello's member and the message that says whether
// the person lets it draw (under the flag key).
inline constexpr const char* MarksKind = "drawok";
inline constexpr const char* ClearMarksKind = "inkclear";

// The helper's control of this PC in one serving session: given by the room's decision, asked
// for by the helper and granted by the person, switched by the person. It is never on while
// the guard's hooks do not work, the helper's input acts only while it is on and no question
// of this PC holds the guard, and what the helper holds is let go the moment control goes
// off or the guard takes a hold. Thread-safe.
class SupportControl {
 public:
  // `releaseHeld` lets go of every key and button the helper holds.
  SupportControl(std::shared_ptr<SupportGuard> guard, bool given, std::function<void()> releaseHeld);
  ~SupportControl();
  SupportControl(const SupportControl&) = delete;
  SupportControl& operator=(const SupportControl&) = delete;

  bool On() const { return on_.load(); }
  bool InputOpen() const;
  // Turns control on or off (`by` names who, for the log); on only while the guard's hooks
  // work. True when it changed.
  bool Set(bool on, const std::string& by);

 private:
  const std::shared_ptr<SupportGuard> guard_;
  const std::function<void()> release_;
  std::atomic<bool> on_{false};
  boost::signals2::scoped_connection held_;
};

// This PC's hello to the helper: its name, whether the helper controls it now, the input pause,
// whether it may draw on the screen, the channel version and the chat level.
nlohmann::json HostHello(bool control, bool paused, bool marks);

// Sets the serving and the teardown of `n` to sessions of `web` in support mode that show
// themselves through `ui`: the helper's input pauses while the room's guard (`n.guard`) holds,
// and control is given only while its hooks work (never without a guard).
void ServeSupportSessions(SupportServing::Neighbours& n, std::shared_ptr<Web::WebRemote> web, SupportSessionUi ui);

// The support session's handling of one helper message (the parts that are not the
// session's own): true when it was taken. `extras` gives the session's extras (may be null).
struct SupportMessageSide {
  std::shared_ptr<SupportFiles> files;
  std::function<std::shared_ptr<Web::WebExtras>()> extras;
  std::function<void()> chatRequested;
  std::function<void(bool)> chatLevel;  // the hello's chat flag
  // Answers the helper's hello with this PC's.
  std::function<void()> helloBack;
  // The helper asks for control.
  std::function<void()> controlAsked;
};
bool TakeSupportMessage(const SupportMessageSide& side, const nlohmann::json& message);
// Whether a helper message of `kind` is the support side's (the hello is the session's too).
bool SupportTakes(const std::string& kind);

}  // namespace Pylonar::Companion
