#include "main/serve/game_features/tool_limiter.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "main/base/storage.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace Pylonar::Companion {
namespace {

constexpr const char* LimitKey = "fps_limit";

bool IsLimitLine(const std::string& line) {
  std::string t(Sys::TrimAscii(line));
  if (t.rfind(LimitKey, 0) != 0) return false;
  std::string rest(Sys::TrimAscii(std::string_view(t).substr(std::string_view(LimitKey).size())));
  return !rest.empty() && rest[0] == '=';
}

}  // namespace

ToolLimiter::ToolLimiter(std::filesystem::path path, std::function<bool()> present)
    : path_(std::move(path)), present_(std::move(present)) {
  if (path_.empty()) {
    const char* own = std::getenv("MANGOHUD_CONFIGFILE");
    path_ = own && *own ? std::filesystem::path(own) : Sys::ConfigHome() / "MangoHud" / "MangoHud.conf";
  }
  if (!present_) present_ = [] { return Sys::FindProgram(ToolName).has_value(); };
}

bool ToolLimiter::Read(bool& own, int32_t& value) {
  own = true;
  value = 0;
  if (!present_()) return false;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    if (!IsLimitLine(line)) continue;
    // "fps_limit=60,30": the first value is in force.
    std::string v(Sys::TrimAscii(std::string_view(line).substr(line.find('=') + 1)));
    try {
      value = std::stoi(v.substr(0, v.find(',')));
    } catch (...) {
      value = 0;
    }
  }
  return true;
}

bool ToolLimiter::Set(int32_t fps) {
  if (!present_()) return false;
  // The first value of the limit line is replaced in place; the person's further values (the
  // tool's cycle list) and every other line stay as they are.
  std::vector<std::string> lines;
  bool placed = false;
  {
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      if (!IsLimitLine(line) || placed) {
        if (!IsLimitLine(line)) lines.push_back(line);
        continue;
      }
      placed = true;
      std::string values(Sys::TrimAscii(std::string_view(line).substr(line.find('=') + 1)));
      auto comma = values.find(',');
      std::string rest = comma == std::string::npos ? std::string() : values.substr(comma);
      if (fps > 0 || !rest.empty()) lines.push_back(std::string(LimitKey) + "=" + std::to_string(fps) + rest);
    }
  }
  if (!placed && fps > 0) lines.push_back(std::string(LimitKey) + "=" + std::to_string(fps));
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  try {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    Base::Storage::WriteFileAtomic(path_, text);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Pylonar::Companion
