#include "stream/session_status.h"

#include "stream/stream_sys.h"

namespace Pylonar::Stream {

void SessionStatus::SetError(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = text.substr(0, 255);
}

std::string SessionStatus::Error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void SessionStatus::ErrorToHdrText() {
  std::lock_guard<std::mutex> lock(mutex_);
  hdrText_ = error_;
  error_.clear();
}

void SessionStatus::SetHdrText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  hdrText_ = text;
}

std::string SessionStatus::HdrText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hdrText_;
}

void SessionStatus::MarkStart() { startTick_.store(Sys::TickMs()); }

void SessionStatus::MarkFirstPicture() { firstPicture_.store(Sys::TickMs() - startTick_.load() + 1); }

}  // namespace Pylonar::Stream
