/*
 * Bytes pass from the caller to one worker thread through a queue of blocks, with all shared state
 * under mu_. Put fills the last block and Run takes the front one, calling the sink with the mutex
 * released so that Put can go on meanwhile. Finish drains the queue and reports a failure; End,
 * which the destructor runs alone, drains and joins without reporting.
 */
#include "main/ssh/sftp/sink_writer.h"

#include <algorithm>
#include <utility>

namespace Pylonar::Sftp {

SinkWriter::SinkWriter(std::function<void(const char*, size_t)> sink) : sink_(std::move(sink)) {
  thread_ = std::thread([this] { Run(); });
}

SinkWriter::~SinkWriter() { End(); }

void SinkWriter::Put(const char* data, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  // An empty queue admits a piece of any size: 5 MiB never fits under the 4 MiB limit and would
  // otherwise wait for ever.
  room_.wait(lock, [&] { return failed_ || queued_ + n <= Limit || queue_.empty(); });
  if (failed_) std::rethrow_exception(failed_);
  if (queue_.empty() || queue_.back().size() + n > BlockBytes) {
    queue_.emplace_back();
    queue_.back().reserve(std::max(BlockBytes, n));
  }
  queue_.back().append(data, n);
  queued_ += n;
  if (FrontReady()) ready_.notify_one();
}

bool SinkWriter::FrontReady() const {
  return !queue_.empty() && (queue_.size() > 1 || queue_.front().size() >= BlockBytes || flushing_ || ending_);
}

void SinkWriter::Finish() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    flushing_ = true;
    ready_.notify_one();
    // An empty queue is not enough, since the last piece may still be inside the sink; idle_ tells
    // that it came back.
    room_.wait(lock, [&] { return failed_ || (queue_.empty() && idle_); });
    if (failed_) std::rethrow_exception(failed_);
  }
  End();
}

void SinkWriter::End() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SinkWriter::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ready_.wait(lock, [&] { return ending_ || FrontReady(); });
    // Checked instead of ending_, so blocks still queued when the end comes are written before the
    // thread leaves.
    if (queue_.empty()) return;
    std::string piece = std::move(queue_.front());
    queue_.pop_front();
    idle_ = false;
    lock.unlock();
    std::exception_ptr error;
    try {
      sink_(piece.data(), piece.size());
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    idle_ = true;
    queued_ -= piece.size();
    if (error) {
      failed_ = error;
      queue_.clear();
      queued_ = 0;
    }
    room_.notify_all();
  }
}

}  // namespace Pylonar::Sftp
