// Runs an action when the scope ends, however it ends (a request unregistered, a report made).
#pragma once

#include <functional>
#include <utility>

namespace Pylonar::Link {

class ScopeEnd {
 public:
  explicit ScopeEnd(std::function<void()> action) : action_(std::move(action)) {}
  ~ScopeEnd() {
    if (action_) action_();
  }
  ScopeEnd(const ScopeEnd&) = delete;
  ScopeEnd& operator=(const ScopeEnd&) = delete;

 private:
  std::function<void()> action_;
};

}  // namespace Pylonar::Link
