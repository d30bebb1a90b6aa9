// Account record entries of this folder that leave the record when the account signs out.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"

namespace Pylonar::Cloud {

inline bool SignedOutState(const AccountState& s) {
  return s.kind == AccountState::Kind::SignedOut || s.kind == AccountState::Kind::Unavailable;
}

// Erases `entries` (and saves) each time the account signs out (the SignedOut state, or
// Unavailable for a build without a cloud configuration).
inline boost::signals2::connection ForgetOnSignOut(Account& account, std::initializer_list<const char*> entries) {
  std::vector<std::string> names(entries.begin(), entries.end());
  return account.StateChanged.connect([&account, names](const AccountState& s) {
    if (!SignedOutState(s)) return;
    bool had = false;
    account.Record().EditRecord([&](nlohmann::json& r) {
      for (const auto& n : names) had |= r.erase(n) > 0;
    });
    if (had) account.Record().SaveAccount();
  });
}

}  // namespace Pylonar::Cloud
