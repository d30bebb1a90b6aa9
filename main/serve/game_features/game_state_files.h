// The folder of the host's small state files (a held game, a frame-rate cap): what this PC
// changed outside the program, kept so that the next start can undo it after an abrupt end.
// It lies in the user's state folder, never in a moved data folder.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class HostState {
 public:
  static std::filesystem::path HostStateFolder();
  // The JSON object in the file; none when it is missing, unreadable or not an object.
  static std::optional<nlohmann::json> Read(const std::string& fileName);
  // Creates the folder when needed and writes the object whole (atomically, owner only).
  static void Write(const std::string& fileName, const nlohmann::json& object);
  static bool Exists(const std::string& fileName);
  static void Remove(const std::string& fileName);
  // Local time text for the "changed at" fields.
  static std::string LocalTimeText();
};

}  // namespace Pylonar::Companion
