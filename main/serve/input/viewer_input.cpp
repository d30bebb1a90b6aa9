/*
 * Turns one viewer's messages into key, button, pointer and gamepad input. Apart from gamepads, an
 * injection asks InjectRoute where to go: a null route means the local input object, anything else
 * is the service's. Numbered keys, buttons and texts share one counter that drops copies, and what
 * goes down is recorded with the route it took, for ReleaseHeld. orderLock_ is held across a whole
 * ordered injection, which takes routeLock_ and then inputLock_ inside it, so neither of those may
 * be held when taking orderLock_.
 */
#include "main/serve/input/viewer_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/base/app.h"
#include "main/service_link/secure_source.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {

void Log(const std::string& text) { Base::App::Log("viewer input: " + text); }

// Casting NaN or an out-of-range double to an integer is undefined, so both are dealt with first:
// NaN gives 0 and 3e9 gives 2147483647. The cast itself truncates towards zero.
int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                         static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// `owned`: the route connects and closes the source; else another holds it open.
class ServiceRoute final : public SecureRoute {
 public:
  ServiceRoute(std::shared_ptr<ServiceLink::SecureSource> s, bool owned) : s_(std::move(s)), owned_(owned) {}
  bool Connect() override { return owned_ ? s_->Connect() : s_->IsOpen(); }
  bool IsOpen() override { return s_->IsOpen(); }
  void Dispose() override {
    if (owned_) s_->Dispose();
  }
  void Key(uint16_t vk, bool down, bool extended) override { s_->Key(vk, down, extended); }
  void Button(int index, bool down) override { s_->Button(index, down); }
  void MoveBy(int32_t dx, int32_t dy) override { s_->MoveBy(dx, dy); }
  void MoveTo(double x, double y) override { s_->MoveTo(x, y); }
  void Wheel(int notches, bool horizontal) override { s_->Wheel(notches, horizontal); }

 private:
  std::shared_ptr<ServiceLink::SecureSource> s_;
  bool owned_;
};

}  // namespace

std::shared_ptr<SecureRoute> MakeServiceRoute(std::function<bool()> alive) {
  return std::make_shared<ServiceRoute>(ServiceLink::SecureSource::Create(std::move(alive)), true);
}

std::shared_ptr<SecureRoute> MakeBorrowedRoute(std::shared_ptr<ServiceLink::SecureSource> source) {
  return std::make_shared<ServiceRoute>(std::move(source), false);
}

ViewerInput::ViewerInput(Neighbours parts) : p_(std::move(parts)) {}

ViewerInput::~ViewerInput() { End(); }

// On a view 1920 wide with its left edge at 100, x 1.0 gives 2019, the last column, and 0.5 gives
// 1059.5, cut to 1059. NaN counts as 0.
std::pair<int32_t, int32_t> ViewerInput::MapPoint(const ViewRect& v, double x, double y) {
  const double fx = std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0), fy = std::isnan(y) ? 0 : std::clamp(y, 0.0, 1.0);
  return {Saturate(fx * (v.width - 1) + v.left), Saturate(fy * (v.height - 1) + v.top)};
}

std::string ViewerInput::WordOfIndex(int index) { return index == 2 ? "right" : index == 1 ? "middle" : "left"; }

// Unknown words come out as left, which is why InjectButton and Pointer leave out x1 and x2 on a
// service route.
int ViewerInput::IndexOfWord(const std::string& word) { return word == "right" ? 2 : word == "middle" ? 1 : 0; }

