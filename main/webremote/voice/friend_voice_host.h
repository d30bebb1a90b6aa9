// The voice host of play sessions: a hidden page on this PC that holds one WebRTC audio link
// per participant. Each participant's browser offers its link through the session's friend
// channel; the page answers it, plays that participant's voice on this PC's speakers, and sends
// it this PC's microphone (while voice is on here) mixed with the other participants' voices.
//
// Every call may come from any thread; the page itself lives on the UI thread, where the calls
// are posted in order. The page is made on the first offer and disposed by CloseAll; its
// messages go to the handler given to Listen, on the UI thread. Only this page may take the
// microphone, for sound only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/webremote/friends/friend_roster.h"

class QWidget;

namespace Pylonar::Ssh {
class PageHost;
}

namespace Pylonar::Web {

class FriendVoiceHost final : public VoiceHost, public std::enable_shared_from_this<FriendVoiceHost> {
 public:
  using Json = nlohmann::json;

  // The page's own words: what the program asks of it, and what it reports besides the roster's
  // message kinds (reply, local, link).
  static constexpr const char* DoKey = "do";
  static constexpr const char* DoOffer = "offer";
  static constexpr const char* DoClose = "close";
  static constexpr const char* DoVoice = "voice";
  static constexpr const char* DoFigures = "figures";
  static constexpr const char* ReadyKind = "ready";
  static constexpr const char* FiguresKind = "figures";
  static constexpr size_t PageMessageMax = 64 * 1024;

  struct Neighbours {
    // Runs work on the UI thread (unset: the Qt application's thread).
    std::function<void(std::function<void()>)> post;
  };

  static std::shared_ptr<FriendVoiceHost> Make(Neighbours n = {});
  ~FriendVoiceHost() override;
  FriendVoiceHost(const FriendVoiceHost&) = delete;
  FriendVoiceHost& operator=(const FriendVoiceHost&) = delete;

  void Offer(int participant, const std::string& offer) override;
  void Close(int participant) override;
  void CloseAll() override;
  void SetLocalVoice(bool on) override;
  void Listen(std::function<void(const Json&)> handler) override;

  // For tests: the audio bytes each link has received and sent, as the page counts them ({"<participant>":
  // {"in", "out", "energy"}}); `done` runs on the UI thread, with an empty object when there is
  // no page.
  void Figures(std::function<void(const Json&)> done);
  // Whether the page exists now (UI thread).
  bool HasPage() const { return page_ != nullptr; }

 private:
  explicit FriendVoiceHost(Neighbours n);
  void Post(std::function<void(FriendVoiceHost&)> fn);
  // UI thread.
  void EnsurePage();
  void Command(const Json& command);
  void OnPagePost(const std::string& text);
  void DisposePage();

  Neighbours n_;
  std::mutex mu_;
  bool voiceOn_ = false;  // guarded by mu_
  // UI thread only.
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<Ssh::PageHost> page_;
  bool ready_ = false;
  std::vector<Json> waiting_;  // commands made before the page was ready
  std::function<void(const Json&)> handler_;
  std::vector<std::function<void(const Json&)>> figures_;
};

}  // namespace Pylonar::Web
