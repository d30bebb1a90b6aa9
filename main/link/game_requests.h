// The installed-games requests of a linked device: the library, its icons, the covers of a
// list of games, the cover search, and the covers a device picks, sends or forgets. The
// program registers them in its request table with the library it made; the request server
// checks the sharing settings before it hands a request on.
#pragma once

#include <memory>
#include <string>

#include "main/link/request_table.h"

namespace Pylonar::Companion {
class GameLibrary;
}

namespace Pylonar::Link::PylonarLink {

bool IsGameRequest(const std::string& type);
// Registers the handlers of every game request, answered from `library`.
void AddGameRequests(RequestTable& table, std::shared_ptr<Companion::GameLibrary> library);

}  // namespace Pylonar::Link::PylonarLink
