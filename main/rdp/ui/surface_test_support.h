// What the surface tests share: waiting for a condition while the UI thread runs its events.
#pragma once

#include <QCoreApplication>

#include <cstdint>
#include <functional>

#include "testsupport/helpers.h"

namespace Pylonar::Tests {

inline bool Pump(const std::function<bool()>& done, int64_t timeoutMs) {
  return WaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }, timeoutMs);
}

}  // namespace Pylonar::Tests
