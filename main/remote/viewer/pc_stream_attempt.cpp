#include "main/remote/viewer/pc_stream_attempt.h"

#include "main/remote/viewer/pc_stream_client_shared.h"

namespace Pylonar::Companion {

std::optional<std::string> StreamAttempt::EndReason() const {
  std::lock_guard<std::mutex> hold(reasonLock_);
  return endReason_;
}

void StreamAttempt::Restart() {
  state_ = 0;
  {
    std::lock_guard<std::mutex> hold(reasonLock_);
    endReason_.reset();
  }
  connected_ = false;
}

bool StreamAttempt::Run() {
  std::lock_guard<std::mutex> hold(stateLock_);
  if (ending_ || state_ == 2) return false;
  state_ = 1;
  return true;
}

bool StreamAttempt::Finish(const std::optional<std::string>& reason) {
  {
    std::lock_guard<std::mutex> hold(stateLock_);
    if (state_ == 2) return false;
    state_ = 2;
  }
  if (!ending_ && reason) {
    std::lock_guard<std::mutex> hold(reasonLock_);
    endReason_ = reason;
    Log("ended: " + *reason);
  }
  return true;
}

void StreamAttempt::MarkBroken() {
  if (!ending_ && state_ != 2) broken_ = true;
}

}  // namespace Pylonar::Companion
