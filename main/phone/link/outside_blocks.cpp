#include "main/phone/link/outside_blocks.h"

#include "main/base/app.h"
#include "platform/clock.h"

namespace Pylonar::Link {

void OutsideBlocks::RecordFailure(const std::string& address) {
  const int64_t now = Sys::TickMs();
  int32_t count = 0;
  {
    std::lock_guard lock(mu_);
    auto& [c, until] = failures_[address];
    c = now - BlockMs < until ? c + 1 : 1;
    until = c < BlockAfter ? now : now + BlockMs;
    count = c;
  }
  if (count >= BlockAfter)
    Base::App::Log("Phone link: blocked " + address + " after " + std::to_string(count) + " failed links");
}

bool OutsideBlocks::IsBlocked(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(address);
  return it != failures_.end() && Sys::TickMs() < it->second.second;
}

}  // namespace Pylonar::Link
