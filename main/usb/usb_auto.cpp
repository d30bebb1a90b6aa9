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

struct UsbAuto::State {
  std::mutex mu;  // the sessions' lock, of everything here
  std::vector<UsbAuto::Session> sessions;
  std::set<std::string> tried;
  std::map<std::string, int32_t> refusals;
  std::unique_ptr<Sys::Timer> timer;
  std::vector<std::unique_ptr<Sys::Timer>> delayed;
  int32_t fingerprint = 0;
  bool closing = false;
  std::atomic<int> running{0};
  std::mutex workerMu;
  std::thread worker;
};

namespace {

std::vector<std::string> Marked() { return Prefs::ListC(); }

int32_t SysfsDevices(const std::string& sysfs) {
  int32_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(sysfs + "/bus/usb/devices", ec), end; !ec && it != end;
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

UsbAuto::UsbAuto(Neighbours neighbours, UsbLend& lend, const UsbIpShare& share)
    : n_(std::move(neighbours)), lend_(lend), share_(share), s_(std::make_unique<State>()) {}

UsbAuto::~UsbAuto() {
  std::unique_ptr<Sys::Timer> timer;
  std::vector<std::unique_ptr<Sys::Timer>> delayed;
  {
    std::lock_guard lock(s_->mu);
    s_->closing = true;
    s_->sessions.clear();
    timer = std::move(s_->timer);
    delayed.swap(s_->delayed);
  }
  // Cancelled outside the lock: a callback that runs now may be waiting for it.
  timer.reset();
  delayed.clear();
  Join();
}

int32_t UsbAuto::IdListSize() { return n_.usbIdListSize ? n_.usbIdListSize() : SysfsDevices(share_.Sysfs()); }

void UsbAuto::Begin(const void* owner, const Link::Peer& peer, const std::string& name) {
  {
    std::lock_guard lock(s_->mu);
    for (const auto& s : s_->sessions) {
      if (s.Owner == owner) return;
    }
    s_->sessions.push_back({owner, peer, name});
    s_->tried.clear();
    s_->refusals.clear();
    StartTimer();
  }
  Kick(0);
}

void UsbAuto::End(const void* owner) {
  std::unique_ptr<Sys::Timer> timer;
  std::vector<std::unique_ptr<Sys::Timer>> delayed;
  {
    std::lock_guard lock(s_->mu);
    auto& list = s_->sessions;
    size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Session& s) { return s.Owner == owner; }), list.end());
    if (list.size() == before || !list.empty()) return;
    timer = std::move(s_->timer);
    delayed.swap(s_->delayed);
    s_->tried.clear();
    s_->refusals.clear();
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
    std::lock_guard lock(s_->mu);
    StartTimer();
  }
  Kick(0);
}

bool UsbAuto::IsEligible(const UsbIpShare::Device& device) {
  return !device.VidPid().empty() && !device.HasListedWords() && !device.HasWordsB();
}

void UsbAuto::StartTimer() {
  auto& s = *s_;
  if (s.closing || s.timer || s.sessions.empty() || Marked().empty()) return;
  s.fingerprint = IdListSize();
  s.timer = Sys::GetClock().Schedule(TickMs, TickMs, [this] {
    int32_t n = IdListSize();
    {
      std::lock_guard lock(s_->mu);
      if (n == s_->fingerprint) return;
      s_->fingerprint = n;
    }
    Kick(0);
  });
}

void UsbAuto::Kick(int64_t delayMs) {
  if (delayMs >= 1) {
    std::lock_guard lock(s_->mu);
    if (s_->sessions.empty()) return;
    s_->delayed.push_back(Sys::GetClock().Schedule(delayMs, 0, [this] { Kick(0); }));
    return;
  }
  {
    std::lock_guard lock(s_->mu);
    if (s_->closing) return;
  }
  if (s_->running.exchange(1) == 1) return;  // the running check covers it
  std::lock_guard w(s_->workerMu);
  if (s_->worker.joinable()) s_->worker.join();  // it has ended: running was 0
  s_->worker = std::thread([this] {
    try {
      Check();
    } catch (const std::exception& e) {
      Platform::Log(std::string("USB: the automatic check failed: ") + e.what());
    }
    s_->running.store(0);
  });
}

void UsbAuto::Join() {
  std::thread t;
  {
    std::lock_guard w(s_->workerMu);
    t.swap(s_->worker);
  }
  if (t.joinable()) t.join();
}

void UsbAuto::Check() {
  std::optional<Session> session;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->sessions.empty()) session = s_->sessions.back();
  }
  auto marked = Marked();
  if (!session || marked.empty()) return;
  if (!(n_.usable ? n_.usable() : DefaultUsable())) return;
  auto listed = n_.list ? n_.list() : share_.List();
  if (!listed) return;
  std::vector<UsbIpShare::Device> devices;
  for (auto& d : *listed) {
    if (d.HasBusId()) devices.push_back(d);
  }
  {
    std::lock_guard lock(s_->mu);
    for (auto it = s_->tried.begin(); it != s_->tried.end();) {
      bool present = std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.BusId == *it; });
      it = present ? std::next(it) : s_->tried.erase(it);
    }
  }
  for (const auto& d : devices) {
    if (std::find(marked.begin(), marked.end(), d.VidPid()) == marked.end() || !IsEligible(d) || d.Client ||
        lend_.Find(d.BusId)) {
      continue;
    }
    {
      std::lock_guard lock(s_->mu);
      if (s_->tried.count(d.BusId) || std::find(s_->sessions.begin(), s_->sessions.end(), *session) == s_->sessions.end()) {
        continue;
      }
      s_->tried.insert(d.BusId);
    }
    std::string name = d.Description.empty() ? "USB " + d.BusId : d.Description;
    Platform::Log("USB: sharing " + name + " (" + d.BusId + ", " + d.VidPid() + ") with " + session->Target.Name +
                  " automatically");
    auto result = (n_.lend ? n_.lend(session->Target, d, true) : lend_.Lend(session->Target, d, true)).get();
    const auto& notify = n_.notify;
    if (!result.first) {
      if (notify) notify(Lang::TrFormat("{0}을(를) {1}에서 쓸 수 있게 했습니다.", name, session->Name), true);
      continue;
    }
    const std::string& code = *result.first;
    if (code == UsbLend::Returned) continue;
    if (code == UsbMsg::NotAllowed) {
      int32_t count = 0;
      {
        std::lock_guard lock(s_->mu);
        count = ++s_->refusals[d.BusId];
        if (count < MaxRefusals) s_->tried.erase(d.BusId);
      }
      if (count < MaxRefusals) {
        Kick(RefusalRetryMs);
        continue;
      }
    }
    Platform::Log("USB: automatic sharing of " + name + " failed: " + code +
                  (result.second != 0 ? " " + std::to_string(result.second) : std::string()));
    std::string why = n_.explain ? n_.explain(code, result.second, session->Target.Name) : code;
    if (notify) notify(Lang::TrFormat("{0}을(를) 공유하지 못했습니다: {1}", name, why), false);
  }
}

}  // namespace Pylonar::Usb
