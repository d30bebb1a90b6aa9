#include "main/webremote/video/desk_loss.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "main/base/app.h"
#include "platform/clock.h"

namespace Pylonar::Web {

std::optional<Video::LossReport> DeskLoss::Read(const nlohmann::json& report) {
  if (!report.is_object()) return std::nullopt;
  auto count = [&](const char* key) -> int64_t {
    auto it = report.find(key);
    if (it == report.end() || !it->is_number()) return 0;
    const double d = it->get<double>();
    return std::isfinite(d) ? static_cast<int64_t>(std::clamp(d, 0.0, 1e12)) : 0;
  };
  return Video::LossReport{count("n"), count("k"), count("f")};
}

void DeskLoss::Report(const nlohmann::json& report) {
  const auto r = Read(report);
  if (!r || !p_.gameMode()) return;
  Video::LossAdapter::Outcome o;
  {
    std::lock_guard lock(mu_);
    o = adapter_.Report(*r, Sys::TickMs());
  }
  if (o.parityAfter != o.parityBefore)
    Base::App::Log("web video: parity " + std::to_string(o.parityBefore) + " % -> " + std::to_string(o.parityAfter) +
                   " %");
  After(*r, o.cut);
}

void DeskLoss::FriendLoss(const Video::LossReport& r, bool cut) {
  if (!p_.gameMode()) return;
  if (cut) {
    // The one encode serves every viewer: the pacing holds back for a friend's cut as well.
    std::lock_guard lock(mu_);
    adapter_.NoteCut(Sys::TickMs());
  }
  After(r, cut);
}

void DeskLoss::After(const Video::LossReport& r, bool cut) {
  // Datagrams the parity made up for cost the picture nothing; only a frame that could not be
  // rebuilt leaves the decoder without what it predicts from.
  if (r.failed > 0) p_.recover();
  if (cut) p_.cutRate(r);
}

bool DeskLoss::RecentlyCut(int64_t now) {
  if (!p_.gameMode()) return false;
  std::lock_guard lock(mu_);
  return adapter_.RecentlyCut(now);
}

int32_t DeskLoss::Parity() {
  std::lock_guard lock(mu_);
  return adapter_.Parity();
}

}  // namespace Pylonar::Web
