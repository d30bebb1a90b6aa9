/*
 * Plays incoming stream sound through PulseAudio and limits how far it can fall behind. Start
 * opens the device; Play then uses Reap to forget the units already played, and drops or writes
 * the new one. Output begins paused, runs once enough is queued and pauses again when the queue
 * empties, so a gap is followed by a fresh build-up. lock_ guards the queue, flags and counters,
 * while PulseDevice takes its main loop's own lock against PulseAudio's thread.
 */
#include "main/remote/viewer/pc_stream_sound.h"

#include <pulse/pulseaudio.h>

#include "main/base/app.h"

namespace Pylonar::Companion {

namespace {

void Log(const std::string& line) { Base::App::Log("Stream sound: " + line); }

// A playback stream of the default sink on a threaded main loop of its own.
class PulseDevice final : public SoundDevice {
 public:
  explicit PulseDevice(std::string name) : name_(std::move(name)) {}
  ~PulseDevice() override { Close(); }

  // Blocks until the server has accepted the context and then the stream, or one of them fails. An
  // earlier connection is closed first.
  bool Open(int32_t rate, std::string* error) override {
    Close();
    rate_ = rate;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return Fail("no main loop", error);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Pylonar");
    // The loop is passed as user data so that the callback can wake the waits below.
    pa_context_set_state_callback(context_, &PulseDevice::Signal, loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0)
      return Fail(pa_strerror(pa_context_errno(context_)), error);
    // The loop's thread is running from here on, so the context and stream are used under its
    // lock.
    pa_threaded_mainloop_lock(loop_);
    for (;;) {
      const auto s = pa_context_get_state(context_);
      if (s == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(s)) {
        // The text is read under the lock, which must be released before Fail: Close stops the
        // loop, and doing that with the lock held would deadlock.
        const std::string why = pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_);
        return Fail(why, error);
      }
      // Waiting releases the lock so that callbacks can run. A wake-up does not say which state
      // was reached, so the loop checks again.
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 2};
    stream_ = pa_stream_new(context_, name_.c_str(), &format, nullptr);
    pa_stream_set_state_callback(stream_, &PulseDevice::StreamSignal, loop_);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // A tenth of a second in bytes: a 16-bit stereo frame takes 4, so 48000 Hz gives 19200.
    attr.tlength = static_cast<uint32_t>(rate * 4 / 10);
    // No prebuffering by the server: PcStreamSound decides when enough is queued and uncorks the
    // stream itself.
    attr.prebuf = 0;
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // Data written while corked waits for Restart. The automatic timing updates supply the indexes
    // that Unplayed reads.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      const std::string why = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      return Fail(why, error);
    }
    for (;;) {
      const auto s = pa_stream_get_state(stream_);
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) {
        const std::string why = pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_);
        return Fail(why, error);
      }
      pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  bool Write(const uint8_t* data, size_t n) override {
    if (stream_ == nullptr) return false;
    pa_threaded_mainloop_lock(loop_);
    const bool ok = pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) == 0;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  void Pause() override { Cork(1); }
  void Restart() override { Cork(0); }

  // Bytes written but not yet read for playback. It is 0 without a stream, before any timing has
  // arrived, or when an index is marked corrupt.
  size_t Unplayed() override {
    if (stream_ == nullptr) return 0;
    pa_threaded_mainloop_lock(loop_);
    size_t n = 0;
    if (const pa_timing_info* t = pa_stream_get_timing_info(stream_); t != nullptr) {
      const int64_t w = t->write_index, r = t->read_index;
      if (t->write_index_corrupt == 0 && t->read_index_corrupt == 0 && w > r) n = static_cast<size_t>(w - r);
    }
    pa_threaded_mainloop_unlock(loop_);
    return n;
  }

