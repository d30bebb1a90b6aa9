// Keeping the titles of saved hosts apart, and the numbering of names ("Name (2)").
//
// Hosts are compared only within one scope: the hosts with the same SourceHostId (empty
// counts as empty), never a host with itself (same Id).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::Hosts {

class HostNames {
 public:
  // Numbered form: name + OpenNumber + n + CloseNumber.
  static constexpr const char* OpenNumber = " (";
  static constexpr const char* CloseNumber = ")";

  // Trimmed, white-space runs collapsed, case-folded. Two titles clash when keys are equal.
  static std::string Key(std::string_view text);
  static std::vector<Host> Others(const Host& host, const std::vector<Host>& hosts);
  static std::optional<Host> Conflict(const Host& host, const std::vector<Host>& hosts);
  static std::string MakeUnique(std::string_view name, const std::vector<std::string>& names);
  static std::string UniqueName(const Host& host, const std::vector<Host>& hosts);
  // A protocol-marked name for an unnamed host whose address names a host of another
  // protocol in its scope.
  static std::optional<std::string> SuggestName(const Host& host, const std::vector<Host>& hosts);
  // Renames `host` (a copy the caller owns) when its title is taken; true when renamed.
  static bool RenameIfTaken(Host& host, const std::vector<Host>& hosts);
  // Ids of every host whose non-empty title key equals that of another host in its scope.
  static std::set<std::string> Duplicates(const std::vector<Host>& hosts);
  static int FirstFree(const std::set<int>& used);
  static std::string WithNumber(std::string_view name, int n);
  static const char* ProtocolLabel(Protocol protocol);
};

}  // namespace Pylonar::Hosts
