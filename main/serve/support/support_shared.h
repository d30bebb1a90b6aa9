// What the parts of the helped PC's support object share: the texts of a room's end, their
// threads, and the take-over guard's state.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace Pylonar::Companion {

class SupportGuard;

namespace SupportTexts {
std::string RoomGone();
std::string Left();
std::string Refused();
std::string Lost();
std::string Stopped();
std::string UnknownHelper();
std::string Connecting();
}  // namespace SupportTexts

// Runs `fn` on a thread of its own; `fn` holds what it needs alive.
template <class Fn>
void Detach(Fn fn) {
  std::thread(std::move(fn)).detach();
}

// The guard's hooks (working, failure text); without a guard none work.
std::pair<bool, std::string> GuardHooks(const std::shared_ptr<SupportGuard>& guard);

}  // namespace Pylonar::Companion
