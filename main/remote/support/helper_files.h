// The file thread's queue and its record of one file being received.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/remote/support/support_helper.h"

namespace Pylonar::Companion {

// A bounded queue of the host's file messages; a full queue drops the message.
class SupportHelper::FileQueue {
 public:
  explicit FileQueue(size_t capacity) : capacity_(capacity) {}
  bool Offer(std::vector<uint8_t> message) {
    {
      std::lock_guard lock(m_);
      if (closed_ || queue_.size() >= capacity_) return false;
      queue_.push_back(std::move(message));
    }
    cv_.notify_one();
    return true;
  }
  // The next message; nothing once the queue is closed (what it still held is dropped).
  std::optional<std::vector<uint8_t>> Take() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (closed_) return std::nullopt;
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }
  void Close() {
    {
      std::lock_guard lock(m_);
      closed_ = true;
      queue_.clear();
    }
    cv_.notify_all();
  }

 private:
  size_t capacity_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> queue_;
  bool closed_ = false;
};

struct SupportHelper::Incoming {
  ~Incoming() { Close(); }
  void Close();
  int fd = -1;  // made with O_EXCL|O_NOFOLLOW, mode 0600, in the private folder
  std::string tempPath, name;
  int64_t size = -1, received = 0;
  int lastPercent = -1;
};

}  // namespace Pylonar::Companion
