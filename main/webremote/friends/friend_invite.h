// One invite that lets a friend without an account join from a browser. The PC creates the
// invite at the cloud service with the account's token, shows its join code, long-polls it for
// a friend's WebRTC offer, asks its owner whether to let the friend in (120 s, silence
// declines), answers the offer and hands the connected peer and channel to its owner. Every
// change reaches the owner as a JSON message through `report`.
//
// The invite runs on a worker thread of its own; its waits use the process clock, so a test's
// fake clock drives them. Stop may come from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/hub/clock_wait.h"
#include "main/link/rtc_peer.h"
#include "main/webremote/wire_names.h"

namespace Pylonar::Web {

// The invite's calls to the cloud service.
class InviteCloud {
 public:
  using Json = nlohmann::json;
  struct Reply {
    std::optional<Json> json;  // the answer's body when it is a JSON object
    int status = 0;
  };
  virtual ~InviteCloud() = default;
  // One exchange. `withAccount`: the account's bearer; otherwise the invite's code goes in
  // the code header. `cancelled` is polled while the call runs. Throws on a transport failure.
  virtual Reply Call(const std::string& method, const std::string& path, const Json* body, bool withAccount,
                     const std::string& code, const std::function<bool()>& cancelled) = 0;
  virtual std::string DeviceName() = 0;
};

class FriendInvite : public std::enable_shared_from_this<FriendInvite> {
 public:
  using Json = nlohmann::json;
  using OnFriend = std::function<void(std::shared_ptr<Link::RtcPeer>, Link::RtcPeer::PipePtr, std::string name)>;
  using MakePeer = std::function<std::shared_ptr<Link::RtcPeer>()>;

  // Cloud paths below the API base; an invite's own calls are Prefix + id + suffix.
  static constexpr const char* CreatePath = "/friends/invites";
  static constexpr const char* Prefix = "/friends/invites/";
  static constexpr const char* PollSuffix = "/poll";
  static constexpr const char* DecideSuffix = "/decide";
  static constexpr const char* AnswerSuffix = "/answer";
  static constexpr const char* EndSuffix = "/end";
  static constexpr const char* CodeHeader = "X-Pylonar-Invite";

  // Members of the cloud's answers and of the bodies.
  static constexpr const char* IdKey = "id";
  static constexpr const char* CodeKey = "code";
  static constexpr const char* JoinCodeKey = "join";
  static constexpr const char* LifetimeKey = "lifetime";
  static constexpr const char* ClosedKey = "closed";
  static constexpr const char* OfferKey = "offer";
  static constexpr const char* SenderKey = "sender";
  static constexpr const char* NameKey = "name";
  static constexpr const char* DecisionKey = "decision";
  static constexpr const char* AnswerKey = "answer";
  static constexpr const char* ReasonKey = "reason";
  static constexpr const char* DeviceKey = "device";
  static constexpr const char* ErrorKey = "error";
  static constexpr const char* Accept = "accept";
  static constexpr const char* Decline = "decline";

  // The messages to the owner: {type, state, ...}.
  static constexpr const char* TypeKey = "type";
  static constexpr const char* StateKey = "state";
  static constexpr const char* InviteType = WireNames::Invite;
  static constexpr const char* FriendType = WireNames::Friend;
  static constexpr const char* Ready = "ready";
  static constexpr const char* Failed = "failed";
  static constexpr const char* Asking = "asking";
  static constexpr const char* Connecting = "connecting";
  static constexpr const char* Joined = "joined";
  static constexpr const char* EndedState = "ended";
  // Errors of a failed invite, reasons of an ended friend and of the end call.
  static constexpr const char* Forbidden = "forbidden";
  static constexpr const char* TooMany = "too-many";
  static constexpr const char* FailedError = "failed";
  static constexpr const char* Expired = "expired";
  static constexpr const char* Declined = "declined";
  static constexpr const char* JoinFailed = "join-failed";
  static constexpr const char* Busy = "busy";
  static constexpr const char* JoinedReason = "joined";

  static constexpr int64_t DefaultLifetimeS = 600;
  static constexpr int64_t ExpiryGraceMs = 5000;
  static constexpr int MaxFailedPolls = 10;
  static constexpr int64_t RetryMs = 2000;
  static constexpr int64_t PollFloorMs = 500;
  static constexpr int64_t DecideMs = 120'000;
  static constexpr int64_t PipeWaitMs = 30'000;
  // How often the friend's own channel is looked for once its video channel opened first.
  static constexpr int64_t ChannelLookMs = 20;
  static constexpr int64_t EndLimitMs = 5000;
  // A friend's name as the join page lets it be typed (its field holds 40 characters): kept
  // whole everywhere it is told.
  static constexpr size_t NameMax = 40;
  // Where a friend joins: the friend's page of the service this PC is signed in to, with the
  // join code. A person may set another page (`JoinPageSetting`), which the code then follows.
  static constexpr const char* JoinPageSetting = "webFriendJoinPage";
  static constexpr const char* JoinPagePath = "/join?code=";
  static std::string JoinLink(const std::string& joinCode);

  FriendInvite(std::shared_ptr<InviteCloud> cloud, std::function<void(const Json&)> report,
               std::function<bool()> canAccept, OnFriend onFriend, MakePeer makePeer = {});
  ~FriendInvite();
  FriendInvite(const FriendInvite&) = delete;
  FriendInvite& operator=(const FriendInvite&) = delete;

  // Creates the invite at the cloud and polls it, on the invite's own thread.
  void Make();
  // The owner's answer to the friend now asking; nothing when there is none or it was given.
  void Decide(bool accept);
  // Ends the invite: every later step does nothing, a friend asking is declined and, unless a
  // friend was handed over, the invite is ended at the cloud with `reason`.
  void Stop(const std::string& reason);
  // Waits for the invite's thread and the end call of Stop; false when either still runs after
  // `ms` of real time.
  bool Wait(int64_t ms);

  bool Stopped() const { return stop_.Requested(); }
  std::string Id() const;

 private:
  void Run();
  void Poll();
  void Offered(const std::string& offer, std::string name);
  void End(const std::string& reason);
  InviteCloud::Reply Call(const std::string& method, const std::string& path, const Json* body, bool withAccount);
  void Report(const Json& message);
  std::string Path(const char* suffix) const;

  std::shared_ptr<InviteCloud> cloud_;
  std::function<void(const Json&)> report_;
  std::function<bool()> canAccept_;
  OnFriend onFriend_;
  MakePeer makePeer_;
  Cloud::StopFlag stop_;
  mutable std::mutex mu_;
  std::string id_, code_;
  std::optional<Cloud::Gate<bool>> decision_;
  int64_t expiry_ = 0;
  std::atomic<bool> handedOver_{false};
  std::atomic<bool> started_{false};
  std::promise<void> done_;
  std::shared_future<void> finished_;
  std::shared_future<void> endDone_;
};

}  // namespace Pylonar::Web
