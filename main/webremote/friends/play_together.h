// What the play-together window uses of the web remote: the invite of the next friend, the
// participants of the running play session, the keys friends may press, the friends' pointer
// switch and voice. Status messages reach the window through the callback it hands in (on
// the web remote's threads; the window posts them to its own thread).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/webremote/friends/friend_roster.h"

namespace Pylonar::Web {

class PlayTogether {
 public:
  using Json = nlohmann::json;
  using Status = std::function<void(const Json&)>;
  // Why a play session cannot start now.
  static constexpr const char* SwitchedOff = "switched-off";
  static constexpr const char* SignedOut = "signed-out";
  static constexpr const char* OtherSession = "other-session";
  // The account's own browser session runs, but not in game mode on a direct link, where
  // friends play along in it.
  static constexpr const char* GameModeOff = "game-mode-off";
  // A friend message about a running play session carries this flag.
  static constexpr const char* RunningKey = "running";

  virtual ~PlayTogether() = default;
  virtual bool Enabled() = 0;  // the web remote is switched on
  virtual std::optional<std::string> BlockReason() = 0;
  virtual void StartInvite(int screen, uint64_t window, Status status) = 0;
  virtual void NewInvite(Status status) = 0;
  virtual void Decide(bool accept) = 0;
  virtual void CancelInvite() = 0;
  virtual void EndSession() = 0;
  virtual void SetStatusCallback(Status status) = 0;
  virtual bool CanInvite() = 0;
  virtual std::vector<FriendRoster::Row> Rows() = 0;
  virtual void RemoveParticipant(int number) = 0;
  virtual std::set<std::string> AllowedKeys() = 0;
  virtual void SetAllowedKeys(const std::set<std::string>& keys) = 0;
  virtual void AnswerKey(const std::string& key, bool allow) = 0;
  virtual bool FriendsMayPoint() = 0;
  virtual void SetFriendsMayPoint(bool on) = 0;
  virtual VoiceStatus Voice() = 0;
  virtual void SetVoice(bool on) = 0;
  // The session's current send rate (kbit/s) for the participant rows.
  virtual int SessionRate() = 0;
  // Raised on the UI thread when the voice state changes.
  boost::signals2::signal<void()> VoiceChanged;
  // Raised on the UI thread when a friend asks for a key (name, key).
  boost::signals2::signal<void(const std::string&, const std::string&)> KeyAsked;
};

}  // namespace Pylonar::Web
