// A private PulseAudio daemon for a test: its own runtime and state folders, no system
// configuration, null sinks loaded by argument. This process (through PULSE_SERVER) and the
// tools the daemon starts for it reach this daemon only. Also the WAV file of a sine to play.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/helpers.h"

namespace Pylonar::Tests {

class PulseDaemon {
 public:
  // Starts the daemon with one null sink for each argument text ("sink_name=first rate=44100
  // channels=2") and makes the first the default. False, with the reason in `why`, when
  // pulseaudio, pactl or paplay is missing or the daemon did not answer within 10 s.
  bool Start(const std::vector<std::string>& sinks, std::string* why);
  // Runs pactl against the daemon and waits for it (bounded); true when it succeeded.
  bool Pactl(const std::vector<std::string>& args);
  // Plays the WAV file on the sink (paplay).
  ChildProcess Play(const std::string& wav, const std::string& sink);
  const std::filesystem::path& Dir() const { return dir_; }
  pid_t Pid() const { return daemon_.Pid(); }
  std::string Log() const { return daemon_.Log(); }

 private:
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  ChildProcess daemon_;
};

// A WAV file of a 16-bit stereo sine; returns its path.
std::string SineWav(const std::filesystem::path& path, int rate, double hz, double seconds);

}  // namespace Pylonar::Tests
