#include "main/serve/input/virtual_pads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/serve/input/elevated.h"

namespace Pylonar::Companion {

namespace {
void Log(const std::string& text) { Base::App::Log("gamepads: " + text); }
}  // namespace

std::shared_ptr<ViewerPads> ViewerPads::Create(std::shared_ptr<DeviceBackEnd> bus, SendFn send, TaskFn task) {
  if (!task) task = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  std::shared_ptr<ViewerPads> p(new ViewerPads(std::move(bus), std::move(send), std::move(task)));
  std::weak_ptr<ViewerPads> weak = p;
  p->timer_ = Sys::GetClock().Schedule(RenewMs, RenewMs, [weak] {
    if (auto self = weak.lock()) self->RenewRumble();
  });
  return p;
}

ViewerPads::ViewerPads(std::shared_ptr<DeviceBackEnd> bus, SendFn send, TaskFn task)
    : bus_(std::move(bus)), send_(std::move(send)), task_(std::move(task)) {}

ViewerPads::~ViewerPads() { Dispose(); }

int32_t ViewerPads::IntOf(const Json& m, const char* key, int32_t def) {
  // The 64-bit read saturates an infinity where the int one gives def; a pad's axis takes it as
  // the end of its range.
  return static_cast<int32_t>(std::clamp<int64_t>(Base::JsonFields::Int64(m, key, def), std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

PadReport ViewerPads::ReportOf(const Json& m) {
  PadReport r;
  r.buttons = static_cast<uint16_t>(std::clamp(IntOf(m, ButtonsKey, 0), 0, 65535));
  r.leftTrigger = static_cast<uint8_t>(std::clamp(IntOf(m, LeftTriggerKey, 0), 0, 255));
  r.rightTrigger = static_cast<uint8_t>(std::clamp(IntOf(m, RightTriggerKey, 0), 0, 255));
  auto axis = [&](const char* k) { return static_cast<int16_t>(std::clamp(IntOf(m, k, 0), -32768, 32767)); };
  r.lx = axis(LxKey);
  r.ly = axis(LyKey);
  r.rx = axis(RxKey);
  r.ry = axis(RyKey);
  return r;
}

uint8_t ViewerPads::Ds4Axis(int32_t v, bool invert) {
  v = std::clamp(v, -32768, 32767);
  if (invert) v = ~v;
  return static_cast<uint8_t>((v + 32768) >> 8);
}

Ds4Report ViewerPads::Ds4Of(const PadReport& r) {
  static constexpr std::pair<uint16_t, uint16_t> table[] = {
      {0x1000, Ds4Button::Cross},        {0x2000, Ds4Button::Circle},        {0x4000, Ds4Button::Square},
      {0x8000, Ds4Button::Triangle},     {0x0100, Ds4Button::ShoulderLeft},  {0x0200, Ds4Button::ShoulderRight},
      {0x0020, Ds4Button::Share},        {0x0010, Ds4Button::Options},       {0x0040, Ds4Button::ThumbLeft},
      {0x0080, Ds4Button::ThumbRight},
  };
  Ds4Report d;
  for (const auto& [bit, button] : table)
    if (r.buttons & bit) d.buttons |= button;
  d.ps = (r.buttons & 0x0400) != 0;
  const bool up = r.buttons & 0x1, down = r.buttons & 0x2, left = r.buttons & 0x4, right = r.buttons & 0x8;
  const int v = up && !down ? -1 : down && !up ? 1 : 0, h = left && !right ? -1 : right && !left ? 1 : 0;
  using D = Ds4Report;
  static constexpr D::Dpad grid[3][3] = {{D::NorthWest, D::North, D::NorthEast},
                                         {D::West, D::None, D::East},
                                         {D::SouthWest, D::South, D::SouthEast}};
  d.dpad = grid[v + 1][h + 1];
  d.leftTrigger = r.leftTrigger;
  d.rightTrigger = r.rightTrigger;
  if (r.leftTrigger > 30) d.buttons |= Ds4Button::TriggerLeft;
  if (r.rightTrigger > 30) d.buttons |= Ds4Button::TriggerRight;
  d.lx = Ds4Axis(r.lx, false);
  d.ly = Ds4Axis(r.ly, true);
  d.rx = Ds4Axis(r.rx, false);
  d.ry = Ds4Axis(r.ry, true);
  return d;
}

bool ViewerPads::SendTo(int slot, PadTarget& pad, const Json& m) {
  try {
    const PadReport r = ReportOf(m);
    if (pad.IsDs4()) pad.Submit(Ds4Of(r));
    else pad.Submit(r);
    return true;
  } catch (const std::exception& e) {
    Log("pad " + std::to_string(slot) + ": report failed: " + e.what());
    return false;
  }
}

void ViewerPads::StartCreationLocked(int slot) {
  if (creating_[slot]) return;
  creating_[slot] = true;
  std::weak_ptr<ViewerPads> weak = weak_from_this();
  task_([weak, slot] {
    if (auto self = weak.lock()) self->Create(slot);
  });
}

void ViewerPads::Apply(const Json& m) {
  const int32_t slot = IntOf(m, PadKey, -1);
  if (slot < 0 || slot > 3) return;
  std::unique_ptr<PadTarget> taken;
  {
    std::lock_guard hold(padsLock_);
    if (disposed_) return;
    const auto rel = m.find(ReleaseKey);
    const bool wantDs4 = m.value(KindKey, std::string()) == Ds4Kind;
    if (rel != m.end() && rel->is_boolean() && rel->get<bool>()) {
      pending_[slot].reset();
      taken = std::move(pads_[slot]);
    } else if (pads_[slot]) {
      if (ds4_[slot] != wantDs4) {
        Log("pad " + std::to_string(slot) + " becomes " + (wantDs4 ? "a DualShock 4" : "an Xbox 360 pad"));
        taken = std::move(pads_[slot]);
        pending_[slot] = m;
        StartCreationLocked(slot);
      } else if (!SendTo(slot, *pads_[slot], m)) {
        taken = std::move(pads_[slot]);
      }
    } else if (!failed_) {
      pending_[slot] = m;
      StartCreationLocked(slot);
    }
  }
  if (taken) ReleasePad(slot, std::move(taken), false);
}

void ViewerPads::Create(int slot) {
  bool ds4 = false;
  {
    std::lock_guard hold(padsLock_);
    ds4 = pending_[slot] && pending_[slot]->value(KindKey, std::string()) == Ds4Kind;
  }
  const int64_t start = Sys::TickMs();
  Log("making pad " + std::to_string(slot) + (ds4 ? " (DualShock 4)" : " (Xbox 360)"));
  std::unique_ptr<PadTarget> made;
  std::weak_ptr<ViewerPads> weak = weak_from_this();
  for (int attempt = 1; attempt <= 3 && !made && !disposed_; ++attempt) {
    try {
      made = bus_->CreatePad(ds4, [weak, slot](uint8_t large, uint8_t small) {
        if (auto self = weak.lock()) self->Rumble(slot, large, small);
      });
      if (!made) throw std::runtime_error(bus_->LastError());
      if (attempt > 1) Log("pad " + std::to_string(slot) + " made on attempt " + std::to_string(attempt));
    } catch (const std::exception& e) {
      Log("pad " + std::to_string(slot) + " attempt " + std::to_string(attempt) + " failed: " + e.what());
      made.reset();
      if (attempt < 3) Sys::GetClock().SleepMs(attempt == 1 ? 500 : 1500);
    }
  }
  bool notify = false;
  std::unique_ptr<PadTarget> discard;
  {
    std::lock_guard hold(padsLock_);
    creating_[slot] = false;
    std::optional<Json> m = std::exchange(pending_[slot], std::nullopt);
    const bool disposed = disposed_;
    if (made && !disposed && m && (m->value(KindKey, std::string()) == Ds4Kind) != ds4) {
      pending_[slot] = std::move(m);
      discard = std::move(made);
      StartCreationLocked(slot);
    } else if (made && !disposed && m) {
      ds4_[slot] = ds4;
      Log("pad " + std::to_string(slot) + " ready after " + std::to_string(Sys::TickMs() - start) + " ms");
      if (SendTo(slot, *made, *m)) {
        pads_[slot] = std::move(made);
        return;
      }
      discard = std::move(made);
    } else if (made) {
      discard = std::move(made);
    } else if (!disposed) {
      failed_ = true;
      notify = true;
    }
  }
  if (discard) {
    Log("pad " + std::to_string(slot) + " not kept");
    ReleasePad(slot, std::move(discard), true);
  }
  if (notify) Send(Json{{TypeKey, FailedType}});
}

void ViewerPads::ReleasePad(int slot, std::unique_ptr<PadTarget> pad, bool quiet) {
  pad.reset();
  std::pair<uint8_t, uint8_t> was;
  {
    std::lock_guard hold(rumbleLock_);
    was = std::exchange(rumble_[slot], {0, 0});
  }
  if (was.first != 0 || was.second != 0) SendRumble(slot, 0, 0, 0);
  if (!quiet) Log("pad " + std::to_string(slot) + " removed");
}

void ViewerPads::Send(const Json& message) {
  if (!send_) return;
  // Called from the timer and the devices' threads: a viewer that has gone only loses the message.
  try {
    send_(message);
  } catch (const std::exception& e) {
    Log(std::string("not sent: ") + e.what());
  }
}

void ViewerPads::SendRumble(int slot, uint8_t large, uint8_t small, int64_t ms) {
  Send(Json{{TypeKey, RumbleType}, {PadKey, slot}, {LargeKey, large}, {SmallKey, small}, {DurationKey, ms}});
}

void ViewerPads::Rumble(int slot, uint8_t large, uint8_t small) {
  if (slot < 0 || slot > 3) return;
  {
    std::lock_guard hold(rumbleLock_);
    if (disposed_ || rumble_[slot] == std::make_pair(large, small)) return;
    rumble_[slot] = {large, small};
  }
  SendRumble(slot, large, small, large == 0 && small == 0 ? 0 : RumbleMs);
}

void ViewerPads::RenewRumble() {
  for (int slot = 0; slot < 4; ++slot) {
    std::pair<uint8_t, uint8_t> r;
    {
      std::lock_guard hold(rumbleLock_);
      if (disposed_) return;
      r = rumble_[slot];
    }
    if (r.first != 0 || r.second != 0) SendRumble(slot, r.first, r.second, RumbleMs);
  }
}

void ViewerPads::Dispose() {
  std::unique_ptr<Sys::Timer> timer = std::move(timer_);
  timer.reset();
  std::array<std::unique_ptr<PadTarget>, 4> taken;
  {
    std::lock_guard hold(padsLock_);
    if (disposed_) return;
    disposed_ = true;
    for (int i = 0; i < 4; ++i) {
      taken[i] = std::move(pads_[i]);
      pending_[i].reset();
    }
  }
  for (int i = 0; i < 4; ++i)
    if (taken[i]) ReleasePad(i, std::move(taken[i]), false);
}

// ---------------------------------------------------------------------------------------------

UinputPadBus::UinputPadBus(std::function<std::optional<std::string>()> problem, std::string serviceProgram,
                           std::string serviceSha256)
    : problem_(std::move(problem)), program_(std::move(serviceProgram)), sha_(std::move(serviceSha256)) {}

std::optional<std::string> UinputPadBus::ProblemText(bool refresh) {
  std::lock_guard hold(probeLock_);
  const int64_t now = Sys::TickMs();
  if (!refresh && probed_ && now - lastProbe_ < ProbeLifeMs) return cached_;
  try {
    cached_ = problem_ ? problem_() : std::optional<std::string>(Base::Lang::Tr("게임패드 버스가 없습니다."));
  } catch (const std::exception& e) {
    cached_ = e.what();
  }
  probed_ = true;
  lastProbe_ = now;
  return cached_;
}

std::optional<int> UinputPadBus::Problem(bool refresh) {
  if (ProblemText(refresh)) return NotStarted;
  return std::nullopt;
}

std::string UinputPadBus::RestartNeededText() { return Base::Lang::Tr("게임패드 버스 설치를 마치려면 이 PC를 다시 시작하세요."); }

std::optional<std::string> UinputPadBus::InstallBus() {
  const std::string failed = Base::Lang::Tr("게임패드 버스를 설치하지 못했습니다.");
  try {
    if (program_.empty()) return Base::Lang::Tr("게임패드 버스의 파일이 없습니다.");
    const int64_t result = Elevated::Run(program_, {"vigem-install"}, sha_, 600000, true);
    if (!Elevated::Started(result)) return failed;
    const int32_t code = Elevated::ExitCode(result);
    if (code == 2003) return failed;
    if (code == -1) return Base::Lang::Tr("게임패드 버스 설치가 제시간에 끝나지 않았습니다.");
    Log("bus install ended with " + std::to_string(code));
    if (!ProblemText(true)) return std::nullopt;
    if (code == 1602) return Base::Lang::Tr("게임패드 버스 설치가 취소되었습니다.");
    if (code == 1641 || code == 3010) return RestartNeededText();
    return Base::Lang::TrFormat("게임패드 버스 설치에 실패했습니다(코드 {0}).", static_cast<int>(code));
  } catch (const std::exception& e) {
    Log(std::string("bus install: ") + e.what());
    return Base::Lang::Tr("게임패드 버스 설치가 예기치 않게 멈췄습니다.");
  }
}

}  // namespace Pylonar::Companion
