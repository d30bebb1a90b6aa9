/*
 * Turns viewer frames into injected touch frames and keeps the state between them under one lock.
 * Apply completes a frame from the contacts already down, sends it through SendLocked and commits
 * the new state only once the injection succeeded. While contacts are down, Tick repeats them from
 * the timer when no frame went out lately. A failed injection forgets all contacts, and ReleaseAll
 * ends a session so that the next one starts with a new device.
 */
#include "main/serve/input/touch_input.h"

#include <algorithm>

#include "main/base/app.h"

namespace Pylonar::Companion {

namespace {
void Log(const std::string& text) { Base::App::Log("touch: " + text); }
namespace P = PointerFlags;
}  // namespace

TouchInput::TouchInput(std::shared_ptr<DeviceBackEnd> backEnd) : be_(std::move(backEnd)) {}

TouchInput::~TouchInput() {
  std::unique_ptr<Sys::Timer> t;
  {
    std::lock_guard hold(lock_);
    t = std::move(keepAlive_);
  }
  if (t) t->Cancel();
}

uint32_t TouchInput::FlagsOf(char16_t kind) {
  if (kind == u'd') return P::Down | P::InRange | P::InContact;
  if (kind == u'u') return P::Up;
  return P::Update | P::InRange | P::InContact;
}

size_t TouchInput::ActiveCount() {
  std::lock_guard hold(lock_);
  return active_.size();
}

// Each viewer contact gets a slot of its own while it is down (the lowest free one), so
// contacts with ids past the device's range never merge into one finger; -1 when all ten are
// taken.
int TouchInput::SlotOfLocked(int32_t id, bool assign) {
  if (auto it = slots_.find(id); it != slots_.end()) return it->second;
  if (!assign) return -1;
  for (int s = 0; s < Contacts; ++s) {
    const bool used = std::any_of(slots_.begin(), slots_.end(), [s](const auto& e) { return e.second == s; });
    if (!used) {
      slots_[id] = s;
      return s;
    }
  }
  return -1;
}

// Slots are assigned here, before the injection; when it fails, the callers clear them. A contact
// without a slot is left out, and a batch that leaves no record counts as failed.
bool TouchInput::SendLocked(const std::vector<Finger>& batch) {
  std::vector<TouchRecord> frame;
  for (const Finger& f : batch) {
    const int slot = SlotOfLocked(f.id, true);
    if (slot < 0) continue;
    TouchRecord r;
    r.slot = slot;
    r.x = f.x;
    r.y = f.y;
    r.flags = FlagsOf(f.kind) | P::Confidence | (f.id == primary_ ? P::Primary : 0);
    r.l = f.x - 12;
    r.t = f.y - 12;
    r.r = f.x + 12;
    r.b = f.y + 12;
    frame.push_back(r);
  }
  return !frame.empty() && be_->InjectTouch(frame);
}

// The timer is made once and only ends with the session (cancelled outside the lock, since a
// running tick waits for it); stopped, its ticks do nothing.
void TouchInput::KeepAliveLocked(bool on) {
  keepAliveOn_ = on;
  if (on && !keepAlive_) keepAlive_ = Sys::GetClock().Schedule(KeepAliveMs, KeepAliveMs, [this] { Tick(); });
}

bool TouchInput::Apply(const std::vector<Finger>& fingers) {
  if (fingers.empty()) return true;
  std::lock_guard hold(lock_);
  // The device is made with the first frame. A refusal is remembered, so later frames fail at once
  // until ReleaseAll clears it.
  if (active_.empty() && !device_ && !deviceFailed_) {
    device_ = be_->CreateTouch(Contacts);
    if (device_) Log("touch screen made");
    else {
      deviceFailed_ = true;
      Log("no touch screen: " + be_->LastError());
    }
  }
  if (!device_) return false;
  // A lost finger was down when an injection failed. Its frames are refused whole, or its next
  // move would count as a new down; its lift is refused too but clears it, so the down after that
  // goes through.
  if (std::any_of(fingers.begin(), fingers.end(), [&](const Finger& f) { return lost_.count(f.id) != 0; })) {
    for (const Finger& f : fingers)
      if (f.kind == u'u') lost_.erase(f.id);
    return false;
  }
  std::vector<Finger> batch;
  // A lift goes out at the last position sent and is dropped for a contact not down; a move of an
  // unknown contact becomes its down.
  for (const Finger& f : fingers) {
    const auto it = active_.find(f.id);
    if (f.kind == u'u') {
      if (it != active_.end()) batch.push_back({it->first, it->second.x, it->second.y, u'u'});
    } else if (f.kind == u'd' || it == active_.end()) {
      batch.push_back({f.id, f.x, f.y, u'd'});
    } else {
      batch.push_back(f);
    }
  }
  // With 1 and 2 down and a frame that only moves 2, contact 1 is added as a move in place.
  for (const auto& [id, f] : active_)
    if (std::none_of(batch.begin(), batch.end(), [id = id](const Finger& b) { return b.id == id; }))
      batch.push_back({id, f.x, f.y, u'm'});
  if (batch.empty()) return true;
  // Primary is chosen only when nothing was down. Once it lifts, no other contact inherits the
  // role until all are up.
  if (active_.empty()) {
    const auto d = std::find_if(batch.begin(), batch.end(), [](const Finger& b) { return b.kind == u'd'; });
    primary_ = d == batch.end() ? -1 : d->id;
  }
  ++batches_;
  if (SendLocked(batch)) {
    for (const Finger& b : batch) {
      if (b.kind == u'u') {
        if (b.id == primary_) primary_ = -1;
        ++lifts_;
        active_.erase(b.id);
        slots_.erase(b.id);
      } else {
        // `&&` keeps the counter to downs alone; the first six of a session are logged.
        if (b.kind == u'd' && downs_++ < 6)
          Log("down " + std::to_string(b.id) + " at " + std::to_string(b.x) + "," + std::to_string(b.y) +
              (b.id == primary_ ? " (primary)" : ""));
        active_[b.id] = {b.id, b.x, b.y, u'm'};
      }
    }
    lastSend_ = Sys::TickMs();
    KeepAliveLocked(!active_.empty());
    return true;
  }
  active_.clear();
  slots_.clear();
  primary_ = -1;
  for (const Finger& f : fingers)
    if (f.kind != u'u') lost_.insert(f.id);
  KeepAliveLocked(false);
  if (failures_++ < 20) Log("injection failed: " + be_->LastError() + " (" + std::to_string(batch.size()) + " contacts)");
  return false;
}

void TouchInput::Tick() {
  std::lock_guard hold(lock_);
  if (!keepAliveOn_) return;
  if (active_.empty()) {
    KeepAliveLocked(false);
    return;
  }
  // A frame sent 20 ms ago makes this tick pass; the next one, at about 70 ms, repeats the
  // contacts.
  if (Sys::TickMs() - lastSend_ <= 49) return;
  std::vector<Finger> all;
  for (const auto& [id, f] : active_) all.push_back({id, f.x, f.y, u'm'});
  if (SendLocked(all)) {
    lastSend_ = Sys::TickMs();
    ++keepAlives_;
    return;
  }
  // `lost_` stays as it is here, so a finger still held starts again as a down with its next move.
  active_.clear();
  slots_.clear();
  primary_ = -1;
  KeepAliveLocked(false);
  if (failures_++ < 20) Log("keep-alive failed: " + be_->LastError());
}

void TouchInput::ReleaseAll() {
  std::vector<Finger> lifts;
  {
    std::lock_guard hold(lock_);
    for (const auto& [id, f] : active_) lifts.push_back({id, f.x, f.y, u'u'});
  }
  // Lifting comes before DestroyTouch below, while the device can still take it. Apply edits
  // `active_`, hence the copy.
  if (!lifts.empty()) {
    Apply(lifts);
    Log("lifted " + std::to_string(lifts.size()) + " contacts");
  }
  // Declared before the guard, so the timer is destroyed after the lock is released and a tick
  // waiting for the lock can finish.
  std::unique_ptr<Sys::Timer> timer;
  std::lock_guard hold(lock_);
  if (batches_ > 0)
    Log("session: " + std::to_string(batches_) + " frames, " + std::to_string(downs_) + " downs, " +
        std::to_string(lifts_) + " lifts, " + std::to_string(keepAlives_) + " keep-alives, " + std::to_string(failures_) +
        " failures");
  batches_ = downs_ = lifts_ = keepAlives_ = failures_ = 0;
  lost_.clear();
  active_.clear();
  slots_.clear();
  primary_ = -1;
  KeepAliveLocked(false);
  timer = std::move(keepAlive_);
  if (device_) be_->DestroyTouch();
  device_ = false;
  deviceFailed_ = false;
}

}  // namespace Pylonar::Companion
