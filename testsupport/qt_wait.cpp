#include "testsupport/qt_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace Pylonar::Tests {

bool PumpUntil(const std::function<bool()>& pred, int64_t timeoutMs) {
  const int64_t limit = Scaled(timeoutMs);
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    if (pred()) return true;
    if (timer.elapsed() >= limit) return pred();
    // The loop sleeps until an event comes or the short timer ends it, so the wait is no busy
    // loop and a condition set by another thread is seen soon.
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

void PumpPosted() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace Pylonar::Tests
