// Where the phone link's note mailbox hands a browser's offer and a UI automation request of
// another device (note key, note): the parts of the program that take them, the web remote and
// the element host, put their handler in when they start and take it out when they end. One
// object for the program, made by the composition root; the mailbox reads it on its own threads.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "main/base/hook_slot.h"

namespace Pylonar::Link {

struct MailboxTakers {
  using Slot = Base::HookSlot<void(const std::string& key, const nlohmann::json& note)>;
  Slot webOffers, uiaRequests;
};

}  // namespace Pylonar::Link
