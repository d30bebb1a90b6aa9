#include "main/kit/ui_timer.h"

#include <QCoreApplication>
#include <QThread>

namespace Pylonar::UI {

UiTimer::~UiTimer() { Stop(); }

void UiTimer::Post(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void UiTimer::Start(int64_t delayMs, int64_t periodMs, std::function<void()> fn) {
  Stop();
  alive_ = std::make_shared<int>(0);
  std::weak_ptr<int> alive = alive_;
  bool once = periodMs <= 0;
  auto body = std::make_shared<std::function<void()>>(std::move(fn));
  timer_ = Sys::GetClock().Schedule(delayMs, periodMs, [this, alive, once, body] {
    Post([this, alive, once, body] {
      if (alive.expired()) return;
      // A one-shot timer is over before its callback runs, so the callback may start it again.
      std::unique_ptr<Sys::Timer> fired;
      if (once) {
        fired = std::move(timer_);
        alive_.reset();
      }
      (*body)();
    });
  });
}

void UiTimer::Stop() {
  if (timer_) timer_->Cancel();
  timer_.reset();
  alive_.reset();
}

}  // namespace Pylonar::UI
