#include "main/usb/usb_auto.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/service_link/secure_service.h"
#include "platform/clock.h"

namespace Pylonar::Usb {

using Base::Lang;
using Base::Platform;
using Base::Prefs;

namespace {

struct State {
  std::mutex mu;  // the sessions' lock, of everything here
  std::vector<UsbAuto::Session> sessions;
  std::set<std::string> tried;
  std::map<std::string, int32_t> refusals;
  std::unique_ptr<Sys::Timer> timer;
  std::vector<std::unique_ptr<Sys::Timer>> delayed;
  int32_t fingerprint = 0;
  std::atomic<int> running{0};
  std::mutex workerMu;
  std::thread worker;
};

State& S() {
  static auto* s = new State;
  return *s;
}

std::vector<std::string> Marked() { return Prefs::ListC(); }

int32_t IdListSize() {
  if (UsbAuto::UsbIdListSize) return UsbAuto::UsbIdListSize();
  int32_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(UsbIpShare::Sysfs + "/bus/usb/devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

bool DefaultUsable() {
  return UsbIpShare::FindUsbipd() && ServiceLink::SecureService::IsInstalled() &&
         !ServiceLink::SecureService::IsOutdated() && !ServiceLink::SecureService::Broken();
}

}  // namespace

void UsbAuto::Begin(const void* owner, const Link::Peer& peer, const std::string& name) {
  {
    std::lock_guard lock(S().mu);
    for (const auto& s : S().sessions) {
      if (s.Owner == owner) return;
    }
    S().sessions.push_back({owner, peer, name});
    S().tried.clear();
    S().refusals.clear();
    StartTimer();
  }
  Kick(0);
}

void UsbAuto::End(const void* owner) {
  std::unique_ptr<Sys::Timer> timer;
  std::vector<std::unique_ptr<Sys::Timer>> delayed;
  {
    std::lock_guard lock(S().mu);
    auto& list = S().sessions;
    size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Session& s) { return s.Owner == owner; }), list.end());
    if (list.size() == before || !list.empty()) return;
    timer = std::move(S().timer);
    delayed.swap(S().delayed);
    S().tried.clear();
    S().refusals.clear();
  }
  // Cancelled outside the lock: a callback that runs now may be waiting for it.
}

bool UsbAuto::IsAuto(const std::string& vidPid) {
  if (vidPid.empty()) return false;
  auto m = Marked();
  return std::find(m.begin(), m.end(), vidPid) != m.end();
}

void UsbAuto::SetAuto(const std::string& vidPid, bool on) {
  auto m = Marked();
  m.erase(std::remove(m.begin(), m.end(), vidPid), m.end());
  if (on) m.push_back(vidPid);
  Prefs::SetListC(m);
  Platform::Log("USB: automatic sharing of " + vidPid + (on ? " on" : " off"));
  if (!on) return;
  {
    std::lock_guard lock(S().mu);
    StartTimer();
  }
  Kick(0);
}

bool UsbAuto::IsEligible(const UsbIpShare::Device& device) {
  return !device.VidPid().empty() && !device.HasListedWords() && !device.HasWordsB();
}

void UsbAuto::StartTimer() {
  auto& s = S();
  if (s.timer || s.sessions.empty() || Marked().empty()) return;
  s.fingerprint = IdListSize();
  s.timer = Sys::GetClock().Schedule(TickMs, TickMs, [] {
    int32_t n = IdListSize();
    {
      std::lock_guard lock(S().mu);
      if (n == S().fingerprint) return;
      S().fingerprint = n;
    }
    Kick(0);
  });
}

void UsbAuto::Kick(int64_t delayMs) {
  if (delayMs >= 1) {
    std::lock_guard lock(S().mu);
    if (S().sessions.empty()) return;
    S().delayed.push_back(Sys::GetClock().Schedule(delayMs, 0, [] { Kick(0); }));
    return;
  }
  if (S().running.exchange(1) == 1) return;  // the running check covers it
  std::lock_guard w(S().workerMu);
  if (S().worker.joinable()) S().worker.join();  // it has ended: running was 0
  S().worker = std::thread([] {
    try {
      Check();
    } catch (const std::exception& e) {
      Platform::Log(std::string("USB: the automatic check failed: ") + e.what());
    }
    S().running.store(0);
  });
}

void UsbAuto::Join() {
  std::thread t;
  {
    std::lock_guard w(S().workerMu);
    t.swap(S().worker);
  }
  if (t.joinable()) t.join();
}

void UsbAuto::Check() {
  std::optional<Session> session;
  {
    std::lock_guard lock(S().mu);
    if (!S().sessions.empty()) session = S().sessions.back();
  }
  auto marked = Marked();
  if (!session || marked.empty()) return;
  if (!(Usable ? Usable() : DefaultUsable())) return;
  auto listed = List ? List() : UsbIpShare::List();
  if (!listed) return;
  std::vector<UsbIpShare::Device> devices;
  for (auto& d : *listed) {
    if (d.HasBusId()) devices.push_back(d);
  }
  {
    std::lock_guard lock(S().mu);
    for (auto it = S().tried.begin(); it != S().tried.end();) {
      bool present = std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.BusId == *it; });
      it = present ? std::next(it) : S().tried.erase(it);
    }
  }
  for (const auto& d : devices) {
    if (std::find(marked.begin(), marked.end(), d.VidPid()) == marked.end() || !IsEligible(d) || d.Client ||
        UsbLend::Find(d.BusId)) {
      continue;
    }
    {
      std::lock_guard lock(S().mu);
      if (S().tried.count(d.BusId) || std::find(S().sessions.begin(), S().sessions.end(), *session) == S().sessions.end()) {
        continue;
      }
      S().tried.insert(d.BusId);
    }
    std::string name = d.Description.empty() ? "USB " + d.BusId : d.Description;
    Platform::Log("USB: sharing " + name + " (" + d.BusId + ", " + d.VidPid() + ") with " + session->Target.Name +
                  " automatically");
    auto result = (Lend ? Lend(session->Target, d, true) : UsbLend::Lend(session->Target, d, true)).get();
    auto notify = Notify;
    if (!result.first) {
      if (notify) notify(Lang::TrFormat("{0}을(를) {1}에서 쓸 수 있게 했습니다.", name, session->Name), true);
      continue;
    }
    const std::string& code = *result.first;
    if (code == UsbLend::Returned) continue;
    if (code == UsbMsg::NotAllowed) {
      int32_t count = 0;
      {
        std::lock_guard lock(S().mu);
        count = ++S().refusals[d.BusId];
        if (count < MaxRefusals) S().tried.erase(d.BusId);
      }
      if (count < MaxRefusals) {
        Kick(RefusalRetryMs);
        continue;
      }
    }
    Platform::Log("USB: automatic sharing of " + name + " failed: " + code +
                  (result.second != 0 ? " " + std::to_string(result.second) : std::string()));
    std::string why = Explain ? Explain(code, result.second, session->Target.Name) : code;
    if (notify) notify(Lang::TrFormat("{0}을(를) 공유하지 못했습니다: {1}", name, why), false);
  }
}

}  // namespace Pylonar::Usb
