// What the helped PC's support object holds under its one lock: what its window reads, the
// room it is in, and the generation that makes the work of a room it left stale. Its parts
// (support.h) read and change it under that lock, each comparing what it started with (the
// generation, the offer serial, the current peer) before it acts on a result.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/support/support_peer.h"
#include "main/serve/support/support_protocol.h"
#include "platform/cancel.h"

namespace Pylonar::Companion {

enum class SupportPhase : int32_t {
  Idle = 0,
  Making = 1,
  Waiting = 2,
  Joining = 3,
  Asking = 4,
  Connecting = 5,
  Connected = 6,
  Ended = 7
};
const char* SupportPhaseName(SupportPhase phase);

// What belongs to the room the object is in, left as one when it leaves the room.
struct CurrentRoom {
  // The room's work from its making or joining on.
  std::optional<Sys::CancelSource> cancel;
  std::string id, token;
  // The helper's name and label: the room's, the next room's come from the next room.
  std::string helperName, helperLabel;
  // The person's decision and the scope it gave (empty decision: not decided yet).
  std::string decision, scope = RoomProtocol::DefaultScope;
  // The room's last peer object (compact JSON) and the one the person's decision was for.
  std::string peerSeen, consentedPeer;
  // The last offer read, and the serial of the offers that differ from the one before.
  std::string lastOffer;
  uint32_t serial = 0;
  bool viewOnly = false;
  // The current peer, the serving session's stop, and whether a session was served.
  std::shared_ptr<SupportPeer> peer;
  SupportServing::Stop stop;
  bool served = false;

  // Reads the room's peer from a reply of the room service: true when what is shown of the
  // helper changed. A peer other than the one the person let in is asked about again.
  bool ReadPeer(const nlohmann::json& reply);
  // The helper's name as the person reads it.
  std::string ShownHelper() const;
};

class SupportState {
 public:
  mutable std::mutex m;
  // What the window reads.
  SupportPhase phase = SupportPhase::Idle;
  std::string status, code;
  int64_t deadline = 0;
  // The end (tick ms) of the hold the program's request guard put on the room calls, 0: none.
  int64_t heldUntil = 0;
  // Counts the rooms left: work that began in an earlier generation is stale.
  uint32_t generation = 0;
  CurrentRoom room;

  // Cancels the room's work and takes what belongs to the room (under m).
  CurrentRoom TakeRoomLocked();
  // Keeps the end of the request guard's hold when `error` is its refusal; true then.
  bool NoteHeld(const std::exception& error);
};

}  // namespace Pylonar::Companion
