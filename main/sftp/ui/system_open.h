// Starting local files with their default program and showing them in the file browser.
// Both are replaceable so that tests put a program of their own in the desktop's place.
#pragma once

#include <functional>
#include <string>

namespace Pylonar::Sftp {

struct SystemOpen {
  // Starts the file with the default program of its type (xdg-open, argument vector, no
  // shell); false when it could not be started.
  static std::function<bool(const std::string& path)> File;
  // Opens the file browser on a folder (select: on the entry's folder).
  static std::function<void(const std::string& path, bool select)> Browser;
};

}  // namespace Pylonar::Sftp
