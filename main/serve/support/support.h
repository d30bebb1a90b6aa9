// The helped PC's side of a remote support session: it makes a room and shows its code, or
// joins the room of a helper by the helper's 9-digit code, talks to the room service over
// HTTPS (RoomClient, support_room_client.h), asks the local user whether to let the helper in
// and how far, answers the helper's WebRTC offer and hands the opened data channel to the web
// remote session in support mode.
// It sends and reads no channel message itself.
//
// One object belongs to one support window, which sets the two questions and subscribes to
// Changed. Public operations come from the window's thread; the poll loop, the offers and
// the serving run on threads of their own, and Changed is raised on whichever thread changed
// the phase. Stale work is dropped by comparison: the offer serial, the generation of the
// serving session and the identity of the current peer.
//
// The static text helpers clean every display text that comes from another party.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/serve/support/support_peer.h"
#include "platform/cancel.h"

namespace Pylonar::Companion {

class Support : public std::enable_shared_from_this<Support> {
 public:
  enum class Phase : int32_t { Idle = 0, Making = 1, Waiting = 2, Joining = 3, Asking = 4, Connecting = 5, Connected = 6, Ended = 7 };
  static const char* PhaseName(Phase phase);

  static constexpr int64_t DefaultLifetimeS = 600;
  static constexpr int MaxFailures = 20;
  static constexpr int64_t FailureWaitMs = 2000;
  static constexpr int64_t MaxBackOffMs = 30000;
  static constexpr int64_t PipeWaitMs = 40000;
  static constexpr int64_t ConnectLimitMs = 45000;
  static constexpr int64_t TeardownWaitMs = 3000;
  static constexpr int HelperNameMax = 40;
  static constexpr int LabelMax = 100;
  // The variable that names this PC to the helper in place of the host name.
  static constexpr const char* HostNameVariable = "PYLONAR_SUPPORT_NAME";

  using AskAcceptFn = std::function<std::future<std::string>(const std::string& name, const std::string& label)>;
  using AskFileFn = std::function<std::future<std::string>(const std::string& name, const std::string& file, int64_t size,
                                                           std::function<bool()> cancelled)>;
  // Whether the helper of a view-only session may take control.
  using AskControlFn = std::function<std::future<bool>(const std::string& name, std::function<bool()> cancelled)>;

  using Neighbours = SupportServing::Neighbours;
  static std::shared_ptr<Support> Create(Neighbours n);
  ~Support();
  Support(const Support&) = delete;
  Support& operator=(const Support&) = delete;

  std::future<void> Make();
  std::future<void> Join(const std::string& code);
  void Cancel(const std::string& message);
  std::future<void> Close();
  void End(const std::string& message, bool notify, const std::string& reason);

  // Set by the window before Make or Join.
  void SetAskAccept(AskAcceptFn fn);
  void SetAskFile(AskFileFn fn);
  void SetAskControl(AskControlFn fn);

  Phase GetPhase() const;
  std::string Status() const;
  std::string Code() const;
  std::string HelperName() const;
  std::string HelperLabel() const;
  std::string Scope() const;
  std::string Decision() const;
  bool ViewOnly() const;
  uint32_t Serial() const;
  uint32_t Generation() const;
  int64_t Deadline() const;
  // The end (tick ms) of the hold the program's request guard put on the room calls, 0 when
  // there was none: until then a new room is not made, since its polls would be refused.
  int64_t HeldUntil() const;

  boost::signals2::signal<void()> Changed;

  static std::string CleanText(const std::string& text, int maximum);
  static std::string CleanLabel(const std::string& text);
  static std::string Mask(const std::string& code);

