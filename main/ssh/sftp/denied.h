// The paths one transfer skipped for lack of permission, gathered from its threads and summed
// up once at its end.
#pragma once

#include <exception>
#include <string>

namespace Pylonar::Sftp {

class Denied {
 public:
  static constexpr int NamedPaths = 3;
  // Records a skipped path under `key` (the transfer) and logs it with the error's type.
  static void Note(const void* key, const std::string& path, const std::exception& error);
  // Takes the key's record away: "N items skipped: a, b, c…", or empty when there was none.
  static std::string Summary(const void* key);
};

}  // namespace Pylonar::Sftp
