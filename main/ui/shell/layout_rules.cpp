#include "main/ui/shell/layout_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "main/hosts/host_names.h"
#include "platform/text.h"

namespace Pylonar::UI {

QSizeF WindowRules::FirstStartSize(std::optional<QSizeF> area) {
  double w = area ? area->width() : FallbackWidth;
  double h = area ? area->height() : FallbackHeight;
  return {std::min(FirstWidth, 0.92 * w), std::min(FirstHeight, 0.9 * h)};
}

double SideRules::Clamp(double a) { return std::clamp(a, MinSetting, MaxSetting); }

std::string SideRules::EffectiveMode(const SideInput& in) {
  if (!in.tabCurrent) return Panel;
  if (in.edgePeek) return Hidden;
  return in.sessionMode;
}

SideLayout SideRules::Layout(const SideInput& in) {
  SideLayout o;
  double a = Clamp(in.sideWidth), w = in.width;
  bool narrow = w > 0 && w < a + Splitter + NarrowMain;
  std::string mode = EffectiveMode(in);
  bool shown;
  if (in.fullScreen) shown = false;
  else if (narrow && !in.keepSidePanel) shown = !in.tabCurrent;
  else shown = mode == Panel;
  bool collapsed = shown && w > 0 && w < a + Splitter + CollapsedMain;
  bool sw = collapsed && !in.tabCurrent;
  o.switchShown = sw;
  o.dividerShown = !sw;
  if (sw) {
    o.switchIndexHome = in.sideViewHome;
    if (in.sideViewHome) shown = collapsed = false;
  }
  o.segmentFloats = sw && in.sideViewHome;
  o.sideShown = shown;
  o.collapsed = collapsed;
  o.splitterShown = shown && !collapsed;
  if (shown) {
    o.sideMinimum = MinColumn;
    o.sideStretch = collapsed;
    o.sideColumn = collapsed ? 0 : a;
  }
  o.contentShown = !collapsed;
  o.mainMinimum = collapsed ? 0 : CollapsedMain;
  // The rail while a session is shown.
  o.railShown = !in.fullScreen && in.tabCurrent && mode == RailWord;
  if (o.railShown) {
    o.sideShown = false;
    o.splitterShown = false;
    o.sideMinimum = 0;
    o.sideStretch = false;
    o.sideColumn = Rail;
    o.contentShown = true;
    o.collapsed = false;
    o.mainMinimum = CollapsedMain;
  }
  o.peekWatch = in.edgePeek && in.tabCurrent && !in.fullScreen;
  return o;
}

std::string SideRules::NextMode(const std::string& mode) {
  if (mode == Panel) return RailWord;
  if (mode == RailWord) return Hidden;
  return Panel;
}

std::string Placement::Format(const Placement& p) {
  auto whole = [](double v) { return std::to_string(static_cast<long long>(std::lround(v))); };
  return whole(p.x) + "," + whole(p.y) + "," + whole(p.width) + "," + whole(p.height) + "," +
         (p.maximized ? MaximizedWord : NormalWord);
}

namespace {
std::optional<double> Number(std::string_view s) {
  s = Sys::TrimAscii(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}
}  // namespace

std::optional<Placement> Placement::Parse(const std::string& text) {
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  for (;;) {
    size_t at = rest.find(',');
    parts.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  if (parts.size() < 5) return std::nullopt;
  Placement p;
  double* fields[] = {&p.x, &p.y, &p.width, &p.height};
  for (int i = 0; i < 4; ++i) {
    auto v = Number(parts[i]);
    if (!v) return std::nullopt;
    *fields[i] = *v;
  }
  const std::string_view state = Sys::TrimAsciiEnd(parts[4]);
  p.maximized = state == MaximizedWord;
  return p;
}

std::optional<Placement> Placement::Fit(const Placement& s, const std::vector<QRect>& screens, double scale,
                                        int minWidth, int minHeight) {
  if (screens.empty()) return std::nullopt;
  if (scale <= 0) scale = 1;
  QRectF all;
  for (const auto& r : screens) all = all.united(QRectF(r));
  if (s.width < minWidth || s.height < minHeight) return std::nullopt;
  QRectF strip((s.x + 40) * scale, s.y * scale, std::max(1.0, (s.width - 80) * scale), 40 * scale);
  if (!strip.intersects(all)) return std::nullopt;
  Placement p = s;
  p.x = s.x * scale;
  p.y = s.y * scale;
  p.width = std::min(s.width, all.width() / scale);
  p.height = std::min(s.height, all.height() / scale);
  return p;
}

int TabRules::NextNumber(const std::set<int>& used) { return Hosts::HostNames::FirstFree(used); }

double TabRules::TitleWidth(double windowWidth, int tabs) {
  double v = (std::max(400.0, windowWidth) - 330) / std::max(1, tabs) - 80;
  return std::clamp(v, 50.0, 180.0);
}

std::string TabRules::Title(const std::optional<std::string>& userTitle, const std::string& displayName,
                            const std::string& hostTitle, int number, bool full) {
  if (userTitle && !userTitle->empty()) return *userTitle;
  if (!hostTitle.empty() && displayName.compare(0, hostTitle.size(), hostTitle) == 0) {
    std::string numbered = Hosts::HostNames::WithNumber(hostTitle, number);
    return full ? numbered + displayName.substr(hostTitle.size()) : numbered;
  }
  return Hosts::HostNames::WithNumber(displayName, number);
}

std::optional<int> TabRules::AfterClose(int index, int count) {
  int left = count - 1;
  if (left <= 0) return std::nullopt;
  return std::min(index, left - 1);
}

int TabRules::DropIndex(const std::vector<double>& centres, int dragged, double x) {
  int c = 0;
  for (int k = 0; k < static_cast<int>(centres.size()); ++k)
    if (x > centres[k]) c = k != dragged ? k + 1 : k;
  if (dragged < c) c -= 1;
  return std::clamp(c, 0, std::max(0, static_cast<int>(centres.size()) - 1));
}

}  // namespace Pylonar::UI
