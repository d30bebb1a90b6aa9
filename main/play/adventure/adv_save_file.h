// The adventure's files in the data folder: the save document (the live state, the recap of
// the last stretch of play and the other slots by number) with its backup, and the save's
// short name. A document is written whole or not at all; the file it replaces is copied to the
// backup first or, when that file held no readable game, kept aside as a damaged copy. Not
// thread-safe: the game calls it under its lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/play/adventure/adv_recap.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

class AdvSaveFile {
 public:
  static constexpr const char* FileName = "adventure.json";
  static constexpr const char* BackupSuffix = ".bak";
  static constexpr const char* NameFileName = "adventure-name.txt";
  // Members of the save document and of an exported game: the live state, the save's name and
  // the other slots by number.
  static constexpr const char* StateKey = "state";
  static constexpr const char* NameKey = "name";
  static constexpr const char* SlotsKey = "slots";
  static constexpr const char* RecapKey = "recap";
  static constexpr size_t NameLength = 10;

  struct Document {
    AdvState State;
    std::optional<AdvRecap> Recap;
    nlohmann::json Slots = nlohmann::json::object();
  };

  explicit AdvSaveFile(const std::filesystem::path& dataFolder);

  // The saved document, or none when there is no save file. A file that does not read throws
  // (and is never written over but by an import); a file without a readable game reads as a new
  // game and is kept aside at the next write.
  std::optional<Document> Read();
  void Write(const AdvState& state, const std::optional<AdvRecap>& recap, const nlohmann::json& slots);
  // Whether the next write keeps the file there aside instead of backing it up.
  void KeepAside(bool aside) { keepAside_ = aside; }

  // The save's short name, cleaned (empty when none is set).
  std::string ReadName() const;
  // Writes the cleaned name, or removes the file when nothing is left; the cleaned name.
  std::string WriteName(const std::string& name);
  // Line breaks become spaces, trimmed, at most NameLength characters.
  static std::string CleanName(std::string name);

  const std::filesystem::path& Path() const { return path_; }
  const std::filesystem::path& BackupPath() const { return backup_; }

 private:
  std::filesystem::path path_, backup_, name_;
  bool keepAside_ = false;
};

}  // namespace Pylonar::Play
