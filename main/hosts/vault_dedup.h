// Duplicate saved hosts: finding them, merging each into the host that stays (no password,
// key or Wake-on-LAN data is lost), pointing references at the survivor and removing the
// duplicate. Runs on the caller's thread; each vault operation locks for itself.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::Hosts {

class Vault;

class VaultDedup {
 public:
  // Duplicate Id -> Id of the host that replaces it.
  using DuplicateMap = std::map<std::string, std::string>;

  static bool SameHost(const Host& a, const Host& b);
  static bool SameTarget(const Host& a, const Host& b);
  static bool SameIfBoth(std::string_view a, std::string_view b);
  static bool IsLocalAddress(std::string_view address);
  static Host MergeFrom(const Host& keep, const Host& other);
  static DuplicateMap FindDuplicates(const std::vector<Host>& hosts);
  static int RemoveDuplicates(Vault& vault, const DuplicateMap& map);
  static int MergeCopies(Vault& vault, const std::function<bool(const std::string&)>& stays, bool loose);
};

}  // namespace Pylonar::Hosts
