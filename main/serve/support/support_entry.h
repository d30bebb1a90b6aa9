// The way of the helped PC's support object into a room: making one and showing its code, or
// joining a helper's by the helper's code, each after leaving the room it was in; the room's
// poll loop starts once it is in. Runs on the thread of the operation that asked for it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/cancel.h"

namespace Pylonar::Companion {

class Support;
enum class SupportPhase : int32_t;

class SupportEntry {
 public:
  static constexpr int64_t DefaultLifetimeS = 600;

  explicit SupportEntry(Support& support) : support_(support) {}
  void RunMake();
  void RunJoin(const std::string& digits);

 private:
  // Leaves the current room and opens the next one's work (its cancellation) with `phase`.
  Sys::CancelSource Open(const std::string& reason, bool clearCode, SupportPhase phase);
  // Ends a room made or joined after its work was called off: nobody sees or polls it.
  void EndUnseen(const std::string& id, const std::string& token);
  // Leaves the current room; returns the room's (id, token) when one existed.
  std::optional<std::pair<std::string, std::string>> LeaveRoom();
  // Starts the room's poll loop on a thread of its own.
  void StartPoll(const Sys::CancelSource& cancel);
  void EndFailure(const std::exception& error);

  Support& support_;
};

}  // namespace Pylonar::Companion
