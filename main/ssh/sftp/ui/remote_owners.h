// The names of a host's users and groups by their numbers, as the owner command prints them:
// "name:number" lines of the users, a separator line, then those of the groups. Until they are
// known (and on a host without the command) an entry's owner shows as its numbers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Sftp {

class RemoteOwners {
 public:
  static constexpr int CommandSeconds = 15;
  static constexpr const char* Command = "getent passwd | cut -d: -f1,3; echo ----; getent group | cut -d: -f1,3";
  static constexpr const char* Separator = "----";

  // The tables of the command's output; a line that is not one name, a colon and a number of at
  // most 2^32 - 1 is passed over.
  static RemoteOwners Parse(const std::string& output);
  // "user:group" of an entry: the names where known, else the numbers; "?" for a number the entry lacks.
  std::string Text(const Entry& entry) const;

 private:
  std::optional<std::map<uint32_t, std::string>> users_, groups_;
};

}  // namespace Pylonar::Sftp
