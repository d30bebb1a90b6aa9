#include "main/remote/manager/pc_manage_text.h"

#include <algorithm>
#include <cctype>

#include "main/base/lang.h"
#include "platform/text.h"

namespace Pylonar::Companion::PcManageText {

using Base::Lang;

std::string PercentText(std::optional<double> value) {
  if (!value) return Placeholder;
  return Lang::Format("{0:0}%", {*value});
}

std::string GbText(double bytes) { return Lang::Format("{0:0.0} GB", {bytes / 1073741824.0}); }

std::string RateText(double bps) {
  if (bps >= 1e9) return Lang::Format("{0:0.##} Gbps", {bps / 1e9});
  if (bps >= 1e6) return Lang::Format("{0:0.##} Mbps", {bps / 1e6});
  return Lang::Format("{0:0.#} kbps", {bps / 1e3});
}

std::string DurationText(int64_t ms) {
  const int64_t minutes = ms / 60000, hours = minutes / 60, days = hours / 24;
  if (days >= 1) return Lang::TrFormat("{0}일 {1}시간", days, hours % 24);
  if (hours >= 1) return Lang::TrFormat("{0}시간 {1}분", hours, minutes % 60);
  return Lang::TrFormat("{0}분", std::max<int64_t>(1, minutes));
}

std::string ShortCpuName(const std::string& name) {
  std::string s = name;
  for (const char* marker : {"(R)", "(TM)", " CPU"}) {
    for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker)) s.erase(at, std::string(marker).size());
  }
  for (const char* tail : {" @ ", " with "}) {
    if (auto at = Sys::AsciiLower(s).find(tail); at != std::string::npos) s.erase(at);
  }
  std::string out;
  for (char c : std::string(Sys::TrimAscii(s))) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

Level UsageLevel(double percent) {
  percent = std::clamp(percent, 0.0, 100.0);
  if (percent >= 95) return Level::Danger;
  if (percent >= 80) return Level::Warning;
  return Level::Normal;
}

std::pair<double, double> MonitorBox(double width, double height) {
  const double aspect = width < 1 || height < 1 ? 16.0 / 9.0 : width / height;
  double w = 88, h = 88 / aspect;
  if (h > 56) {
    h = 56;
    w = 56 * aspect;
  }
  return {w, h};
}

int NameColourSlot(const std::u16string& name) {
  uint32_t h = 0;
  for (char16_t c : name) h = h * 31u + uint32_t(c);
  return int(h % 6u);
}

int64_t SecondsUntil(int64_t nowUnixMs, int64_t atUnixMs) { return std::max<int64_t>(60, (atUnixMs - nowUnixMs) / 1000); }

}  // namespace Pylonar::Companion::PcManageText
