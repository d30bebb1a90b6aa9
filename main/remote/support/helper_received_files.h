// The files the host sends to the helper: the file thread's queue of the host's file messages
// (one per connection), each file written to a private temporary file as it comes, then held
// until the person saves it (in the download folder, under a free name) or declines it. The
// helper owns it and hands it itself: the session's phase, the notices and the transfer events
// are the helper's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Companion {

class SupportHelper;

// A bounded queue of the host's file messages; a full queue drops the message.
class HelperFileQueue {
 public:
  explicit HelperFileQueue(size_t capacity) : capacity_(capacity) {}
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

class HelperReceivedFiles {
 public:
  static constexpr size_t OpenFilesMax = 4;
  static constexpr int64_t FreeSpaceKept = 536870912LL;
  static constexpr int64_t PendingMax = 8589934592LL;
  static constexpr size_t QueueSize = 4096;
  static constexpr const char* IncomingPrefix = "in-";

  // A received file waiting for the person's decision.
  struct Pending {
    std::string Name, TempPath;
    int64_t Size = 0;
    bool operator==(const Pending&) const = default;
  };

  explicit HelperReceivedFiles(SupportHelper& helper);
  ~HelperReceivedFiles();
  HelperReceivedFiles(const HelperReceivedFiles&) = delete;
  HelperReceivedFiles& operator=(const HelperReceivedFiles&) = delete;

  // A new connection's queue; the last one closes.
  std::shared_ptr<HelperFileQueue> OpenQueue();
  // The session ended: its queue closes.
  void CloseQueue();
  // A file message of the host for the current queue; false when there is none or it is full.
  bool Offer(std::vector<uint8_t> message);
  // The file thread of session `generation`: takes the queue's messages until it closes or
  // the session moves on, then drops the files still coming.
  void ReceiveLoop(uint32_t generation, std::shared_ptr<HelperFileQueue> queue);
  void Accept(const Pending& pending);
  void Decline(const Pending& pending);
  // The session ended: the undecided files are deleted.
  void PurgePending();
  // A new session starts: the files saved in the one before are no longer its to list.
  void ForgetSaved();
  std::vector<Pending> PendingFiles() const;
  // The saved files: name, and where they were saved.
  std::vector<std::pair<std::string, std::string>> SavedFiles() const;
  static std::string TempFolder();
  // The saved name for `name` in `folder`: the name, else the name with (2), (3) ...
  static std::string FreeName(const std::string& folder, const std::string& name);

 private:
  struct Incoming;
  void OnFileStart(uint32_t id, const std::string& name, int64_t size);
  void OnFileChunk(const std::vector<uint8_t>& message);
  void OnFileEnd(uint32_t id, bool complete);

  SupportHelper& helper_;
  std::map<uint32_t, std::unique_ptr<Incoming>> incoming_;  // the file thread's own
  std::mutex queueLock_;
  std::shared_ptr<HelperFileQueue> queue_;
  mutable std::mutex pendingLock_, savedLock_;
  std::vector<Pending> pending_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace Pylonar::Companion
