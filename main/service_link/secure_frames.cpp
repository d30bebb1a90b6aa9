// The frame side of SecureSource: frames of the session's screen read from the helper with
// request F, one at a time or paced by the pump.
#include <algorithm>
#include <cstring>

#include "main/base/platform_hooks.h"
#include "main/service_link/secure_source.h"
#include "platform/clock.h"

namespace Pylonar::ServiceLink {

namespace {

void Log(const std::string& line) { Base::Platform::Log("SecureSource: " + line); }

int32_t I32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// No screen is this large; a reply that says so is not read into memory.
constexpr int32_t MaxSide = 32768;

}  // namespace

std::pair<int32_t, int32_t> SecureSource::FrameSize() const { return {width_.load() & ~1, height_.load() & ~1}; }

std::optional<std::vector<uint8_t>> SecureSource::Frame() {
  std::lock_guard lock(frameMu_);
  return frame_;
}

std::optional<std::vector<uint8_t>> SecureSource::ReadExactly(size_t n) {
  std::vector<uint8_t> buf(n);
  if (n > 0 && (!pipe_ || !pipe_->ReadExact(buf.data(), n, ReplyMs))) return std::nullopt;
  return buf;
}

std::optional<std::vector<uint8_t>> SecureSource::ReadFrame() {
  frameAsked_ = Sys::TickMs();
  status_ = "asked";
  auto head = ReadExactly(8);
  if (!head) return std::nullopt;
  int32_t w = I32(head->data()), h = I32(head->data() + 4);
  status_ = std::to_string(w) + "x" + std::to_string(h) + " after " + std::to_string(Sys::TickMs() - frameAsked_) + " ms";
  if (w <= 0 || h <= 0) return std::vector<uint8_t>{};
  if (w > MaxSide || h > MaxSide) {
    status_ += " (too large)";
    return std::nullopt;
  }
  if (width_.load() == 0) {
    width_.store(w);
    height_.store(h);
  }
  // The body is read before the size check, so the connection stays in step.
  auto body = ReadExactly(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  if (!body) return std::nullopt;
  if (w == width_.load() && h == height_.load()) return body;
  ended_.store(true);
  return std::nullopt;
}

bool SecureSource::StartFrames() {
  if (!alive_()) return false;
  std::string why;
  Sys::UnixStream s = Open(LongConnectMs, trustUserHelper_, &why, nullptr);
  if (!s.Valid()) {
    Log("frames: " + why);
    Dispose();
    return false;
  }
  {
    std::lock_guard lock(mu_);
    pipe_ = std::make_shared<Sys::UnixStream>(std::move(s));
    open_.store(true);
  }
  Arm();
  std::optional<std::vector<uint8_t>> f;
  {
    std::lock_guard lock(mu_);
    if (WriteMain("F")) f = ReadFrame();
  }
  if (f && !f->empty() && width_.load() > 0 && height_.load() > 0) {
    Log("frames: first frame " + status_);
    {
      std::lock_guard lock(frameMu_);
      frame_ = std::move(f);
    }
    AddLive();
    return true;
  }
  Log("frames: no first frame (" + status_ + ")");
  Dispose();
  return false;
}

bool SecureSource::GrabFrame() {
  if (!IsOpen() || !alive_()) return false;
  stopFrames_.store(false);
  Arm();
  const int64_t t0 = Sys::TickMs();
  std::unique_lock lock(mu_, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(GrabLockMs))) {
    Log("frame grab: waiting for the connection");
    lock.lock();
  }
  const int64_t t1 = Sys::TickMs();
  std::optional<std::vector<uint8_t>> f;
  if (WriteMain("F")) f = ReadFrame();
  const int64_t t2 = Sys::TickMs();
  if (t2 - t0 > 1000) {
    Log("frame grab slow: lock " + std::to_string(t1 - t0) + " ms, read " + std::to_string(t2 - t1) + " ms, " +
        (f ? std::to_string(f->size()) + " bytes" : std::string("no frame")) + ", " + status_);
  }
  std::string status = status_;
  lock.unlock();
  if (f && width_.load() > 0 && height_.load() > 0) {
    std::lock_guard flock(frameMu_);
    frame_ = std::move(f);
    return true;
  }
  Log("frame grab: no frame (" + status + ")");
  return false;
}

void SecureSource::PumpFrames(const FramePush& push, int fps) {
  const int64_t period = 1000 / std::max(fps, 1);
  std::optional<std::vector<uint8_t>> current, previous;
  {
    std::lock_guard lock(frameMu_);
    current = std::move(frame_);
    frame_.reset();
  }
  int64_t next = Sys::TickMs();
  pumping_.store(true);
  std::vector<uint8_t> even;
  for (;;) {
    if (ended_.load() || stopFrames_.load()) break;
    next += period;
    // An unchanged picture is not pushed again.
    if (current && previous && *current == *previous) current.reset();
    const int32_t w = width_.load(), h = height_.load();
    if (current && !current->empty() && current->size() == static_cast<size_t>(w) * static_cast<size_t>(h) * 4) {
      auto [ew, eh] = FrameSize();
      if (ew > 0 && eh > 0) {
        if (ew == w && eh == h) {
          push(current->data(), ew, eh);
        } else {
          // The encoder takes even sizes: the last column or row is left out.
          even.resize(static_cast<size_t>(ew) * static_cast<size_t>(eh) * 4);
          for (int32_t r = 0; r < eh; ++r) {
            std::memcpy(even.data() + static_cast<size_t>(r) * ew * 4, current->data() + static_cast<size_t>(r) * w * 4,
                        static_cast<size_t>(ew) * 4);
          }
          push(even.data(), ew, eh);
        }
      }
      previous = std::move(current);
      current.reset();
    }
    int64_t now = Sys::TickMs();
    if (next - now > 0) {
      Sys::GetClock().SleepMs(next - now);
    } else {
      Sys::GetClock().SleepMs(1);
      if (now - next > period) next = now;  // a late pump does not try to catch up
    }
    if (ended_.load() || stopFrames_.load()) break;
    if (Sys::TickMs() - lastArm_.load() > RearmMs) Arm();
    {
      std::lock_guard lock(mu_);
      if (!pipe_ || !pipe_->Valid()) break;
      current = WriteMain("F") ? ReadFrame() : std::nullopt;
    }
    if (!current) break;
  }
  pumping_.store(false);
  CloseSide();
  Log(std::string("frame pump ended: ended ") + (ended_.load() ? "yes" : "no") + ", stopped " +
      (stopFrames_.load() ? "yes" : "no") + ", " + status_);
}

}  // namespace Pylonar::ServiceLink
