// Small helpers of the RDP viewer: clearing the dark corners of a window picture, measuring a
// window's dark border line, tidying the round-trip statistics, the hosts that need the
// security fallback, and whether the default sound output is silent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace Pylonar::Rdp {

// A 32-bit picture the caller owns (blue, green, red, alpha bytes a pixel).
struct PictureRef {
  uint8_t* Pixels = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
};

class DarkCorners {
 public:
  static void Clear(PictureRef picture);
};

class EdgeLine {
 public:
  // Left, top, right, bottom.
  static std::array<int32_t, 4> Measure(PictureRef picture, std::array<int32_t, 4> limits);
};

class RdpStats {
 public:
  static constexpr int32_t Count = 31;
  static void FixRtt(int64_t* values, int a, int b, int c);
};

class SecurityFallback {
 public:
  static constexpr const char* StoredKey = "rdpSecurityFallbackHosts";
  static constexpr const char* StoredDefault = "";
  static constexpr const char* Separator = ",";
  // The three library settings of the fallback and their one value.
  static constexpr const char* Settings[3] = {"RdpSecurity", "TlsSecurity", "NlaSecurity"};
  static constexpr const char* Value = "true";

  // Passes the fallback settings through `set` when the host is marked; true when it did.
  static bool Apply(const std::string& host, const std::function<bool(const std::string&, const std::string&)>& set);
  static bool Mark(const std::string& host, bool skip);
  static void Keep(const std::string& host);
  static std::set<std::string> Stored();
};

class LocalSound {
 public:
  static constexpr double SilentLevel = 0.005;
  // The default output is muted or practically silent; false when the sound server cannot
  // be asked.
  static bool IsSilent();
  static bool IsSilentLevel(bool muted, double level) { return muted || level < SilentLevel; }
  // Whether this PC has a sound server to play on (its socket answers).
  static bool HasOutput();
  // The sound server has a default input (a microphone).
  static bool HasInput();
};

}  // namespace Pylonar::Rdp