// A decision is kept for RouteLifeMs, and a null one, meaning local, counts as well; a route that
// has closed is decided anew at once. The order is local input where it works, then the streamed
// monitor's open route, then a source of our own.
std::shared_ptr<SecureRoute> ViewerInput::InjectRoute() {
  std::lock_guard hold(routeLock_);
  const int64_t now = Sys::TickMs();
  if (routeChecked_ && now - routeCheckedAt_ < RouteLifeMs && (!route_ || route_->IsOpen())) return route_;
  routeChecked_ = true;
  routeCheckedAt_ = now;
  auto disposeOwn = [&](const char* why) {
    if (!ownSource_) return;
    ownSource_->Dispose();
    ownSource_.reset();
    Log(std::string("service route closed: ") + why);
  };
  auto& in = p_.input;
  // An open desktop is not enough: with a more privileged window in front, input still goes on to
  // the service. elevatedSeen_ only keeps the log to changes.
  if (!in || in->CanOpenInputDesktop()) {
    const bool e = in && in->ForegroundElevated();
    if (e != elevatedSeen_) {
      elevatedSeen_ = e;
      Log(e ? "the foreground window is more privileged" : "the foreground window is ours to drive");
    }
    if (!e) {
      disposeOwn("the desktop takes local input again");
      route_.reset();
      return route_;
    }
  }
  const bool usable = p_.serviceUsable && p_.serviceUsable();
  if (usable && p_.monitorRoute) {
    if (auto m = p_.monitorRoute(); m && m->IsOpen()) {
      route_ = m;
      return route_;
    }
  }
  if (ownSource_ && !ownSource_->IsOpen()) disposeOwn("it closed");
  // After a failure at 10000 ms no new attempt is made before 15000; until then ownSource_ is null
  // and input stays local. A source that merely closed starts no such wait.
  if (ownSource_ || (retried_ && now - routeRetryAt_ < RouteRetryMs)) {
    route_ = ownSource_;
    return route_;
  }
  if (!usable) {
    routeRetryAt_ = now;
    retried_ = true;
    Log("the service cannot be used; local input");
    route_.reset();
    return route_;
  }
  // Connecting happens under routeLock_, so other injections wait for the outcome instead of
  // opening a second source.
  auto s = p_.openRoute ? p_.openRoute() : nullptr;
  if (s && s->Connect()) {
    ownSource_ = s;
    Log("service route opened");
  } else {
    if (s) s->Dispose();
    routeRetryAt_ = now;
    retried_ = true;
    Log("service route failed; local input");
  }
  route_ = ownSource_;
  return route_;
}

// A non-empty word means a button and `code` is ignored. Letters have their own map because the
// same code may name a different key by place. A repeated down overwrites the route with the
// latest one.
void ViewerInput::TrackHeld(int code, const std::string& word, bool down, bool viaService, bool byLetter) {
  std::lock_guard hold(inputLock_);
  if (!word.empty()) {
    if (down) heldButtons_[word] = viaService;
    else heldButtons_.erase(word);
  } else {
    auto& keys = byLetter ? heldLetters_ : heldKeys_;
    if (down)
      keys[code] = viaService;
    else
      keys.erase(code);
  }
}

// Codes 1 to 511 hold the key in the low byte and the extended flag in 0x100: 0x125 is sent as key
// 0x25, extended. A letter code outside that range is treated as a place. The code is tracked
// after ImeKey, so a later release names the key that was sent.
void ViewerInput::InjectKey(int code, bool down, bool byLetter) {
  byLetter = byLetter && code > 0 && code < 512;
  if (p_.input && !byLetter) code = p_.input->ImeKey(code);
  auto route = InjectRoute();
  if (route) {
    if (code > 0 && code < 512) route->Key(static_cast<uint16_t>(code & 0xFF), down, (code & 0x100) != 0);
  } else if (p_.input) {
    if (byLetter)
      p_.input->SendLetterKey(code, down);
    else
      p_.input->SendKey(code, down);
  }
  TrackHeld(code, {}, down, route != nullptr, byLetter);
}

void ViewerInput::InjectButton(const std::string& word, bool down) {
  auto route = InjectRoute();
  if (route) {
    if (word == "x1" || word == "x2") return;
    route->Button(IndexOfWord(word), down);
  } else if (p_.input) {
    p_.input->Button(word, down);
  }
  TrackHeld(0, word, down, route != nullptr);
}

