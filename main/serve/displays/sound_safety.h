// The guard of the default sound output: before streaming or a virtual display changes the
// sound situation the user's default output is written down, and afterwards it is made the
// default again, also at the next start after an abrupt end. The record lives in a state file
// of the host and expires after three days.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace Pylonar::Companion::Displays {

class PcDisplays;

// One for the displays that own it; its restore loop keeps them alive while it runs.
class SoundSafety {
 public:
  static constexpr const char* FileName = "sound-output.json";
  static constexpr int64_t ExpiryMs = 3LL * 24 * 3600 * 1000;
  static constexpr int Attempts = 10;
  static constexpr int64_t RetryMs = 2000;

  // Codes of the media library's restore.
  enum Code : int32_t { Absent = 0, MadeDefault = 1, AlreadyDefault = 2, UserChoice = 3, Failed = -1 };

  // The media library's calls.
  struct Output {
    std::function<bool(std::string*)> current;
    std::function<int32_t(const std::string&)> restore;
  };

  // Empty members of `output`: the stream library's calls.
  SoundSafety(PcDisplays& displays, Output output);
  SoundSafety(const SoundSafety&) = delete;
  SoundSafety& operator=(const SoundSafety&) = delete;

  // Writes down the current default output unless a saved one still waits.
  void Save(const std::string& reason);
  // Starts the background restore when a saved output waits (not in a remote session, one
  // loop at a time).
  void CheckLater(const std::string& reason);
  // One attempt; the library's code, or 2 when nothing waits or the record expired.
  int32_t Restore(const std::string& reason);

  static std::filesystem::path StateFile();
  // Whether a restore loop runs (tests wait for its end).
  bool Running() const;

 private:
  void Loop(const std::string& reason);

  PcDisplays& displays_;
  const Output output_;
  std::mutex mu_;
  std::atomic<int> running_{0};
};

}  // namespace Pylonar::Companion::Displays
