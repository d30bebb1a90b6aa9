// For tests: settings that cannot be saved, as on a full disk or in a read-only folder. While
// it lives the settings lock stands as a folder, so every save throws (for root too); values
// set meanwhile stay in memory and the first save after it writes them.
#pragma once

#include <filesystem>

#include "main/base/prefs.h"

namespace Pylonar::Tests {

class UnsavableSettings {
 public:
  UnsavableSettings() {
    std::filesystem::create_directories(lock_.parent_path());
    std::filesystem::remove(lock_);
    std::filesystem::create_directory(lock_);
  }
  ~UnsavableSettings() {
    std::error_code ec;
    std::filesystem::remove(lock_, ec);
  }
  UnsavableSettings(const UnsavableSettings&) = delete;
  UnsavableSettings& operator=(const UnsavableSettings&) = delete;

 private:
  const std::filesystem::path lock_ = Base::Prefs::Path().string() + ".lock";
};

}  // namespace Pylonar::Tests
