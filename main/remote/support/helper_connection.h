// The helper's connection set-up: the room service's calls (make a room and wait for the other
// side, join one by its code, open a screen a device of the account shares), the WebRTC peer
// and its one attempt (its direct candidates and, beside them, the relays the service hands out), the
// share's offer and answer through the account's notes, and the calls that end a room or a
// share. The helper owns it and hands it itself (its phase, state, start and end of the
// connected session), what it uses of the account and WebRTC, and its threads.
//
// The room calls run on threads of their own, each under a cancellation that the session's end
// cancels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/remote/support/helper_peer.h"
#include "main/serve/support/room_reply.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_room_client.h"

namespace Pylonar::Network {
struct HttpRequest;
}

namespace Pylonar::Companion {

class SupportHelper;
class HelperThreads;

// What the helper uses of the cloud account and of WebRTC; made by the program, by a test for
// itself. An empty member: the account is signed out, or no peers can be made.
struct HelperNeighbours {
  // Adds the account's bearer token to a request; throws when signed out.
  std::function<void(Network::HttpRequest&)> authorize;
  // Whether the account is signed in now (unset: as `authorize` is set), and the way to sign
  // in that a signed-out helper is offered (unset: none).
  std::function<bool()> signedIn;
  std::function<void()> signIn;
  std::function<std::string()> deviceId;
  // The name the other side's person reads when asked to let the helper in: the account's.
  std::function<std::string()> name;
  // The account's small notes (share views).
  std::function<void(const std::string& key, const nlohmann::json& note)> putNote;
  std::function<std::optional<nlohmann::json>(const std::string& key, const std::string& field, int64_t waitMs)> getNote;
  std::function<void(const std::string& key)> deleteNote;
  HelperPeerMaker newPeer;
};

class HelperConnection {
 public:
  using Json = nlohmann::json;
  // The room service's clients are the host side's (RoomClient).
  static constexpr int64_t HttpTimeoutMs = RoomClient::HttpTimeoutMs;
  static constexpr int64_t EndTimeoutMs = RoomClient::EndTimeoutMs;
  static constexpr int64_t DefaultLifetimeS = 600;
  static constexpr int64_t ExpiryGraceMs = 5000;
  static constexpr int MaxFailures = 20;
  static constexpr int64_t BackOffMs = 1500;
  static constexpr int64_t MaxBackOffMs = 15000;
  static constexpr int64_t ExceptionWaitMs = 2000;
  static constexpr int64_t AnswerWaitMs = 120000;
  static constexpr int64_t DirectPipeMs = 15000;
  static constexpr int64_t RelayPipeMs = 20000;
  static constexpr int64_t ShareAnswerMs = 60000;
  static constexpr int64_t NoteWaitMs = 25000;
  static constexpr int64_t NoteRetryMs = 800;
  static constexpr const char* ShareKind = "support-share";
  static constexpr const char* ShareBusyMarker = "share-busy";
  static constexpr const char* ShareFailureCode = "failed";

  enum class Result { Connected, Stopped, Failed };

  // What ends a room or a share with the service.
  struct Ends {
    std::string RoomId, RoomToken, ShareSession;
  };

  HelperConnection(SupportHelper& helper, HelperNeighbours n, HelperThreads& threads)
      : helper_(helper), n_(std::move(n)), threads_(threads) {}
  // The account's sign-in as the helper's set-up needs it: a room or a join goes to the
  // service only while signed in. Any thread.
  bool SignedIn() const { return n_.signedIn ? n_.signedIn() : static_cast<bool>(n_.authorize); }
  bool CanSignIn() const { return static_cast<bool>(n_.signIn); }
  void SignIn() const {
    if (n_.signIn) n_.signIn();
  }

  // The room's code to give the other side (a made room), and when the room stops waiting for
  // them (program clock, ms).
  std::string Code() const;
  int64_t Deadline() const;
  // Why the made room cannot be reached now (empty while it can): the countdown stops.
  std::string Trouble() const;

  // A new set-up: its cancel, which the session's end cancels; the last code goes.
  Sys::CancelSource Open();
  // Run on a thread of their own, under `cancel`.
  void RunMake(std::string mode, Sys::CancelSource cancel);
  void RunJoin(std::string digits, Sys::CancelSource cancel);
  void RunShare(Sys::CancelSource cancel);

  // The connected session's peer (one a test hands in too).
  void Adopt(std::shared_ptr<HelperPeer> peer);
  // Whether a set-up is still running.
  bool Busy() const;
  // The session ends: the set-up is cancelled, the code goes, and the peer is the caller's.
  std::shared_ptr<HelperPeer> Detach();
  // The room and share to end; the share is the caller's to end from now on.
  Ends EndsOfSession();
  // The room is ended (or left) by the caller.
  void ForgetRoom();
  // The room, share or set-up to stop before a new one; none when there is nothing.
  std::optional<Ends> TakeForNew();
  // The relayed path's end for the hello (Unix ms, 0: none).
  int64_t RelayExpiryUnix() const;

  void EndRoom(const std::string& id, const std::string& token, const std::string& reason);
  void EndShare(const std::string& session, const std::string& reason);

  // Texts.
  static std::string StatusTextOf(long status);
  static std::string ReasonText(const std::string& code);
  // The room service's base address (the host side's setting and default).
  static std::string BaseUrl() { return RoomClient::BaseUrl(); }

 private:
  using Reply = RoomClient::Reply;
  Reply Call(const std::string& method, const std::string& path, const std::optional<Json>& body,
             const std::function<bool()>& cancelled, bool account, int64_t timeoutMs = HttpTimeoutMs);
  void WaitForPeer(Sys::CancelSource cancel);
  void Connect(Sys::CancelSource cancel);
  Result Attempt(bool relay, const std::vector<std::string>& servers, Sys::CancelSource cancel);
  Result ShareAttempt(const std::shared_ptr<HelperPeer>& peer, const std::string& offer, bool relay,
                      Sys::CancelSource cancel);
  Result Finish(const std::shared_ptr<HelperPeer>& peer, const std::string& answer, bool relay,
                Sys::CancelSource cancel);
  void OnForbidden(const Reply& reply);
  // The helper's name for the room: the account's, else this PC's, as one clean line.
  std::string OwnName() const;

  SupportHelper& helper_;
  const HelperNeighbours n_;
  HelperThreads& threads_;
  const RoomClient rooms_;
  mutable std::mutex m_;
  std::optional<Sys::CancelSource> cancel_;
  std::shared_ptr<HelperPeer> peer_;
  std::string code_, roomId_, roomToken_, shareSession_, trouble_;
  int64_t roomExpiry_ = 0, relayExpiry_ = 0;
  // The room's events as far as read; only the set-up's thread touches it.
  RoomProtocol::RoomCursor cursor_;
};

}  // namespace Pylonar::Companion
