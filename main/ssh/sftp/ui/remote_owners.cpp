/*
 * Turns the owner command's text into two maps from number to name, then writes an entry's owner
 * from them, falling back to the bare number.
 */
#include "main/ssh/sftp/ui/remote_owners.h"

#include <string_view>

#include "platform/text.h"

namespace Pylonar::Sftp {

RemoteOwners RemoteOwners::Parse(const std::string& output) {
  std::map<uint32_t, std::string> users, groups;
  auto* table = &users;
  size_t at = 0;
  // The bound is inclusive and `at` moves one past each line's end, so a last line without a break
  // is still read and the loop then ends.
  while (at <= output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line(Sys::TrimAscii(std::string_view(output).substr(at, end - at)));
    at = end + 1;
    if (line == Separator) {
      table = &groups;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.find(':', colon + 1) != std::string::npos) continue;
    const std::string number = line.substr(colon + 1);
    // Ten digits at most keep stoull within 64 bits; the check below then drops values such as
    // 4294967296.
    if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos) continue;
    uint64_t id = std::stoull(number);
    if (id > UINT32_MAX) continue;
    // emplace keeps the first name when a number comes twice.
    table->emplace(uint32_t(id), line.substr(0, colon));
  }
  RemoteOwners owners;
  owners.users_ = std::move(users);
  owners.groups_ = std::move(groups);
  return owners;
}

std::string RemoteOwners::Text(const Entry& entry) const {
  auto name = [](const std::optional<std::map<uint32_t, std::string>>& table, std::optional<uint32_t> id) {
    if (!id) return std::string("?");
    if (table) {
      auto it = table->find(*id);
      if (it != table->end()) return it->second;
    }
    return std::to_string(*id);
  };
  return name(users_, entry.Attrs.Uid) + ":" + name(groups_, entry.Attrs.Gid);
}

}  // namespace Pylonar::Sftp
