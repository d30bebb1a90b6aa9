// A process-wide slot for one handler that the application fills at start-up and the link
// code calls from its threads. Setting and reading are guarded; the handler runs outside the
// guard.
#pragma once

#include <functional>
#include <mutex>

namespace Pylonar::Base {

template <typename Signature>
class HookSlot {
 public:
  using Fn = std::function<Signature>;
  void Set(Fn fn) {
    std::lock_guard lock(mutex_);
    fn_ = std::move(fn);
  }
  Fn Get() const {
    std::lock_guard lock(mutex_);
    return fn_;
  }
  explicit operator bool() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(fn_);
  }

 private:
  mutable std::mutex mutex_;
  Fn fn_;
};

}  // namespace Pylonar::Base
