// What a viewer stream session sends as stream data, queued for its one sender thread: video
// access units and format announcements, sound blocks, pointer items. Three bounded queues
// behind one lock: adding never waits, and the sender takes from the first non-empty queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Pylonar::Companion {

struct StreamItem {
  std::shared_ptr<const std::vector<uint8_t>> Data;  // empty for a control item
  bool Key = false;
  int64_t Time = 0;                // video: µs; -1 sound; -2 control
  std::function<void()> Send;      // control items only
  uint8_t Generation = 0;
  int32_t Flags = 0;               // frame flags & 0x2C
  int32_t HostMicros = -1;
  int64_t Queued = 0;              // PerfCounter when queued

  static constexpr int64_t SoundTime = -1;
  static constexpr int64_t ControlTime = -2;
  size_t Size() const { return Data ? Data->size() : 0; }
};

class StreamQueues {
 public:
  enum Which { Video = 0, Sound = 1, Pointer = 2 };
  static constexpr size_t Capacity[3] = {32, 64, 64};

  // False when the queue is full or completed.
  bool TryAdd(Which q, StreamItem item) {
    {
      std::lock_guard<std::mutex> hold(m_);
      if (completed_ || q_[q].size() >= Capacity[q]) return false;
      q_[q].push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }
  // The next item, video first; none when completed and empty.
  std::optional<StreamItem> Take() {
    std::unique_lock<std::mutex> hold(m_);
    for (;;) {
      for (auto& q : q_)
        if (!q.empty()) {
          StreamItem it = std::move(q.front());
          q.pop_front();
          return it;
        }
      if (completed_) return std::nullopt;
      cv_.wait(hold);
    }
  }
  size_t Count(Which q) {
    std::lock_guard<std::mutex> hold(m_);
    return q_[q].size();
  }
  void Complete() {
    {
      std::lock_guard<std::mutex> hold(m_);
      completed_ = true;
    }
    cv_.notify_all();
  }
  bool Completed() {
    std::lock_guard<std::mutex> hold(m_);
    return completed_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<StreamItem> q_[3];
  bool completed_ = false;
};

}  // namespace Pylonar::Companion