  static std::string HostName();
  static int64_t PollDelay(int failures, bool connected);
 private:
  explicit Support(Neighbours n) : n_(std::move(n)) {}
  void RunMake();
  void RunJoin(const std::string& digits);
  void Poll(Sys::CancelSource cancel);
  // A made room whose waiting time is over without a helper.
  bool WaitedOut() const;
  // The status of a made room that waits for its helper: false (and nothing changed) in any
  // other phase.
  bool ShowWaiting(const std::string& text);
  // Ends the session when the room ended because the helper's PC or account was removed
  // (passing the reason on to the helper); false for any other reason.
  bool EndedByHelpersAccount(const std::string& reason);
  // A helper's offer of room serial `serial`, in its steps: the person's decision (once per
  // room), the helper's relay, the answer; then the serving waits for the channel.
  void OnOffer(std::string offer, uint32_t serial, Sys::CancelSource cancel);
  // Asks the person whether the helper may come in and sends the decision to the room: false
  // when the offer goes no further (cancelled, refused, the room gone).
  bool Decide(const std::string& id, const std::string& token, const Sys::CancelSource& cancel);
  // The helper's relay for an offer: its ICE servers (none: direct paths only) and the end of
  // their lifetime (tick ms, 0: none).
  struct Relay {
    std::optional<std::vector<std::string>> ice;
    int64_t expiry = 0;
  };
  Relay TakeRelay(const std::string& id, const std::string& token, const Sys::CancelSource& cancel);
  // A new peer for the offer in place of the last one, its answer sent to the room: the peer,
  // or none when the offer goes no further (cancelled, the room gone).
  std::shared_ptr<SupportPeer> AnswerOffer(const std::string& offer, const Relay& relay, const std::string& id,
                                           const std::string& token, const Sys::CancelSource& cancel);
  void Serve(std::shared_ptr<SupportPeer> peer, uint32_t serial, Sys::CancelSource cancel, int64_t relayExpiry);
  void EndRoom(const std::string& id, const std::string& token, const std::string& reason);
  void SetPhase(Phase phase, const std::string& text);
  void OnSessionEnded(const std::string& reason, bool notify);
  void EndFailure(const std::exception& error);
  // Keeps the end of the request guard's hold when `error` is its refusal; true then.
  bool NoteHeld(const std::exception& error);
  // What leaving a room takes from the object: the serving session's stop, the peer, the room.
  struct Left {
    SupportServing::Stop stop;
    std::shared_ptr<SupportPeer> peer;
    std::string id, token;
    bool served = false;
  };
  // Cancels the room and clears what belongs to it (under the lock).
  Left TakeRoomLocked();
  // Leaves the current room; returns the room's (id, token) when one existed.
  std::optional<std::pair<std::string, std::string>> LeaveRoom();
  void ReadPeer(const nlohmann::json& reply, bool announce);
  // The serving session's control request of session `session` (see SupportServing).
  bool GrantControl(uint32_t generation, uint32_t session, const std::function<bool()>& cancelled);
  std::optional<nlohmann::json> RelayServers(const Sys::CancelSource& cancel, const std::string& id,
                                             const std::string& token);

  const Neighbours n_;
  mutable std::mutex m_;
  std::string code_, helperName_, helperLabel_, status_, roomId_, roomToken_, decision_, lastOffer_;
  // The room's last peer object (compact JSON) and the one the local user's decision was for.
  std::string peerSeen_, consentedPeer_;
  std::string scope_ = "";
  std::optional<Sys::CancelSource> cancel_;
  std::shared_ptr<SupportPeer> peer_;
  SupportServing::Stop stop_;
  int64_t deadline_ = 0, heldUntil_ = 0;
  Phase phase_ = Phase::Idle;
  uint32_t serial_ = 0;
  uint32_t generation_ = 0;
  uint32_t sessions_ = 0;  // serving sessions started in this object
  bool viewOnly_ = false;
  bool served_ = false;
  AskAcceptFn askAccept_;
  AskFileFn askFile_;
  AskControlFn askControl_;
  bool controlAsking_ = false;  // one control question at a time
  std::mutex offerGate_;
};

}  // namespace Pylonar::Companion
