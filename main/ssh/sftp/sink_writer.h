// The bytes of a download on their way to its sink, handed to the sink on a thread of their
// own, so that the SSH client's I/O thread goes on decrypting the next answers while the last
// ones are written to the disk. The sink gets every byte in order, also when the download stops
// with an error after them, the pieces gathered into blocks of up to BlockBytes (a piece is never
// cut); once the sink throws, nothing more reaches it and the next Put throws the same error.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Pylonar::Sftp {

class SinkWriter {
 public:
  // Bytes waiting for the sink at most; Put waits above it.
  static constexpr size_t Limit = size_t{4} << 20;
  // The pieces handed in are gathered into blocks of up to this many bytes, and the writing
  // thread takes a block once it is full (or at the end): a download's 32 KiB answers then cost
  // the disk one write and the writing thread one wake-up per eight of them, not one each.
  static constexpr size_t BlockBytes = size_t{256} << 10;

  explicit SinkWriter(std::function<void(const char*, size_t)> sink);
  // Hands what is still waiting to the sink first (unless it failed).
  ~SinkWriter();
  SinkWriter(const SinkWriter&) = delete;
  SinkWriter& operator=(const SinkWriter&) = delete;

  // Queues a copy of the bytes; throws what the sink threw.
  void Put(const char* data, size_t n);
  // Waits until the sink has every byte; throws what it threw.
  void Finish();

 private:
  void Run();
  void End();
  // The front block may go to the sink: it is full, another is behind it, or the end came.
  bool FrontReady() const;

  std::function<void(const char*, size_t)> sink_;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool ending_ = false;
  bool flushing_ = false;  // Finish is waiting: a block that is not full goes too
  bool idle_ = true;  // the writing thread holds no piece
  std::exception_ptr failed_;
  std::thread thread_;
};

}  // namespace Pylonar::Sftp
