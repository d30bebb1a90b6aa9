// The friends of one browser session: the participants besides the session's own browser
// (participant 0, the primary viewer), numbered 1, 2, 3 ... in order of joining and never
// reused. A session holds at most three viewers: the primary viewer and two friends, or three
// friends once the primary viewer has left.
//
// The roster decides what the participants' messages may do: game keys only from the allowed
// set, only while the shared window is in front and present, and every press is remembered so
// that only held keys are ever released; friend pointer buttons only while the owner allows
// pointer play; key requests to the owner at most every 2 s and once a minute per key; voice
// among the participants (toggles 250 ms apart, offers 2500 ms apart). Accepted input becomes
// messages of the session's input queue; nothing here injects but the release of friend buttons.
//
// The friend list is replaced as a whole under its lock and read without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/text/key_gate.h"
#include "main/webremote/video/video_rules.h"
#include "main/webremote/wire_names.h"
#include "platform/clock.h"

namespace Pylonar::Web {

// One friend of the session as the roster sees it (a browser friend, a test's stand-in).
class RosterFriend {
 public:
  virtual ~RosterFriend() = default;
  virtual bool Send(const nlohmann::json& message) = 0;
  // Ends the friend once; the friend then tells the roster (Roster::Remove).
  virtual void End(const std::string& reason, bool notify) = 0;
  // The codec words the friend's browser decodes, as it told them (empty before).
  virtual std::vector<std::string> Codecs() { return {}; }
};

// The voice host: the hidden page on this PC that holds one audio link per participant.
class VoiceHost {
 public:
  virtual ~VoiceHost() = default;
  virtual void Offer(int participant, const std::string& offer) = 0;
  virtual void Close(int participant) = 0;
  virtual void CloseAll() = 0;
  virtual void SetLocalVoice(bool on) = 0;
  // Where the page's messages go (the session's roster); unset by CloseAll.
  virtual void Listen(std::function<void(const nlohmann::json&)> handler) = 0;
};

// Voice state shared by the program (the play-together window reads it).
struct VoiceStatus {
  std::optional<std::string> state;  // the last notable link state
  bool on = false;                   // voice is on at this PC
  bool anyConnected = false;
  bool operator==(const VoiceStatus&) const = default;
};

class VoiceBoard {
 public:
  std::set<int> Wanted() const;
  bool IsWanted(int participant) const;
  VoiceStatus Status() const;
  // Raised after every change, on the changing thread.
  std::function<void()> changed;

 private:
  friend class FriendRoster;
  friend class FriendHosting;
  mutable std::mutex wantedMu_, connectedMu_, statusMu_;
  std::set<int> wanted_, connected_;
  std::map<int, int64_t> toggles_;  // guarded by wantedMu_
  VoiceStatus status_;
  void Changed() {
    if (changed) changed();
  }
};

class FriendRoster {
 public:
  using Json = nlohmann::json;

  static constexpr int MaxViewers = 3;
  static constexpr int64_t ReportFreshMs = 6000;
  static constexpr int64_t WorstLossMs = 4999;
  static constexpr int64_t ToggleGapMs = 250;
  static constexpr int64_t OfferGapMs = 2500;
  static constexpr size_t OfferMax = 19'999;
  static constexpr size_t EchoedKeyMax = 24;
  static constexpr int64_t PrimaryCloseMs = 300;