// With 7 as the last number, another 7 is dropped and 9 runs, after which a late 8 is dropped. A
// seq of 0 or less skips the check. The lock stays held while injecting so that events go out in
// order.
void ViewerInput::Ordered(int64_t seq, int kind, const std::string& word, int code, bool down) {
  std::lock_guard hold(orderLock_);
  if (seq > 0 && seq <= lastInputSeq_) return;
  if (seq > 0) lastInputSeq_ = seq;
  if (kind == 1) InjectButton(word.empty() ? "left" : word, down);
  else
    InjectKey(code, down, kind == 2);
}

// `type` runs under orderLock_, so it must not call Ordered, Batch or LastInputSeq.
void ViewerInput::OrderedText(int64_t seq, const std::function<void()>& type) {
  std::lock_guard hold(orderLock_);
  if (seq > 0 && seq <= lastInputSeq_) return;
  if (seq > 0) lastInputSeq_ = seq;
  type();
}

// TakeUntyped runs even after the person was told, and the flag is set only once something was
// missing.
std::u32string ViewerInput::UntypedOnce() {
  std::u32string missing = p_.input ? p_.input->TakeUntyped() : std::u32string();
  if (missing.empty() || untypedTold_.exchange(true)) return {};
  Log("characters the PC's layout cannot type: " + std::to_string(missing.size()));
  return missing;
}

void ViewerInput::Batch(const Json& events) {
  if (!events.is_array()) return;
  auto valid = [](const Json& e) {
    return e.is_array() && e.size() >= 4 && e[0].is_number() && e[1].is_number() && e[2].is_number() &&
           (e[3].is_number() || e[3].is_boolean());
  };
  std::lock_guard hold(orderLock_);
  int64_t smallest = std::numeric_limits<int64_t>::max();
  for (const auto& e : events)
    if (valid(e)) smallest = std::min(smallest, e[0].get<int64_t>());
  // With 5 as the last number, a batch of 5, 6, 7 runs 6 and 7, while 8, 9 is left whole because 6
  // has not come. Without a valid element `smallest` keeps its start value and nothing runs.
  if (smallest == std::numeric_limits<int64_t>::max() || smallest > lastInputSeq_ + 1) return;
  for (const auto& e : events) {
    if (!valid(e)) continue;
    const int64_t s = e[0].get<int64_t>();
    if (s <= lastInputSeq_) continue;
    lastInputSeq_ = s;
    const bool down = e[3].is_boolean() ? e[3].get<bool>() : e[3].get<double>() != 0;
    const int code = Saturate(e[2].get<double>());
    if (e[1].get<double>() == 1) InjectButton(WordOfIndex(code), down);
    else InjectKey(code, down);
  }
}

void ViewerInput::Pointer(const std::string& action, const std::string& word, int x, int y, int notches,
                          const ViewRect& screen) {
  const bool press = action == "down", release = action == "up";
  auto route = InjectRoute();
  if (route) {
    // Undoes MapPoint: pixel 2019 on a view at 100, 1920 wide, is 1919 / 1919 = 1.0. The lower
    // bound of 1 avoids dividing by zero on a one-pixel view. The move comes first so that a click
    // lands there.
    route->MoveTo(static_cast<double>(x - screen.left) / std::max(screen.width - 1, 1),
                  static_cast<double>(y - screen.top) / std::max(screen.height - 1, 1));
    if (action == "wheel") route->Wheel(notches, false);
    if ((press || release) && word != "x1" && word != "x2") route->Button(IndexOfWord(word), press);
  } else if (p_.input) {
    p_.input->Mouse(action, word, x, y, notches);
  }
  if (press || release) TrackHeld(0, word, press, route != nullptr);
}

void ViewerInput::Wheel(int notches, bool horizontal) {
  if (auto route = InjectRoute()) route->Wheel(notches, horizontal);
  else if (p_.input) p_.input->Wheel(notches, horizontal);
}

