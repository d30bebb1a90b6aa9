// The poll loop of the room the helped PC's support object is in: one long poll of the room's
// events after another, each answer read for the room's end, its peer and the helper's offer;
// failed polls are counted and waited after, and the person waiting with the code reads that
// the room is not reached for now. One object is one run of the loop, on a thread of its own.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/support/room_reply.h"
#include "main/serve/support/support_room_client.h"
#include "platform/cancel.h"

namespace Pylonar::Companion {

class Support;

class RoomPoll {
 public:
  static constexpr int MaxFailures = 20;
  static constexpr int64_t FailureWaitMs = 2000;
  static constexpr int64_t MaxBackOffMs = 30000;
  // The wait after `failures` failed polls in a row.
  static int64_t PollDelay(int failures, bool connected);

  RoomPoll(Support& support, Sys::CancelSource cancel) : support_(support), cancel_(std::move(cancel)) {}
  // Polls until the room ends or its work is cancelled.
  void Run();

 private:
  // What one poll leads to: the next poll at once, the wait of a failed one, or the loop's end.
  enum class Next { Poll, Failed, Over };
  Next Once();
  Next Read(const RoomClient::Reply& reply);
  // An answer with the room's end: the session ends with its reason.
  bool EndedIn(const nlohmann::json& reply);
  // Hands a new offer of the answer to the offers; false when the answer held none.
  bool TakeOffer(const nlohmann::json& reply);
  Next Refused(const std::exception& error);
  // Counts a failed poll and waits after it; false when the room is given up.
  bool Failed();
  // Ends the session when the room ended because the helper's PC or account was removed
  // (passing the reason on to the helper); false for any other reason.
  bool EndedByHelpersAccount(const std::string& reason);
  // The status of a made room that waits for its helper: false (and nothing changed) in any
  // other phase.
  bool ShowWaiting(const std::string& text);
  // A made room whose waiting time is over without a helper.
  bool WaitedOut() const;
  bool Connected() const;

  Support& support_;
  const Sys::CancelSource cancel_;
  int failures_ = 0;
  bool troubled_ = false;  // the waiting text says the room is not reached
  RoomProtocol::RoomCursor cursor_;
};

}  // namespace Pylonar::Companion