  // Message words.
  static constexpr const char* TypeKey = "type";
  static constexpr const char* KeyType = WireNames::Key;
  static constexpr const char* KeyAskType = "key-ask";
  static constexpr const char* KeyRefusedType = WireNames::KeyRefused;
  static constexpr const char* PointerType = WireNames::Pointer;
  static constexpr const char* PointerMoveType = "pointer-move";
  static constexpr const char* PermissionType = "pointer-permission";
  static constexpr const char* PingType = WireNames::Ping;
  static constexpr const char* VoiceType = WireNames::Voice;
  static constexpr const char* ReleaseAllType = WireNames::ReleaseAll;
  static constexpr const char* ReadyType = "ready";
  static constexpr const char* WindowType = "window";
  static constexpr const char* ByeType = WireNames::Bye;
  static constexpr const char* FriendEventType = "friend-event";
  // Reasons.
  static constexpr const char* Removed = "removed";
  static constexpr const char* AllLeft = "all-left";
  static constexpr const char* SessionEnded = "session-ended";
  static constexpr const char* LinkLost = "link-lost";
  static constexpr const char* PcSignedOut = "pc-signed-out";
  static constexpr const char* PcRemoved = "pc-removed";
  static constexpr const char* PcTaken = "pc-taken";
  // What the friends hear when their session ended with the hang-up reason `sessionReason`:
  // another browser took this PC, this PC signed out or was removed from its account, or
  // plainly that the session ended.
  static const char* FriendsReason(const std::string& sessionReason);
  // Voice host message kinds and link states.
  static constexpr const char* VoiceReply = "reply";
  static constexpr const char* VoiceLocal = "local";
  static constexpr const char* VoiceClosed = "closed";
  static constexpr const char* VoiceLink = "link";
  static constexpr const char* Connected = "connected";
  static constexpr const char* FailedState = "failed";
  static constexpr const char* DisconnectedState = "disconnected";
  static constexpr const char* ClosedState = "closed";

  // What the roster uses of its session and of the program; every member may stay unset.
  struct Host {
    std::function<bool(const Json&)> queueInput;     // offer to the input queue (never blocks)
    std::function<void(const Json&)> sendPrimary;     // through the send queue
    std::function<void(const Json&)> sendPrimaryNow;  // at once, bypassing the queue
    std::function<void()> closePrimary;               // dispose of the primary viewer's peer
    std::function<void()> primaryGone;                // the session goes on without its browser
    std::function<void(const std::string& reason, bool notify)> hangup;
    std::function<bool()> ended;
    std::function<void()> restartStream;  // back to single-viewer settings
    std::function<void()> keyFrame;       // when a capture runs
    std::function<void(const Json&)> uiEvent;
    std::function<void()> refreshPanel;
    std::function<void(const std::string& name, const std::string& key)> askOwner;  // posted to the UI
    std::function<void(const std::string& button)> releaseButton;  // local button-up
    std::function<void()> stopPads;
    // Allowed keys, their message and the pointer-play switch.
    std::function<bool(const std::string&)> isAllowed;
    std::function<Json()> allowedKeysMessage;
    std::function<bool()> pointerPlay;
    // Friends may give input now (game mode, not the secure desktop).
    std::function<bool()> friendsMayPlay;
    // The shared window guards (true when there is none).
    std::function<bool()> foreground;
    std::function<bool()> hasSharedWindow;
    std::function<bool(const std::string&)> knownKey;
    std::string primaryName;
  };

  // What a player's page last said of its link: pictures a second, the round trip (-1: not
  // known yet) and the share of frames lost (-1: the page does not count them).
  struct Report {
    int rate = 0;
    int delayMs = -1;
    double percent = -1;
    int64_t at = 0;
    bool present = false;
  };
  struct Row {
    int number = 0;
    std::string name;
    std::optional<Report> status;  // fresh reports only
    bool voiceOn = false;
  };

  FriendRoster(Host host, std::shared_ptr<VoiceBoard> voice, std::shared_ptr<VoiceHost> voiceHost);
  ~FriendRoster();
  FriendRoster(const FriendRoster&) = delete;
  FriendRoster& operator=(const FriendRoster&) = delete;

  // Admits a friend: `make` gets the new number and builds the friend. False, with nothing
  // made, when the session has ended or holds three viewers.
  bool Add(const std::string& name, const std::function<std::shared_ptr<RosterFriend>(int number)>& make);
  // The opening messages to a new friend.
  void Welcome(int number);
  // The friend has ended: it leaves the list, its keys, buttons and voice are let go.
  void Remove(int number, const std::string& reason);

  void Broadcast(const Json& message);
  void SendTo(int participant, const Json& message);
  // A friend's control message; false when the roster did not take it.
  bool HandleFriendMessage(int number, const Json& message);
  // A friend's loss report on its own frames: whether it may cut the one encode's rate. While
  // the session's own browser is there, every friend's may (as that browser's own reports do);
  // once it has gone the session follows the worst friend: a friend's report does not cut when
  // another friend's loss ratio of the last 4 999 ms was greater.
  bool LossSetsRate(int number, const Video::LossReport& report);
  // The primary viewer's game key and voice messages.
  void PrimaryKey(const Json& message) { GameKey(0, message); }
  void PrimaryReport(const Json& message);
  std::optional<Report> PrimaryReportSnapshot();

