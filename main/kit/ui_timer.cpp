#include "main/kit/ui_timer.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace Pylonar::UI {

namespace {

// The thread the application ran on, once there was one. After the application has gone (the
// process ending), a post from any other thread is dropped: it would run the UI's code on that
// thread (a timer's thread) while the UI is torn down.
std::atomic<QThread*> gUiThread{nullptr};

}  // namespace

UiTimer::~UiTimer() { Stop(); }

bool UiTimer::Post(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) {
    QThread* ui = gUiThread.load();
    if (ui && QThread::currentThread() != ui) return false;
    fn();
    return true;
  }
  gUiThread = app->thread();
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  return true;
}

void UiTimer::Start(int64_t delayMs, int64_t periodMs, std::function<void()> fn) {
  Stop();
  if (auto* app = QCoreApplication::instance()) gUiThread = app->thread();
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