// Totals make up for lost messages: after 100, a lost 130 and then 150 still move by 50.
void ViewerInput::RelativeTotals(int64_t seq, int64_t x, int64_t y) {
  int64_t dx, dy;
  {
    std::lock_guard hold(inputLock_);
    if (seq <= lastMoveSeq_) return;
    lastMoveSeq_ = seq;
    dx = x - lastMoveX_;
    dy = y - lastMoveY_;
    lastMoveX_ = x;
    lastMoveY_ = y;
  }
  if (dx == 0 && dy == 0) return;
  // The new totals are already stored, so after a reset from 250000 to 0 the next total of 12
  // moves by 12. The limit also keeps the casts below in range.
  if (std::abs(dx) >= JumpLimit || std::abs(dy) >= JumpLimit) return;  // the viewer reset its totals
  if (auto route = InjectRoute()) route->MoveBy(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
  else if (p_.input) p_.input->MouseRaw(static_cast<int>(dx), static_cast<int>(dy));
}

void ViewerInput::Pad(int64_t seq, const Json& message) {
  if (!p_.padsAllowed) return;
  const auto it = message.find("pad");
  if (it == message.end() || !it->is_number_integer()) return;
  const int64_t index = it->get<int64_t>();
  if (index < 0 || index > 3) return;
  std::shared_ptr<PadSink> pads;
  {
    // Each pad has its own sequence, so news of one does not outdate another. The sink is made on
    // first use, and Apply runs on a copy of the pointer, outside the lock.
    std::lock_guard hold(inputLock_);
    if (seq <= padSeq_[index]) return;
    padSeq_[index] = seq;
    if (!pads_ && p_.makePads) pads_ = p_.makePads(p_.sendToViewer);
    pads = pads_;
  }
  if (pads) pads->Apply(message);
}

// Swapping the maps out empties them under the lock, so a second call does not release the same
// keys again.
void ViewerInput::ReleaseHeld() {
  std::map<int, bool> keys, letters;
  std::map<std::string, bool> buttons;
  {
    std::lock_guard hold(inputLock_);
    keys.swap(heldKeys_);
    letters.swap(heldLetters_);
    buttons.swap(heldButtons_);
  }
  if (keys.empty() && letters.empty() && buttons.empty()) return;
  Log("releasing " + std::to_string(keys.size() + letters.size()) + " keys and " + std::to_string(buttons.size()) +
      " buttons");
  // Takes the route as it stands rather than calling InjectRoute, which might open a new one. If
  // it has closed, the releases go to local input.
  std::shared_ptr<SecureRoute> route;
  {
    std::lock_guard hold(routeLock_);
    route = route_ && route_->IsOpen() ? route_ : nullptr;
  }
  // One failing release must not leave the rest held.
  auto guarded = [](auto f) {
    try {
      f();
    } catch (const std::exception& e) {
      Log(std::string("a release failed: ") + e.what());
    }
  };
  for (const auto* held : {&keys, &letters})
    for (const auto& [code, viaService] : *held)
      guarded([&, code = code, viaService = viaService, letter = held == &letters] {
        if (viaService && route && code > 0 && code < 512)
          route->Key(static_cast<uint16_t>(code & 0xFF), false, (code & 0x100) != 0);
        else if (p_.input && letter)
          p_.input->SendLetterKey(code, false);
        else if (p_.input)
          p_.input->SendKey(code, false);
      });
  for (const auto& [word, viaService] : buttons)
    guarded([&, word = word, viaService = viaService] {
      if (viaService && route) route->Button(IndexOfWord(word), false);
      else if (p_.input) p_.input->Button(word, false);
    });
}

// Runs once, also from the destructor. It lifts no keys, so ReleaseHeld belongs before it, while
// route_ is still there. Pads are let go outside inputLock_, and a monitor's route is dropped
// without being disposed.
void ViewerInput::End() {
  if (ended_.exchange(true)) return;
  std::shared_ptr<PadSink> pads;
  {
    std::lock_guard hold(inputLock_);
    pads = std::exchange(pads_, nullptr);
  }
  pads.reset();
  std::lock_guard hold(routeLock_);
  if (ownSource_) ownSource_->Dispose();
  ownSource_.reset();
  route_.reset();
}

}  // namespace Pylonar::Companion
