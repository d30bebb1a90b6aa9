// The file thread's queue and its record of one file being received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/companion/support/helper/support_helper.h"

namespace Pylonar::Companion {

// A bounded queue of the host's file messages; a full queue drops the message.
class SupportHelper::FileQueue {
 public:
  explicit FileQueue(size_t capacity) : capacity_(capacity) {}
  bool Offer(std::vector<uint8_t> message) {
    {
      std::lock_guard lock(m_);
      if (queue_.size() >= capacity_) return false;
      queue_.push_back(std::move(message));
    }
    cv_.notify_one();
    return true;
  }
  // Waits real time (the file thread's poll of its generation), at most `ms`.
  std::optional<std::vector<uint8_t>> Take(int64_t ms) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !queue_.empty(); })) return std::nullopt;
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  size_t capacity_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> queue_;
};

struct SupportHelper::Incoming {
  std::ofstream stream;
  std::string tempPath, name;
  int64_t size = -1, received = 0;
  int lastPercent = -1;
};

}  // namespace Pylonar::Companion
