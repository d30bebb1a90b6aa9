// The sound panel over the PulseAudio server of this session: playback and recording
// devices, the defaults with their volume and mute, the applications playing on the default
// output, changes of volume and mute, and a new default device.
#pragma once

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class PcAudio {
 public:
  static constexpr const char* Output = "output";
  static constexpr const char* Input = "input";
  static constexpr const char* SessionPrefix = "pid:";
  static constexpr const char* SessionPrefixStream = "stream:";
  static constexpr size_t MaxDevices = 32;
  static constexpr size_t MaxSessions = 64;

  static nlohmann::json State(const nlohmann::json& request);
  static nlohmann::json Set(const nlohmann::json& request);
  static nlohmann::json SetDefault(const nlohmann::json& request);
};

}  // namespace Pylonar::Companion
