#include "main/ssh/sftp/sink_writer.h"

#include <utility>

namespace Pylonar::Sftp {

SinkWriter::SinkWriter(std::function<void(const char*, size_t)> sink) : sink_(std::move(sink)) {
  thread_ = std::thread([this] { Run(); });
}

SinkWriter::~SinkWriter() { End(); }

void SinkWriter::Put(const char* data, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  room_.wait(lock, [&] { return failed_ || queued_ + n <= Limit || queue_.empty(); });
  if (failed_) std::rethrow_exception(failed_);
  queue_.emplace_back(data, n);
  queued_ += n;
  ready_.notify_one();
}

void SinkWriter::Finish() {
  {
    std::unique_lock<std::mutex> lock(mu_);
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
    ready_.wait(lock, [&] { return ending_ || !queue_.empty(); });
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