  // Stopping the loop ends its thread, so the stream and context can then be released without the
  // lock; the loop goes last because both use it. It also clears up a partly finished Open, and a
  // second call does nothing.
  void Close() override {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_stop(loop_);
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

 private:
  static void Signal(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  static void StreamSignal(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void Done(pa_stream*, int, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  void Cork(int on) {
    if (stream_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    // Waits for the operation to finish before returning; Done supplies the wake-up.
    if (pa_operation* op = pa_stream_cork(stream_, on, &PulseDevice::Done, loop_)) {
      while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
      pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  bool Fail(const std::string& why, std::string* error) {
    if (error != nullptr) *error = why;
    Close();
    return false;
  }

  std::string name_;
  int32_t rate_ = 0;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundDevice> MakePulseDevice(const std::string& streamName) {
  return std::make_unique<PulseDevice>(streamName);
}

// Takes ownership of the device; null selects PulseAudio.
PcStreamSound::PcStreamSound(std::unique_ptr<SoundDevice> device)
    : device_(device ? std::move(device) : MakePulseDevice("Pylonar stream")) {}

void PcStreamSound::Start(int32_t rate) {
  std::lock_guard<std::mutex> hold(lock_);
  // Starting again at the same rate keeps the queue. After a failed open open_ is false, so the
  // same rate is tried again.
  if (open_ && rate_ == rate) return;
  Close();
  rate_ = rate;
  std::string error;
  if (!device_->Open(rate, &error)) {
    Log("cannot open the output: " + error);
    return;
  }
  open_ = true;
  playing_ = false;
  dropping_ = false;
  Log("playing at " + std::to_string(rate) + " Hz");
}

// Call with lock_ held. Compares the bytes queued here with those the device still has to play.
void PcStreamSound::Reap() {
  size_t unplayed = device_->Unplayed();
  size_t total = 0;
  for (size_t n : queue_) total += n;
  // The oldest units are the ones played.
  while (!queue_.empty() && total > unplayed) {
    // A partly played unit stays. With three units of 3840 bytes and 5000 unplayed, the first goes
    // (7680 left), and the second stays because 3840 would be less than 5000.
    if (total - queue_.front() < unplayed) break;
    total -= queue_.front();
    queue_.pop_front();
  }
  // Pausing here makes Play build up StartMs of sound again before output resumes.
  if (queue_.empty() && playing_) {
    playing_ = false;
    device_->Pause();
  }
}

void PcStreamSound::Play(const uint8_t* buffer, size_t offset, size_t count) {
  std::lock_guard<std::mutex> hold(lock_);
  ++received_;
  if (!open_ || count == 0) {
    ++dropped_;
    return;
  }
  Reap();
  // Each unit counts as UnitMs, whatever its size in bytes.
  const size_t q = queue_.size() * UnitMs;
  if (q > ShedAboveMs) dropping_ = true;
  // Two thresholds: dropping begins above ShedAboveMs and lasts until the queue is down to
  // StartMs, so it does not flicker around a single limit.
  if (dropping_ && q > StartMs) {
    ++dropped_;
    return;
  }
  dropping_ = false;
  if (!device_->Write(buffer + offset, count)) return;
  queue_.push_back(count);
  ++queued_;
  if (!playing_ && queue_.size() * UnitMs >= StartMs) {
    playing_ = true;
    device_->Restart();
  }
}

std::string PcStreamSound::Stats() {
  std::lock_guard<std::mutex> hold(lock_);
  std::string text;
  if (received_ > 0) {
    text = "sound " + std::to_string(received_) + " in, " + std::to_string(queued_) + " played, " +
           std::to_string(dropped_) + " dropped";
    if (!open_) text += " (no output)";
  }
  // The counts cover the time since the previous call; with nothing received the text is empty.
  received_ = queued_ = dropped_ = 0;
  return text;
}

// Call with lock_ held, as Start and Dispose do; the mutex is not recursive, so this must not lock
// it again.
void PcStreamSound::Close() {
  if (!open_) return;
  device_->Close();
  queue_.clear();
  open_ = false;
  playing_ = false;
}

// Units that arrive afterwards are counted as dropped until Start opens the device again.
void PcStreamSound::Dispose() {
  std::lock_guard<std::mutex> hold(lock_);
  Close();
}

bool PcStreamSound::Open() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}
bool PcStreamSound::Playing() const {
  std::lock_guard<std::mutex> hold(lock_);
  return playing_;
}
size_t PcStreamSound::QueuedUnits() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size();
}

}  // namespace Pylonar::Companion
