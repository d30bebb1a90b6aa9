#include "service/virtual_display.h"

#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "service/console_move.h"
#include "service/displaytopo/qvv.h"
#include "service/displaytopo/randr_backend.h"
#include "service/parameters.h"
#include "service/service_hooks.h"
#include "service/service_log.h"
#include "service/vdd_settings.h"

namespace Pylonar::Service {

namespace {

void Sleep(int64_t ms) { Sys::GetClock().SleepMs(ms); }

// The logged number of a hide: 100 - r for a negative result, else r.
uint32_t HideNumber(int r) { return static_cast<uint32_t>(r < 0 ? 100 - r : r); }

uint32_t AbsResult(int r) { return static_cast<uint32_t>(r < 0 ? -r : r); }

}  // namespace

VddTopology RandrTopology() {
  using namespace DisplayTopo;
  auto with = [](int failed, auto fn) {
    auto b = RandrBackend::Open();
    return b ? fn(*b) : failed;
  };
  VddTopology t;
  t.show = [with](const std::string& key, int w, int h, int rate, std::string* name) {
    return with(-2, [&](DisplayBackend& b) { return Show(b, key, w, h, rate, name); });
  };
  t.hide = [with](const std::string& key) { return with(-2, [&](DisplayBackend& b) { return Hide(b, key); }); };
  t.shown = [with](const std::string& key) { return with(-2, [&](DisplayBackend& b) { return VddShown(b, key); }); };
  t.dump = [](const std::string& key) {
    std::string text = "unreadable";
    if (auto b = RandrBackend::Open()) Dump(*b, key, text);
    if (text.size() > 1023) text.resize(1023);
    return text;
  };
  t.activeCount = [with] { return with(-1, [](DisplayBackend& b) { return ActiveCount(b); }); };
  t.applyDatabase = [with] { return with(0, [](DisplayBackend& b) { return Restore(b); }) == 1; };
  t.applyExtend = [with] { return with(EIO, [](DisplayBackend& b) { return b.ApplyExtend(); }); };
  return t;
}

VirtualDisplay::VirtualDisplay(std::unique_ptr<VddDevice> device, VddTopology topology, LogFn log)
    : device_(std::move(device)), topo_(std::move(topology)), log_(std::move(log)) {
  neighbours_.offCounter = [] { return 0u; };
  neighbours_.showCounter = [] { return 0u; };
  neighbours_.raiseOff = [] {};
  neighbours_.sessionNumber = [] { return 999u * 1000u; };
  neighbours_.spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
}

void VirtualDisplay::Bind(VddNeighbours neighbours) {
  if (neighbours.offCounter) neighbours_.offCounter = std::move(neighbours.offCounter);
  if (neighbours.showCounter) neighbours_.showCounter = std::move(neighbours.showCounter);
  if (neighbours.raiseOff) neighbours_.raiseOff = std::move(neighbours.raiseOff);
  if (neighbours.sessionNumber) neighbours_.sessionNumber = std::move(neighbours.sessionNumber);
  if (neighbours.spawn) neighbours_.spawn = std::move(neighbours.spawn);
}

void VirtualDisplay::LogDump(const char* word, const std::string& id) {
  std::string text = topo_.dump(id);
  log_(word, text.c_str(), neighbours_.sessionNumber());
}

NamedResult VirtualDisplay::On(uint16_t width, uint16_t height, uint16_t rateField, const ModeList& modes) {
  if (IsVddRunning(*device_)) Hide();
  std::string id = device_->InstanceId();
  if (id.empty()) return {'x', {}, 0};
  const int rate = rateField & 0x7fff;
  const bool hdr = (rateField & 0x8000) != 0;
  if (width < VddMinWidth || width > VddMaxWidth || height < VddMinHeight || height > VddMaxHeight ||
      rate < VddMinRate || rate > VddMaxRate) {
    return {'n', {}, 0};
  }
  if (!WriteVddSettings(width, height, rate, hdr, modes, log_)) return {'n', {}, 0};
  bool ok = device_->SetState(IsVddRunning(*device_) ? DicsPropChange : DicsEnable);
  log_(ok ? "vdd-on" : "vdd-on-fail", nullptr, static_cast<uint32_t>(width) * 10000u + height);
  if (!ok) return {'n', {}, 0};
  auto self = shared_from_this();
  neighbours_.spawn([self] { self->CopyLogsLater(); });
  return {'Y', id, 0};
}

int VirtualDisplay::Layout(const std::string& id, int w, int h, int rate, std::string* name) {
  const int64_t start = Sys::TickMs();
  int r = 0, refused = 0;
  for (;;) {
    r = topo_.show(id, w, h, rate, name);
    if (r == 1) break;
    if (r == -1 && ++refused >= 17) break;
    if (Sys::TickMs() - start >= VddLayoutMs) break;
    Sleep(250);
  }
  if (r == 1) log_("vdd-layout", nullptr, 1);
  else log_("vdd-layout-fail", topo_.dump(id).c_str(), neighbours_.sessionNumber());
  return r;
}

NamedResult VirtualDisplay::ShowMode(const std::string& id, uint16_t width, uint16_t height, uint16_t rate) {
  std::string name;
  int r = Layout(id, width, height, rate, &name);
  log_(r == 1 ? "vdd-shown" : "vdd-show-fail", nullptr, r == 1 ? 1u : AbsResult(r));
  if (r != 1) {
    LogVddProblem(*device_, "vdd-fail", log_);
    return {'n', {}, r};
  }
  auto self = shared_from_this();
  uint32_t off = neighbours_.offCounter();
  neighbours_.spawn([self, id, width, height, rate, off] { self->Watch(id, width, height, rate, off); });
  return {'Y', name, 0};
}

void VirtualDisplay::Watch(const std::string& id, int w, int h, int rate, uint32_t offAtStart) {
  int64_t since = Sys::TickMs();
  int fallOuts = 0;
  while (Sys::TickMs() - since < VddWatchMs && neighbours_.offCounter() == offAtStart) {
    Sleep(100);
    if (neighbours_.offCounter() != offAtStart) return;
    if (topo_.shown(id) != 0) continue;  // shown, or the query failed: nothing to do
    LogDump("vdd-fell-out", id);
    if (++fallOuts >= VddFallOutsMax) return;
    int r = 0;
    for (int attempt = 0; attempt < 12 && neighbours_.offCounter() == offAtStart; ++attempt) {
      if (attempt > 0) Sleep(250);
      r = topo_.show(id, w, h, rate, nullptr);
      if (r == 1) break;
    }
    log_(r == 1 ? "vdd-shown-again" : "vdd-show-again-fail", nullptr, r == 1 ? 1u : AbsResult(r));
    if (r == 1) LogDump("vdd-now", id);
    since = Sys::TickMs();
  }
}

void VirtualDisplay::Hide() {
  neighbours_.raiseOff();
  if (!IsVddRunning(*device_)) return;
  std::string id = device_->InstanceId();
  // The result outlives a wait that gives up: the worker may publish it later.
  auto result = std::make_shared<std::atomic<int>>(-9);
  auto self = shared_from_this();
  neighbours_.spawn([self, id, result] {
    int r = self->topo_.hide(id);
    if (r == 0) {
      self->LogDump("vdd-hide-absent", id);
      for (int i = 0; i < 10 && r == 0; ++i) {
        Sleep(100);
        if (self->topo_.shown(id) == 1) {
          r = self->topo_.hide(id);
          self->log_("vdd-hide-late", nullptr, HideNumber(r));
        }
      }
    }
    result->store(r);
  });
  for (int i = 0; i < 50 && result->load() == -9; ++i) Sleep(100);
  int r = result->load();
  if (r == 1) log_("vdd-hidden", nullptr, 0);
  else log_("vdd-hide", nullptr, HideNumber(r));
}

void VirtualDisplay::Off() {
  if (device_->InstanceId().empty() || IsVddDisabled(*device_)) return;
  log_("vdd-off", nullptr, 0);
  device_->SetState(DicsDisable);
}

void VirtualDisplay::HideAndRestore() {
  Hide();
  int before = topo_.activeCount();
  // Each release writes its own deadline, and its restore removes only that one, so
  // overlapping restores do not end each other's wait.
  uint64_t deadline = static_cast<uint64_t>(Sys::UnixMs() + VddRestoreAheadMs);
  UpdateParams([deadline](ParamsDoc& doc) { doc["VddRestoreUntil"] = deadline; });
  Off();
  auto self = shared_from_this();
  uint32_t show = neighbours_.showCounter();
  neighbours_.spawn([self, before, show, deadline] { self->Restore(before, show, deadline); });
}

void VirtualDisplay::Restore(int countBefore, uint32_t showAtStart, uint64_t deadline) {
  for (int i = 0; i < 30; ++i) {
    if (countBefore <= 0 || topo_.activeCount() != countBefore) break;
    Sleep(200);
  }
  Sleep(500);
  bool moved = ReadParamDword("MovedSession").has_value();
  if (neighbours_.showCounter() != showAtStart && IsVddRunning(*device_)) {
    log_("vdd-restore-skipped", nullptr, 0);
    if (moved) WriteMovedDisplays(1);
  } else {
    bool applied = false;
    for (int attempt = 0; attempt < 8 && !applied; ++attempt) {
      applied = topo_.applyDatabase();
      if (!applied) Sleep(250);
    }
    Sleep(500);
    int n = topo_.activeCount();
    if (n < 1) {
      log_("vdd-restore-extend", nullptr, static_cast<uint32_t>(topo_.applyExtend()));
      Sleep(500);
      n = topo_.activeCount();
    }
    LogDump("vdd-after-off", device_->InstanceId());
    log_(applied ? "vdd-restore" : "vdd-restore-fail", nullptr, static_cast<uint32_t>(n));
    if (moved) WriteMovedDisplays(n);
  }
  UpdateParams([deadline](ParamsDoc& doc) {
    auto it = doc.find("VddRestoreUntil");
    if (it != doc.end() && it->is_number_unsigned() && it->get<uint64_t>() == deadline) doc.erase(it);
  });
}

void VirtualDisplay::CopyLogsLater() {
  Sleep(3000);
  LogVddProblem(*device_, "vdd-3s", log_);
  Sleep(4000);
  CopyDriverLog(log_);
}

void VirtualDisplay::ClearLeftovers() {
  if (IsVddRunning(*device_)) HideAndRestore();
  else Off();
}

void AddVirtualDisplayFeatures(SecureFeatures& f, const std::shared_ptr<VirtualDisplay>& vdd) {
  f.vddShow = [vdd](uint16_t w, uint16_t h, uint16_t rate, const ModeList& modes) { return vdd->On(w, h, rate, modes); };
  f.vddMode = [vdd](const std::string& id, uint16_t w, uint16_t h, uint16_t rate) { return vdd->ShowMode(id, w, h, rate); };
  f.vddHide = [vdd] { vdd->Hide(); };
  f.vddOff = [vdd] { vdd->Off(); };
  f.vddHideRestoreOff = [vdd] { vdd->HideAndRestore(); };
  auto previous = f.clearLeftovers;
  f.clearLeftovers = [vdd, previous] {
    vdd->ClearLeftovers();
    if (previous) previous();
  };
}

void AddVirtualDisplayNeighbours(ServiceNeighbours& neighbours) {
  neighbours.vddOff = [] {
    auto log = [](const char* w, const char* d, uint32_t n) { LogEvent(w, d, n); };
    VirtualDisplay vdd(MakeRandrVddDevice(log), RandrTopology(), log);
    vdd.Off();
  };
  neighbours.vddUninstall = [] {
    DeleteParam("VddInstance");
    DeleteParam("VddState");
    RemoveVddFiles();
    return 0;
  };
}

}  // namespace Pylonar::Service
