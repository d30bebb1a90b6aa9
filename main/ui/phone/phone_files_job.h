// What one piece of work of the phone files window brings back from its thread, for the window's
// sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/ui/phone/phone_files_window.h"

namespace Pylonar::UI {

struct PhoneFilesWindow::Job {
  std::vector<Client::Root> roots;
  Client::Listing listing;
  Client::Found found;
  std::vector<std::string> saved;
  int32_t count = 0;
};

}  // namespace Pylonar::UI
