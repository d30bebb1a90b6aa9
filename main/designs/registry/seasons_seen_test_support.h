// Tests that drive the program's window start with every season of every seasonal design
// already offered, so the season notice does not stand over the window they drive (a test of
// the notice clears the setting again). The caller saves the settings before it starts a
// program of its own.
#pragma once

#include <ctime>
#include <string>

#include "main/base/prefs.h"
#include "main/designs/registry/design_table.h"
#include "platform/clock.h"

namespace Pylonar::Tests {

inline void MarkSeasonsSeen() {
  std::time_t t = Sys::UnixMs() / 1000;
  std::tm local{};
  localtime_r(&t, &local);
  const int year = local.tm_year + 1900;
  std::string keys;
  for (const auto& row : Designs::DesignTable::Rows()) {
    if (!row.seasonFrom) continue;
    for (int y : {year - 1, year, year + 1}) keys += (keys.empty() ? "" : ",") + std::string(row.id) + "@" + std::to_string(y);
  }
  Base::Prefs::SetString(Designs::DesignTable::SeasonsSeenKey, keys);
}

}  // namespace Pylonar::Tests
