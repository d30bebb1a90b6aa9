// The sound of one viewer session: this PC's sound captured (or only what is not played here,
// when the viewer asked to hear it alone), sent through the session's sound queue as Opus when
// the viewer takes it (else as PCM), its format told again when the device's rate changes, and
// "no sound" told once when no device gave a rate for 4 s. Private to the stream library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/serve/stream/host_stats.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_item.h"
#include "main/serve/stream/stream_tap.h"
#include "platform/cancel.h"

namespace Pylonar::Companion {

class SessionSound {
 public:
  using Json = nlohmann::json;

  // What the sound uses of its session: the queues it adds to, the reply to the viewer, the
  // watching tap (none: none), whether the stream is paused, and the session's end.
  struct Links {
    StreamQueues* queues = nullptr;
    std::function<void(const Json&)> reply;
    std::function<std::shared_ptr<StreamTap>()> tap;
    const std::atomic<bool>* paused = nullptr;
    Sys::CancelSource* cancel = nullptr;
  };

  explicit SessionSound(Links links) : links_(std::move(links)) {}
  ~SessionSound() { Stop(); }
  SessionSound(const SessionSound&) = delete;
  SessionSound& operator=(const SessionSound&) = delete;

  // Starts the capture and its watch as the session's request asks; without a device the
  // session streams without sound.
  void Start(const Json& request);
  // The viewer takes the sound as datagrams beside the video.
  bool Datagrams() const { return datagrams_; }
  // A sound item left the queue (it was queued at `queuedAt`), and the times of the last
  // stats period for the viewer's report.
  void Sent(int64_t queuedAt) { times_.AddSince(queuedAt); }
  std::optional<Json> Times() { return times_.Snapshot(capture_); }
  // Ends the watch (after the session's cancel fired), then the capture and the encoder.
  void Join();
  void Stop();

  // The capture's callback.
  static void OnPcmFn(void* user, const int16_t* pcm, int32_t frames);

 private:
  void Format(int32_t rate);
  void Loop();
  void Pcm(const int16_t* pcm, int32_t frames);

  const Links links_;
  std::atomic<bool> datagrams_{false};
  bool opusWanted_ = false;
  ScreenStreamNative::Capture capture_ = nullptr;
  std::mutex lock_;
  ScreenStreamNative::Opus opus_ = nullptr;  // under lock_
  int32_t announcedRate_ = 0;
  SoundTimes times_;
  std::thread thread_;
};

}  // namespace Pylonar::Companion
