#include "main/serve/displays/virtual_monitor.h"

#include <systemd/sd-login.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/service_link/console_session.h"
#include "main/service_link/secure_service.h"
#include "main/service_link/secure_source.h"
#include "platform/text.h"

namespace Pylonar::Companion::Displays {

namespace {

using N = ScreenStreamNative;

void Log(const std::string& line) { Base::App::Log("virtual display: " + line); }

std::string SizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::function<bool()> Never() {
  return [] { return false; };
}

// The program's login session is a remote one (logind).
bool RemoteSession() {
  char* s = nullptr;
  if (sd_pid_get_session(0, &s) < 0 || s == nullptr) return false;
  const bool remote = sd_session_is_remote(s) > 0;
  std::free(s);
  return remote;
}

class SecureVddLink final : public VddLink {
 public:
  explicit SecureVddLink(std::function<bool()> gate) : s_(ServiceLink::SecureSource::Create(std::move(gate))) {}
  bool Connect() override { return s_->Connect(); }
  bool IsOpen() override { return s_->IsOpen(); }
  char On(uint16_t w, uint16_t h, uint16_t rate, std::string& id) override { return s_->VddOn(w, h, rate, id); }
  std::optional<std::string> Show(uint16_t w, uint16_t h, uint16_t hz, int32_t& status) override {
    return s_->VddShow(w, h, hz, status);
  }
  bool Modes(const std::vector<std::pair<uint16_t, uint16_t>>& m) override { return s_->VddModes(m); }
  bool Send(uint8_t op, int64_t ms, std::function<void(int)> late) override {
    if (s_->Send(op, ms)) return true;
    std::shared_future<int> reply = s_->LateReply();
    if (!reply.valid()) {
      // Not even written: no reply will come.
      if (late) std::thread([late] { late(-1); }).detach();
      return false;
    }
    if (late) std::thread([reply, late] { late(reply.get()); }).detach();
    return false;
  }
  void Dispose() override { s_->Dispose(); }
  std::shared_ptr<ServiceLink::SecureSource> Secure() override { return s_; }

