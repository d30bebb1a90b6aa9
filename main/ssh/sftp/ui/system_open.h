// Starting local files with their default program and showing them in the file browser.
#pragma once

#include <functional>
#include <string>

namespace Pylonar::Sftp {

struct SystemOpen {
  // Starts the file with the default program of its type (xdg-open, argument vector, no
  // shell); false when it could not be started.
  static bool File(const std::string& path);
  // Opens the file browser on a folder (select: on the entry's folder).
  static void Browser(const std::string& path, bool select);
};

}  // namespace Pylonar::Sftp