  void Kick(int number);
  void PrimaryLeave();
  void MarkPrimaryGone(const std::string& reason);
  bool PrimaryGone() const;
  void EndFriends(const std::string& reason);
  bool HasFriends() const;
  // Each friend's codec words (Friend::Codecs), in the list's order.
  std::vector<std::vector<std::string>> FriendCodecs() const;
  std::vector<Row> Rows(bool withPrimary);
  int FriendCount() const;

  // Owner's side.
  void AnswerKeyRequest(const std::string& key, bool allowed);
  void AllowedKeysChanged();
  void PointerPermissionChanged();
  void ReleaseAllKeys();
  void ReleaseFriendButtons(std::optional<int> owner);
  Json PointerPermissionMessage();

  // Voice.
  void HandleVoice(const Json& message, int participant);
  void SetLocalVoice(bool on);
  void OnVoiceHostMessage(const Json& message);
  void StopVoice(int participant);
  void StopAllVoice();
  // The handler the roster gives the voice host with each offer, for the page's messages (its
  // owner's way to reach OnVoiceHostMessage without keeping the roster alive).
  void SetVoiceListener(std::function<void(const Json&)> listener);

  // The shared window went away or came back (the session's window target tells): away lets
  // go of every held key and button and holds the players' input until it is back.
  void SharedWindowAway(bool away);
  bool WindowAway() const { return windowAway_.load(); }
  void SetWindowAway(bool away) { windowAway_ = away; }

  // Held state, for tests.
  std::set<std::string> HeldKeys(int participant);
  std::set<std::pair<std::string, int>> HeldButtons();

 private:
  struct Entry {
    int number = 0;
    std::string name;
    std::shared_ptr<RosterFriend> peer;
    std::shared_ptr<std::mutex> keysMu = std::make_shared<std::mutex>();
    std::shared_ptr<std::set<std::string>> keys = std::make_shared<std::set<std::string>>();
    std::shared_ptr<std::mutex> reportMu = std::make_shared<std::mutex>();
    std::shared_ptr<Report> report = std::make_shared<Report>();
    std::shared_ptr<std::pair<float, int64_t>> loss = std::make_shared<std::pair<float, int64_t>>(0.f, -(int64_t{1} << 40));
  };
  using List = std::shared_ptr<const std::vector<Entry>>;

  List Friends() const;
  std::optional<Entry> Find(int number) const;
  bool Ended() const { return host_.ended && host_.ended(); }
  void Queue(const Json& m) {
    if (host_.queueInput) host_.queueInput(m);
  }
  void GameKey(int participant, const Json& m);
  void KeyRequest(const Entry& f, const Json& m);
  void ForwardPointer(const Json& m, int number);
  void LinkReport(const Entry& f, const Json& m);
  static double Percent(const Json& m);
  void PrimaryLeftDone(const std::string& reason);
  void AskOthersToConnect(int participant);
  void UiEvent(const Json& m) {
    if (host_.uiEvent) host_.uiEvent(m);
  }
  void Refresh() {
    if (host_.refreshPanel) host_.refreshPanel();
  }

  Host host_;
  std::shared_ptr<VoiceBoard> voice_;
  std::shared_ptr<VoiceHost> voiceHost_;
  mutable std::mutex friendMu_;
  List friends_;
  int counter_ = 0;
  bool primaryGone_ = false;
  std::mutex primaryKeysMu_;
  std::set<std::string> primaryKeys_;
  std::mutex primaryReportMu_;
  Report primaryReport_;
  std::mutex buttonsMu_;
  std::set<std::pair<std::string, int>> buttons_;
  Text::KeyAskGate gate_;
  std::mutex pendingMu_;
  std::set<int> pendingVoice_;
  std::mutex offersMu_;
  std::map<int, int64_t> offers_;  // guarded by offersMu_
  std::function<void(const Json&)> voiceListener_;  // guarded by offersMu_
  std::atomic<bool> windowAway_{false};
  std::mutex timerMu_;
  std::unique_ptr<Sys::Timer> closeTimer_;
};

}  // namespace Pylonar::Web