 private:
  std::shared_ptr<ServiceLink::SecureSource> s_;
};

}  // namespace

std::shared_ptr<VddLink> MakeSecureVddLink(std::function<bool()> gate) {
  return std::make_shared<SecureVddLink>(std::move(gate));
}

VirtualMonitor::Env VirtualMonitor::SystemEnv(std::function<std::string()> driverId) {
  Env e;
  e.link = MakeSecureVddLink;
  e.activeCount = [] { return N::qvv_active_count(); };
  e.show = [](const std::string& key, int32_t w, int32_t h, int32_t hz, std::string* name) {
    return N::qvv_show(key, w, h, hz, name);
  };
  e.dump = [](const std::string& key, std::string* text) { return N::qvv_dump(key, text); };
  e.restore = [] { return N::qvv_restore(); };
  e.hdr = [](const std::string& name, bool on) { return N::qvv_hdr(name, on); };
  e.hdrState = [](const std::string& name) { return N::qvv_hdr_state(name); };
  e.monitorRect = [](int32_t i, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    N::Rect r;
    if (!N::qvs_monitor_rect(i, &r)) return false;
    *x = r.x, *y = r.y, *w = r.width, *h = r.height;
    return true;
  };
  e.captures = [] {
    std::vector<int32_t> out;
    for (const auto& [session, monitor] : N::Live()) out.push_back(monitor);
    return out;
  };
  e.settings = [] { return OpenRandrSettings(); };
  e.remoteSession = [] { return RemoteSession(); };
  e.consoleDisconnected = [] { return ServiceLink::ConsoleSession::IsDisconnected(); };
  e.isConsole = [] { return ServiceLink::ConsoleSession::IsConsole(); };
  e.serviceInstalled = [] { return ServiceLink::SecureService::IsInstalled(); };
  e.serviceOutdated = [] { return ServiceLink::SecureService::IsOutdated(); };
  e.driverId = std::move(driverId);
  e.background = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  return e;
}

VirtualMonitor::Env& VirtualMonitor::Calls() { return displays_->Env(); }

int32_t ScaleForDensity(int32_t density) { return density >= 120 ? density * 100 / 160 : 0; }

std::pair<int32_t, int32_t> VirtualMonitor::NormalizeSize(int32_t a, int32_t b) {
  const uint64_t ua = static_cast<uint32_t>(std::max(a, 0)), ub = static_cast<uint32_t>(std::max(b, 0));
  if (a >= b && a > 3840) return {3840, static_cast<int32_t>((ub * 3840 / ua) & ~1ULL)};
  if (a < b && b > 3840) return {static_cast<int32_t>((ua * 3840 / ub) & ~1ULL), 3840};
  return {a & ~1, b & ~1};
}

bool VirtualMonitor::IsStandardDownscale(int32_t vw, int32_t vh, int32_t w, int32_t h) {
  const int32_t lo = std::min(vw, vh), hi = std::max(vw, vh);
  if (lo <= 0) return false;
  for (int32_t c : {2160, 1440, 1080, 720, 480}) {
    if (c > lo) continue;
    const int32_t l = static_cast<int32_t>((static_cast<int64_t>(c) * hi / lo) & ~1LL);
    if (l < 640 || l > 3840) continue;
    if (vw < vh ? (w == c && h == l) : (w == l && h == c)) return true;
  }
  return false;
}

bool PcDisplays::IsAvailable() {
  auto& env = env_;
  return env.serviceInstalled() && !env.driverId().empty();
}

bool PcDisplays::IsWanted() {
  using VM = VirtualMonitor;
  const std::string wish = Base::Prefs::GetString(VM::WishSetting, VM::WishAuto);
  if (wish == VM::WishOff) return false;
  auto& env = env_;
  if (!IsAvailable() || Blocked.load()) return false;
  const bool remote = env.remoteSession();
  if (remoteSeen_.exchange(remote) != remote) Log(std::string("remote session: ") + (remote ? "yes" : "no"));
  if (remote) return false;
  if (wish == VM::WishAlways) return true;
  return env.activeCount() == 0;
}

std::shared_ptr<VirtualMonitor> PcDisplays::Open(int32_t width, int32_t height, int32_t hz, std::function<bool()> keep,
                                                 int32_t density, bool hdr) {
  auto& env = env_;
  if (ExtendedActive()) {
    Log("refused: an extended monitor is active");
    return nullptr;
  }
  if (Blocked.load()) {
    Log("refused: the last hide was not confirmed");
    return nullptr;
  }
  if (!env.consoleDisconnected() && !env.isConsole() && env.remoteSession()) {
    Log("refused: a remote session");
    return nullptr;
  }
  auto [w, h] = VirtualMonitor::NormalizeSize(width, height);
  if (std::max(w, h) < 640 || std::min(w, h) < 480) {
    Log("refused: " + SizeText(w, h) + " is too small");
    return nullptr;
  }
  Busy.fetch_add(1);
  std::shared_ptr<VirtualMonitor> vm;
  try {
    vm = Create(w, h, hz, std::move(keep), density, hdr);
  } catch (const std::exception& e) {
    Log(std::string("open failed: ") + e.what());
  }
  Busy.fetch_sub(1);
  return vm;
}

char VirtualMonitor::RequestOn(int32_t width, int32_t height, int32_t hz, int32_t density, bool hdr,
                               std::string& deviceId) {
  Width = width, Height = height, Hz = hz, Density = density, Hdr = hdr;
  SendModes();
  const uint16_t rate = static_cast<uint16_t>(std::clamp(hz, 0, 0x7FFF));
  char reply = Source->On(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                          hdr ? static_cast<uint16_t>(rate | 0x8000) : rate, deviceId);
  if (hdr && reply == 'n') {
    Log("HDR refused by the service; asking without it");
    displays_->HdrRefused.store(true);
    Hdr = false;
    reply = Source->On(static_cast<uint16_t>(width), static_cast<uint16_t>(height), rate, deviceId);
  } else if (hdr) {
    displays_->HdrRefused.store(false);
  }
  return reply;
}

std::shared_ptr<VirtualMonitor> PcDisplays::Create(int32_t width, int32_t height, int32_t hz,
                                                   std::function<bool()> keep, int32_t density, bool hdr) {
  using VM = VirtualMonitor;
  auto& env = env_;
  auto& clock = Sys::GetClock();
  layout_.Save();
  sound_.Save("virtual display");
  std::shared_ptr<VirtualMonitor> vm(new VirtualMonitor(shared_from_this()));
  vm->Keep = std::move(keep);
  vm->Width = width, vm->Height = height, vm->Hz = hz, vm->Density = density, vm->Hdr = hdr, vm->HdrAsked = hdr;
  std::weak_ptr<VirtualMonitor> weak = vm;
  auto gate = [weak] {
    auto v = weak.lock();
    return v && v->Keep && v->Keep();
  };
  vm->Source = env.link(gate);
  if (!vm->Source->Connect()) {
    Log("the service is not reachable");
    vm->Dispose();
    return nullptr;
  }
  std::string deviceId;
  const int64_t first = clock.TickMs();
  char reply = vm->RequestOn(width, height, hz, density, hdr, deviceId);
  int retries = 0;
  while (reply == '-') {
    if (clock.TickMs() - first >= VM::BusyRetryMs || !vm->Keep()) break;
    vm->Source->Dispose();
    clock.SleepMs(250);
    vm->Source = env.link(gate);
    ++retries;
    if (vm->Source->Connect()) reply = vm->RequestOn(width, height, hz, density, vm->Hdr, deviceId);
  }
  if (retries > 0)
    Log(std::to_string(retries) + " retries in " + std::to_string(clock.TickMs() - first) + " ms, last reply " + reply);
  vm->HdrWanted = vm->Hdr;
  if (reply != 'Y') {
    Log(std::string("the service answered ") + reply);
    vm->Dispose();
    return nullptr;
  }
  vm->DeviceId = deviceId;

  // Wait for the X server to light it.
  const int64_t start = clock.TickMs();
  auto elapsed = [&] { return clock.TickMs() - start; };
  int32_t result = 0;
  int errors = 0;
  int lastError = 0;
  bool reasked = false;
  std::string name;
  for (;;) {
    const int64_t h = elapsed();
    result = 0;
    for (;;) {
      if (elapsed() >= h + VM::ShowWaitMs) break;
      errno = 0;
      result = env.show(vm->DeviceId, width, height, hz, &name);
      if (result == 1 || (result != 0 && result != -1)) break;
      if (result == -1) {
        lastError = errno;
        if (++errors > VM::ShowErrorsMax) break;
      }
      if (errors == 0 && elapsed() >= h + VM::ShowQuietMs) break;
      clock.SleepMs(250);
    }
    if (result != 0 || errors != 0 || reasked || !vm->Keep()) break;
    std::string dump;
    env.dump(vm->DeviceId, &dump);
    const int32_t active = env.activeCount();
    Log("not lit after " + std::to_string(elapsed()) + " ms for " + SizeText(width, height) + ", " +
        std::to_string(active) + " active: " + dump);
    if (active <= 0) break;
    reasked = true;
    std::string again;
    const char r2 = vm->RequestOn(width, height, hz, density, vm->Hdr, again);
    Log(std::string("asked again: ") + r2);
    if (r2 != 'Y') break;
    vm->DeviceId = again;
  }
  if (errors > 0) Log(std::to_string(errors) + " errors, the last " + std::to_string(lastError));
  if (result == 1 && reasked) Log("lit after asking again, " + std::to_string(elapsed()) + " ms");
  if (result == 0 && errors == 0) {
    std::string dump;
    if (reasked) env.dump(vm->DeviceId, &dump);
    Log("did not appear: " + SizeText(width, height) + " after " + std::to_string(elapsed()) + " ms, " +
        std::to_string(env.activeCount()) + " active" + (reasked ? ", " + dump : std::string()));
    vm->Dispose();
    return nullptr;
  }
  if (result != 1) {
    int32_t status = 0;
    if (auto shown = vm->Source->Show(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                      static_cast<uint16_t>(std::max(hz, 0)), status)) {
      name = *shown;
      result = 1;
      Log("the service lit it as " + name);
    } else {
      Log("the service could not light it: " + std::to_string(status));
    }
  }
  if (result != 1) {
    Log("not shown, last result " + std::to_string(result));
    vm->Dispose();
    return nullptr;
  }
  vm->GdiName = name;
  vm->SetScaleFor(density);
  clock.SleepMs(500);
  OpenCount.fetch_add(1);
  vm->Counted = true;
  Log("shown " + SizeText(width, height) + "@" + std::to_string(hz) + " as " + vm->GdiName + " (" + vm->DeviceId +
      ") after " + std::to_string(elapsed()) + " ms, HDR " + (vm->HdrWanted ? "wanted" : "off"));
  if (vm->HdrWanted) vm->EnableHdr();
  return vm;
}

void VirtualMonitor::SetScaleFor(int32_t density) {
  const int32_t percent = ScaleForDensity(density);
  if (percent == 0) return;
  try {
    displays_->Scale().SetScale(GdiName, percent);
  } catch (const std::exception& e) {
    Log(std::string("scale not set: ") + e.what());
  }
}

std::shared_ptr<VirtualMonitor> PcDisplays::OpenFor(int32_t width, int32_t height, int32_t viewerWidth,
                                                    int32_t viewerHeight, int32_t hz, std::function<bool()> keep,
                                                    int32_t density, bool hdr) {
  using VM = VirtualMonitor;
  auto [w, h] = VM::NormalizeSize(width, height);
  if (viewerWidth > 0 && viewerHeight > 0) {
    auto [vw, vh] = VM::NormalizeSize(viewerWidth, viewerHeight);
    if ((vw != w || vh != h) && (vw >= vh) == (w >= h) && VM::IsStandardDownscale(vw, vh, w, h)) {
      auto vm = Open(vw, vh, hz, keep, density, hdr);
      if (!vm) return nullptr;
      std::string error;
      if (vm->ApplyMode(w, h, error, 0)) {
        vm->Width = w, vm->Height = h, vm->Hz = hz, vm->Density = density;
        Log("opened at the viewer's " + SizeText(vw, vh) + ", streaming " + SizeText(w, h));
        return vm;
      }
      Log("cannot switch " + SizeText(vw, vh) + " to " + SizeText(w, h) + ": " + error);
      vm->Dispose();
    }
  }
  return Open(width, height, hz, std::move(keep), density, hdr);
}

bool VirtualMonitor::HdrMatches(bool hdr) const { return hdr == Hdr || (hdr && HdrAsked && !HdrWanted); }

std::shared_ptr<VirtualMonitor> PcDisplays::Start(int32_t width, int32_t height, int32_t hz, int32_t density,
                                                  std::function<bool()> keep, bool hdr) {
  using VM = VirtualMonitor;
  std::shared_ptr<VirtualMonitor> vm = TakeParked();
  if (!vm) return nullptr;
  auto [w, h] = VM::NormalizeSize(width, height);
  const bool open = vm->Source && vm->Source->IsOpen();
  const bool wantedOff = Base::Prefs::GetString(VM::WishSetting, VM::WishAuto) == VM::WishOff;
  const bool canServe = open && !wantedOff && IsAvailable() && !Blocked.load();
  const std::string asked = SizeText(w, h) + "@" + std::to_string(hz) + " " + std::to_string(density) + " dpi";
  if (canServe && vm->Width == w && vm->Height == h && vm->Hz == hz && vm->Density == density && vm->HdrMatches(hdr)) {
    vm->Keep = std::move(keep);
    Log("the parked display serves " + asked + " as it is");
    return vm;
  }
  if (canServe && vm->HdrMatches(hdr)) {
    std::string error;
    if (vm->ApplyMode(w, h, error, hz)) {
      vm->Width = w, vm->Height = h, vm->Hz = hz, vm->Density = density, vm->Hdr = hdr;
      vm->SetScaleFor(density);
      vm->Keep = std::move(keep);
      Log("the parked display was switched to " + asked);
      if (hdr) vm->EnableHdr();
      return vm;
    }
    Log("the parked display cannot switch to " + asked + ": " + error);
  }
  if (!canServe) {
    Log("the parked display " + SizeText(vm->Width, vm->Height) + " does not serve " + asked + ": " +
        (Blocked.load() ? "blocked" : !open ? "its connection closed" : "not wanted"));
    if (!Blocked.load()) vm->Dispose();
    return nullptr;
  }
  vm->ApplyNearestMode(w, h, hz);
  if (vm->HdrOn && !hdr) vm->DisableHdr();
  vm->SetScaleFor(density);
  vm->Density = density;
  vm->Keep = std::move(keep);
  Log("the parked display serves " + asked + " at its nearest mode");
  if (hdr) vm->EnableHdr();
  return vm;
}

void VirtualMonitor::Watch() {
  if (!Source || !Source->IsOpen()) {
    Dispose();
    return;
  }
  Keep = Never();
  displays_->Park(shared_from_this());
}

std::shared_ptr<VirtualMonitor> PcDisplays::TakeParked() {
  std::lock_guard lock(parkMu_);
  std::shared_ptr<VirtualMonitor> vm = std::move(parked_);
  parked_.reset();
  parkTimer_.reset();
  return vm;
}

void PcDisplays::Park(const std::shared_ptr<VirtualMonitor>& display) {
  std::shared_ptr<VirtualMonitor> previous;
  {
    std::lock_guard lock(parkMu_);
    previous = std::move(parked_);
    parked_ = display;
    parkTimer_.reset();
    spentTimer_.reset();
    std::weak_ptr<VirtualMonitor> weak = display;
    parkTimer_ = Sys::GetClock().Schedule(VirtualMonitor::ParkMs, 0, [this, weak] {
      if (auto v = weak.lock()) OnParkExpired(v);
    });
  }
  if (previous && previous != display) previous->Dispose();
  Log("parked for 60 s");
}

void PcDisplays::OnParkExpired(const std::shared_ptr<VirtualMonitor>& display) {
  std::unique_lock lock(parkMu_);
  if (parked_ != display) return;
  parked_.reset();
  spentTimer_ = std::move(parkTimer_);
  lock.unlock();
  Log("the parked display was not taken again in 60 s");
  display->Dispose();
}

void PcDisplays::DropParked() {
  if (auto vm = TakeParked()) vm->Dispose();
}

bool PcDisplays::HasParked() {
  std::lock_guard lock(parkMu_);
  return parked_ != nullptr && OpenCount.load() < 2;
}

void VirtualMonitor::Dispose() {
  {
    std::lock_guard lock(sourceMu_);
    if (!Source) return;
  }
  displays_->Busy.fetch_add(1);
  try {
    Close();
  } catch (const std::exception& e) {
    Log(std::string("close failed: ") + e.what());
  }
  displays_->Busy.fetch_sub(1);
}

std::shared_ptr<VddLink> VirtualMonitor::OpenSource() {
  std::lock_guard lock(sourceMu_);
  return Source;
}

VirtualMonitor::~VirtualMonitor() = default;

void VirtualMonitor::AwaitCaptureEnd() {
  if (GdiName.empty()) return;
  auto& clock = Sys::GetClock();
  const int32_t index = CaptureIndex(false);
  if (index == NoCapture) return;
  const int64_t start = clock.TickMs();
  auto running = [&] {
    auto c = Calls().captures();
    return std::find(c.begin(), c.end(), index) != c.end();
  };
  bool still = running();
  while (still && clock.TickMs() - start < CaptureEndMs) {
    clock.SleepMs(50);
    still = running();
  }
  Log("capture of monitor " + std::to_string(index) + (still ? " still runs" : " ended") + " after " +
      std::to_string(clock.TickMs() - start) + " ms");
}

void VirtualMonitor::Close() {
  auto& env = Calls();
  auto& clock = Sys::GetClock();
  if (Counted) {
    Counted = false;
    displays_->OpenCount.fetch_sub(1);
  }
  if (HdrOn) DisableHdr();
  AwaitCaptureEnd();
  std::shared_ptr<VddLink> link;
  {
    std::lock_guard lock(sourceMu_);
    link = std::move(Source);
    Source.reset();
  }
  const int64_t started = clock.TickMs();
  const bool wasOpen = link->IsOpen();
  const bool shown = !DeviceId.empty();
  if (wasOpen) {
    if (!link->Send('w', HideConfirmMs, [displays = displays_, started, gdi = GdiName, id = DeviceId](int reply) {
          displays->OnHideConfirmed(reply, started, gdi, id);
        }))
      displays_->Suspend("the hide was not confirmed in 5 s");
  }
  link->Dispose();
  if (!wasOpen && shown) {
    Log("the connection had closed; switching the display off on a new one");
    auto off = env.link([] { return true; });
    if (off->Connect()) {
      if (!off->Send('v', HideConfirmMs, {})) displays_->Suspend("switching off was not confirmed in 5 s");
      off->Dispose();
    }
  }
  if (shown) AwaitGone(started);
}

void PcDisplays::Suspend(const std::string& reason) {
  Blocked.store(true);
  Log("blocked: " + reason);
}

void PcDisplays::OnHideConfirmed(int reply, int64_t started, const std::string& gdiName, const std::string& deviceId) {
  auto& env = env_;
  if (reply < 0) {
    // The connection broke before its reply: ask once more on a new one, so that virtual
    // displays are not blocked for the rest of the run.
    auto off = env.link([] { return true; });
    const bool confirmed = off->Connect() && off->Send('v', VirtualMonitor::HideConfirmMs, {});
    off->Dispose();
    if (!confirmed) {
      Log("the hide's reply never came and switching off failed; still blocked");
      return;
    }
  }
  Blocked.store(false);
  Log("the hide was confirmed after " + std::to_string(Sys::GetClock().TickMs() - started) + " ms");
  Busy.fetch_add(1);
  try {
    // The display's own object is closed already; a bare one with its names waits for it.
    std::shared_ptr<VirtualMonitor> gone(new VirtualMonitor(shared_from_this()));
    gone->GdiName = gdiName;
    gone->DeviceId = deviceId;
    gone->AwaitGone(started);
  } catch (const std::exception& e) {
    Log(std::string("restore failed: ") + e.what());
  }
  Busy.fetch_sub(1);
}

void VirtualMonitor::AwaitGone(int64_t started) {
  auto& env = Calls();
  auto& clock = Sys::GetClock();
  try {
    while (clock.TickMs() - started < GoneWaitMs && HasMode()) clock.SleepMs(200);
    for (int i = 0; i < 8 && env.restore() != 1; ++i) clock.SleepMs(250);
    clock.SleepMs(500);
    int32_t count = env.activeCount();
    for (int i = 0; i < 6 && count < 1; ++i) {
      clock.SleepMs(250);
      count = env.activeCount();
    }
    if (count < 1) {
      auto s = env.settings();
      Log("no display is active; extending: " + std::to_string(s ? s->Extend() : ChangeFailed));
      clock.SleepMs(500);
      count = env.activeCount();
    }
    std::string dump;
    env.dump(DeviceId, &dump);
    Log("gone after " + std::to_string(clock.TickMs() - started) + " ms, " + std::to_string(count) + " active, " +
        (HasMode() ? "still lit" : "no mode") + ", " + dump);
  } catch (const std::exception& e) {
    Log(std::string("waiting for the display to go failed: ") + e.what());
    return;
  }
  displays_->Layout().RestoreSaved("virtual display closed");
  displays_->Sound().CheckLater("virtual display closed");
}

void VirtualMonitor::RememberViewerSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  const int32_t lo = std::min(width, height) & ~1, hi = std::max(width, height) & ~1;
  if (lo < 480 || hi > 7680) return;
  const std::string before = Base::Prefs::GetString(SizesSetting, "");
  std::vector<std::pair<uint16_t, uint16_t>> list = ViewerSizes();
  std::erase(list, std::pair<uint16_t, uint16_t>(static_cast<uint16_t>(lo), static_cast<uint16_t>(hi)));
  list.insert(list.begin(), {static_cast<uint16_t>(lo), static_cast<uint16_t>(hi)});
  if (list.size() > SizesKept) list.resize(SizesKept);
  std::string text;
  for (const auto& [s, l] : list) text += (text.empty() ? "" : ";") + std::to_string(s) + "x" + std::to_string(l);
  if (text != before) Base::Prefs::SetString(SizesSetting, text);
}

