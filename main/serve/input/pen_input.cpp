#include "main/serve/input/pen_input.h"

#include <algorithm>
#include <cmath>

#include "main/base/app.h"

namespace Pylonar::Companion {

namespace {
void Log(const std::string& text) { Base::App::Log("pen: " + text); }
namespace P = PointerFlags;
constexpr uint32_t DownFlags = P::Down | P::InRange | P::InContact;  // 0x10006
constexpr uint32_t UpFlags = P::Up | P::InRange;                     // 0x40002
constexpr uint32_t HoverFlags = P::Update | P::InRange;              // 0x20002
constexpr uint32_t ContactFlags = P::Update | P::InRange | P::InContact;  // 0x20006
}  // namespace

SyntheticPen::SyntheticPen(std::shared_ptr<DeviceBackEnd> backEnd) : be_(std::move(backEnd)) {}

SyntheticPen::~SyntheticPen() {
  std::unique_ptr<Sys::Timer> t;
  {
    std::lock_guard hold(lock_);
    t = std::move(keepAlive_);
  }
}

PenRecord SyntheticPen::RecordOf(const Sample& s, uint32_t flags) {
  PenRecord r;
  r.x = s.x;
  r.y = s.y;
  r.flags = flags | P::Primary;
  const bool contact = (flags & P::InContact) != 0;
  r.penFlags = (s.barrel ? P::PenBarrel : 0) | (s.eraser ? P::PenInverted | (contact ? P::PenEraser : 0) : 0);
  if (contact) {
    int64_t p = 0;
    const double v = static_cast<double>(s.pressure) * 1024.0;
    if (std::isnan(v)) p = 0;
    else if (v >= 2147483648.0) p = 2147483647;
    else p = static_cast<int64_t>(std::trunc(v));
    r.pressure = static_cast<uint32_t>(std::clamp<int64_t>(p, 1, 1024));
  }
  r.tiltX = std::clamp(s.tiltX, -90, 90);
  r.tiltY = std::clamp(s.tiltY, -90, 90);
  return r;
}

bool SyntheticPen::InjectLocked(const Sample& s, uint32_t flags) { return be_->InjectPen(RecordOf(s, flags)); }

bool SyntheticPen::FailLocked() {
  if (failures_++ < 10) Log("injection failed: " + be_->LastError());
  last_.reset();
  pressed_ = false;
  return false;
}

// Made once per session and ended by Reset; with the pen out of range its ticks do nothing.
void SyntheticPen::KeepAliveLocked() {
  if (last_ && !keepAlive_) keepAlive_ = Sys::GetClock().Schedule(KeepAliveMs, KeepAliveMs, [this] { Tick(); });
}

bool SyntheticPen::SendSample(const Sample& in) {
  std::lock_guard hold(lock_);
  if (!device_ && !deviceFailed_) {
    device_ = be_->CreatePen();
    if (device_) Log("pen made");
    else {
      deviceFailed_ = true;
      Log("no pen: " + be_->LastError());
    }
  }
  if (!device_) return false;
  const bool inRange = last_.has_value();
  uint32_t flags = DownFlags | (inRange ? 0 : P::New);
  Sample s = in;
  switch (s.kind) {
    case u'l':
      if (!inRange) return true;
      if (pressed_ && !InjectLocked(*last_, UpFlags)) return FailLocked();
      pressed_ = false;
      s.x = last_->x;
      s.y = last_->y;
      flags = P::Update;
      break;
    case u'm':
      if (pressed_) flags = ContactFlags;
      break;
    case u'd':
      break;
    case u'u':
      if (!pressed_) return true;
      s.x = last_->x;
      s.y = last_->y;
      flags = UpFlags;
      break;
    default:
      s.kind = u'h';
      if (pressed_) {
        if (!InjectLocked(*last_, UpFlags)) return FailLocked();
        pressed_ = false;
      }
      flags = HoverFlags | (inRange ? 0 : P::New);
      break;
  }
  ++events_;
  if (!InjectLocked(s, flags)) return FailLocked();
  if (flags & P::Down) {
    pressed_ = true;
    if (downs_++ < 3)
      Log("down at " + std::to_string(s.x) + "," + std::to_string(s.y) + (s.eraser ? " (eraser)" : ""));
  }
  if (s.kind == u'u') pressed_ = false;
  if (s.kind == u'l') {
    last_.reset();
  } else {
    s.kind = pressed_ ? u'm' : u'h';
    last_ = s;
  }
  lastSend_ = Sys::TickMs();
  KeepAliveLocked();
  return true;
}

void SyntheticPen::Tick() {
  std::lock_guard hold(lock_);
  if (!last_) return;
  if (Sys::TickMs() - lastSend_ <= 49) return;
  if (InjectLocked(*last_, pressed_ ? ContactFlags : HoverFlags)) lastSend_ = Sys::TickMs();
  else FailLocked();
}

void SyntheticPen::Reset() {
  std::unique_ptr<Sys::Timer> timer;
  std::lock_guard hold(lock_);
  if (last_ && device_) {
    if (pressed_) InjectLocked(*last_, UpFlags);
    InjectLocked(*last_, P::Update);
  }
  if (events_ > 0)
    Log("session: " + std::to_string(events_) + " events, " + std::to_string(downs_) + " downs, " +
        std::to_string(failures_) + " failures");
  events_ = downs_ = failures_ = 0;
  last_.reset();
  pressed_ = false;
  timer = std::move(keepAlive_);
  if (device_) be_->DestroyPen();
  device_ = false;
  deviceFailed_ = false;
}

bool SyntheticPen::Send(int phase, int x, int y, double pressure, int tiltX, int tiltY, bool barrel, bool eraser) {
  Sample s;
  s.kind = phase == 0 ? u'h' : phase == 1 ? u'd' : phase == 3 ? u'u' : phase == 4 ? u'l' : u'm';
  s.x = x;
  s.y = y;
  s.pressure = static_cast<float>(pressure);
  s.tiltX = tiltX;
  s.tiltY = tiltY;
  s.barrel = barrel;
  s.eraser = eraser;
  return SendSample(s);
}

}  // namespace Pylonar::Companion
