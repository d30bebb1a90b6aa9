/*
 * Keeps lists of listeners under a mutex and wraps each announcement in a closure handed to
 * later_. The closure holds the data by value but this object by pointer, so the object must
 * outlive what it has queued.
 */
#include "main/play/adventure/adv_notices.h"

#include <exception>
#include <string>

#include "main/base/app.h"
#include "platform/clock.h"

namespace Pylonar::Play {

AdvNotices::AdvNotices(Later later, PlayEvent playEvent) : later_(std::move(later)), playEvent_(std::move(playEvent)) {}

void AdvNotices::OnChanged(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(lock_);
  changed_.push_back(std::move(fn));
}

void AdvNotices::OnToast(std::function<void(const AdvToast&)> fn) {
  std::lock_guard<std::mutex> g(lock_);
  toasts_.push_back(std::move(fn));
}

void AdvNotices::OnFightStarted(std::function<void(const AdvBoss::Live&)> fn) {
  std::lock_guard<std::mutex> g(lock_);
  fights_.push_back(std::move(fn));
}

template <class Fn, class... A>
void AdvNotices::CallAll(const std::vector<Fn>& listeners, const char* what, const A&... args) {
  // The copy lets a listener register another one from inside its call without a deadlock; the new
  // one is first heard next time.
  std::vector<Fn> list;
  {
    std::lock_guard<std::mutex> g(lock_);
    list = listeners;
  }
  for (auto& fn : list) {
    try {
      fn(args...);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Adventure: a ") + what + " listener failed: " + e.what());
    }
  }
}

void AdvNotices::Changed() {
  later_([this] { CallAll(changed_, "change"); });
}

void AdvNotices::Raise(const AdvToast& toast) {
  later_([this, toast] {
    // The time is read when the closure runs, so the gap lies between notices shown, not raised.
    const int64_t now = Sys::TickMs();
    const int64_t last = lastToastTick_.load();
    // A last tick of 0 means that none was shown yet.
    if (!toast.Forced() && last != 0 && now - last < ToastGapMs) return;
    lastToastTick_ = now;
    CallAll(toasts_, "notice", toast);
    if (toast.What == AdvToast::Kind::BossReady && playEvent_) playEvent_(toast.A, toast.B);
  });
}

void AdvNotices::FightStarted(const AdvBoss::Live& fight) {
  later_([this, fight] { CallAll(fights_, "fight", fight); });
}

}  // namespace Pylonar::Play