std::vector<std::pair<uint16_t, uint16_t>> VirtualMonitor::ViewerSizes() {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  std::stringstream in(Base::Prefs::GetString(SizesSetting, ""));
  std::string entry;
  while (std::getline(in, entry, ';')) {
    const size_t x = entry.find('x');
    if (x == std::string::npos || entry.find('x', x + 1) != std::string::npos) continue;
    try {
      size_t used = 0;
      const int a = std::stoi(entry.substr(0, x), &used);
      if (used != x) continue;
      const std::string rest = entry.substr(x + 1);
      const int b = std::stoi(rest, &used);
      if (used != rest.size() || a <= 0 || b <= 0 || a > 0xFFFF || b > 0xFFFF) continue;
      out.emplace_back(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
    } catch (const std::exception&) {
    }
  }
  return out;
}

std::optional<std::string> VirtualMonitor::OtherDisplaysText() {
  auto& env = Calls();
  const int32_t count = env.activeCount();
  if (count <= 1 || GdiName.empty()) return std::nullopt;
  std::string names;
  if (auto s = env.settings()) {
    for (const auto& d : s->Devices()) {
      if (d.attached && !Sys::AsciiIEquals(d.name, GdiName)) names += (names.empty() ? "" : ", ") + d.name;
    }
  }
  if (names.empty()) return std::to_string(count) + " displays active, no other names";
  return std::to_string(count) + " displays active, also " + names;
}

}  // namespace Pylonar::Companion::Displays
