// The serving sessions of the helped PC's support object: the wait for the helper's channel of
// an answered offer, the start of the web remote session over it with what it asks of this
// side (its end, the relay's renewal, the person's questions about files and control), and the
// end of a support whose helper never connected. Each runs on the thread of its offer.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "main/serve/support/support_peer.h"
#include "platform/cancel.h"

namespace Pylonar::Companion {

class Support;

class SupportSessions {
 public:
  static constexpr int64_t PipeWaitMs = 40000;
  static constexpr int64_t ConnectLimitMs = 45000;

  using AskFileFn = std::function<std::future<std::string>(const std::string& name, const std::string& file,
                                                           int64_t size, std::function<bool()> cancelled)>;
  // Whether the helper of a view-only session may take control.
  using AskControlFn = std::function<std::future<bool>(const std::string& name, std::function<bool()> cancelled)>;

  explicit SupportSessions(Support& support) : support_(support) {}
  void SetAskFile(AskFileFn fn);
  void SetAskControl(AskControlFn fn);
  // Serves the channel the helper opens on `peer` (offer serial `serial`).
  void Serve(std::shared_ptr<SupportPeer> peer, uint32_t serial, Sys::CancelSource cancel, int64_t relayExpiry);

 private:
  // The session being started: its request, what makes it current and its room.
  struct Start {
    SupportServing::Request request;
    uint32_t generation = 0, session = 0;
    std::string id, token;
  };
  // The session's request for the channel `pipe` of `peer`; false when the peer is no longer
  // the room's (a later offer's) or the room's work was cancelled.
  bool Begin(Start& start, const std::shared_ptr<SupportPeer>& peer, const Sys::CancelSource& cancel);
  // What the session asks of this side.
  void Wire(Start& start, const Sys::CancelSource& cancel);
  SupportServing::FileAsk FileAsk(const std::string& name);
  // Starts the session; false when the room ended meanwhile (the session is stopped then).
  bool Launch(Start start);
  // The peer of a session that failed to start goes unless a later offer's replaced it.
  void Drop(const std::shared_ptr<SupportPeer>& peer);
  // The serving session's control request of session `session`.
  bool GrantControl(uint32_t generation, uint32_t session, const std::function<bool()>& cancelled);
  // The person's answer to the control question; false when gone meanwhile.
  bool AskControl(const AskControlFn& ask, const std::string& name, const std::function<bool()>& gone);
  // Whether session `session` of generation `generation` is the current one (under the lock).
  bool CurrentLocked(uint32_t generation, uint32_t session) const;
  void OnEnded(const std::string& reason, bool notify);

  Support& support_;
  // Under the state's lock.
  uint32_t count_ = 0;  // sessions started in this object
  AskFileFn askFile_;
  AskControlFn askControl_;
  bool controlAsking_ = false;  // one control question at a time
};

}  // namespace Pylonar::Companion
