// The frame-rate tool's global profile as a frame limiter: MangoHud's configuration file
// ($MANGOHUD_CONFIGFILE, else ~/.config/MangoHud/MangoHud.conf) and its fps_limit line,
// which every game started with the tool afterwards reads. Reachable only while the tool is
// installed.
#pragma once

#include <filesystem>
#include <functional>

#include "main/serve/game_features/fps_cap.h"

namespace Pylonar::Companion {

class ToolLimiter final : public FrameLimiter {
 public:
  static constexpr const char* ToolName = "mangohud";
  // `path` empty: the tool's own place; `present` empty: the tool is looked up on PATH.
  explicit ToolLimiter(std::filesystem::path path = {}, std::function<bool()> present = {});
  bool Read(bool& own, int32_t& value) override;
  // 0 takes the limit away.
  bool Set(int32_t fps) override;
  bool Delete() override { return Set(0); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::function<bool()> present_;
};

}  // namespace Pylonar::Companion
