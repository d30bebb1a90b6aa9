// The thread the software encoders run on, one picture behind the session thread: it is handed
// one encode at a time and says, when asked, whether the last one went through. An encode
// that threw is remembered until the worker ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Pylonar::Stream {

class EncodeWorker {
 public:
  // Whether an encode finished since the last Wait, and whether it went through.
  struct Result {
    bool done = false;
    bool ok = false;
  };

  EncodeWorker() = default;
  ~EncodeWorker() { End(); }
  EncodeWorker(const EncodeWorker&) = delete;
  EncodeWorker& operator=(const EncodeWorker&) = delete;

  // Hands the worker its next encode (true when it went through); the thread starts on first
  // use. Call only after Wait, so that at most one encode is in hand.
  void Hand(std::function<bool()> encode);
  // Waits until the encode in hand has finished (at once without one); none once an encode
  // threw.
  std::optional<Result> Wait();
  // Ends the thread after the encode in hand.
  void End();

 private:
  void Main();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<bool()> encode_;
  bool busy_ = false;
  bool quit_ = false;
  bool threw_ = false;
  bool done_ = false;
  bool ok_ = false;
};

}  // namespace Pylonar::Stream
