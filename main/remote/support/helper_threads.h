// The helper's own threads (the file loop, the sending of files, the ending of a session) and
// the ending's pause, which gives the end message its time to leave unless the helper is being
// disposed. The helper owns it; `JoinAll` is its last step.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Pylonar::Companion {

class HelperThreads {
 public:
  static constexpr int64_t EndDisposeMs = 300;

  void Add(std::thread worker);
  // Joins the threads added so far; one that is the calling thread (the helper's last owner
  // may be one of them) is on its way out and is let go.
  void JoinAll();
  // JoinAll with the ending pauses cut short.
  void JoinDisposing();
  // The ending's pause: EndDisposeMs, or until the helper is disposed.
  void EndPause();

 private:
  std::mutex workersLock_;
  std::vector<std::thread> workers_;
  std::mutex disposeLock_;
  std::condition_variable disposeCv_;
  bool disposing_ = false;
};

}  // namespace Pylonar::Companion
