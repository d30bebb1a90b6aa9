// The bytes of a download on their way to its sink, handed to the sink on a thread of their
// own, so that the SSH client's I/O thread goes on decrypting the next answers while the last
// ones are written to the disk. The sink gets every byte in order, exactly as handed in, also
// when the download stops with an error after them; once the sink throws, nothing more
// reaches it and the next Put throws the same error.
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

  std::function<void(const char*, size_t)> sink_;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  bool ending_ = false;
  bool idle_ = true;  // the writing thread holds no piece
  std::exception_ptr failed_;
  std::thread thread_;
};

}  // namespace Pylonar::Sftp
