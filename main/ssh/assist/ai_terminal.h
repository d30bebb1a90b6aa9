// The AI assistant's stored history: the exchanges of each host's AI panel, kept across starts
// in one file of the data folder, sealed by the vault as a whole (the exchanges carry terminal
// lines and command output). ClearHistory deletes the file (sign-out and the removal of local
// data call it together with the AI keys' Clear).
//
// Any thread may call.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "main/ssh/assist/ai_assistant.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::Ssh {

class AiTerminal {
 public:
  static constexpr const char* FileName = "ai_history.json";
  // Messages kept per host; older ones go first.
  static constexpr size_t KeptMessages = 200;

  explicit AiTerminal(const Hosts::Vault& vault) : vault_(vault) {}

  static std::filesystem::path Path();
  // The stored exchanges of a host (none when the file is missing or unreadable).
  std::vector<AiMessage> Load(const std::string& hostId) const;
  // Stores a host's exchanges (the last KeptMessages of them); an empty list removes the host.
  void Save(const std::string& hostId, const std::vector<AiMessage>& messages);
  static void ClearHistory();

 private:
  const Hosts::Vault& vault_;
  static std::mutex mu_;
};

}  // namespace Pylonar::Ssh
