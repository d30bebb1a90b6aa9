#include "main/network/wake_wait.h"

#include <map>
#include <mutex>

#include "main/base/platform_hooks.h"
#include "main/network/reachability.h"
#include "platform/clock.h"

namespace Pylonar::Network {
namespace {

std::mutex g_lock;
std::map<std::string, int64_t> g_woken;

bool Stopped(const std::function<bool()>& stop) {
  try {
    return stop && stop();
  } catch (...) {
    return false;
  }
}

}  // namespace

void WakeWait::Mark(const std::string& hostId) {
  std::lock_guard lock(g_lock);
  g_woken[hostId] = Sys::TickMs();
}

bool WakeWait::Recent(const std::string& hostId) {
  std::lock_guard lock(g_lock);
  auto it = g_woken.find(hostId);
  return it != g_woken.end() && Sys::TickMs() - it->second < RecentMs;
}

std::future<void> WakeWait::AwaitUp(const Hosts::Host& host, std::function<bool()> stop,
                                    Reachability::Neighbours neighbours) {
  return std::async(std::launch::async, [host, stop = std::move(stop), neighbours = std::move(neighbours)] {
    const int64_t start = Sys::TickMs();
    for (;;) {
      if (Sys::TickMs() - start >= GiveUpMs || Stopped(stop)) {
        if (!Stopped(stop)) Base::Platform::Log("WakeWait: " + host.Title() + " did not wake within 120 s");
        return;
      }
      std::optional<bool> awake;
      try {
        awake = Reachability::CheckAwake(host, neighbours);
      } catch (...) {
        awake.reset();
      }
      if (awake == true) {
        Base::Platform::Log("WakeWait: " + host.Title() + " is up after " + std::to_string((Sys::TickMs() - start) / 1000) + " s");
        return;
      }
      Sys::GetClock().SleepMs(PollMs);
    }
  });
}

}  // namespace Pylonar::Network
