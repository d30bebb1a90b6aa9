// One screen of this PC for exactly one paired device on a TLS connection of its own: the
// device asks through its desk requests, receives the port and an access token, connects
// within 15 s, sends the 32-character token and then receives the encoded H.264 stream as
// framed packets until either side ends it. One connection per stream: a wrong token or any
// failure ends the stream, and the device asks for a new one.
//
// Packet on the connection: payload length (32-bit big-endian), 1 for a key frame else 0,
// time stamp in microseconds (64-bit big-endian), the access unit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/serve/neighbours/desk_neighbours.h"
#include "main/serve/stream/screen_stream_native.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class Certificate;

// First in, first out, at most `capacity` packets; a producer never waits.
class PacketQueue {
 public:
  explicit PacketQueue(size_t capacity) : capacity_(capacity) {}
  // False when full or completed.
  bool TryAdd(std::vector<uint8_t> packet);
  // Waits while empty; none once completed and empty.
  std::optional<std::vector<uint8_t>> Take();
  void Complete();
  size_t Count();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> items_;
  size_t capacity_;
  bool completed_ = false;
};

class ScreenStreamServer final : public ScreenStream, public std::enable_shared_from_this<ScreenStreamServer> {
 public:
  static constexpr size_t QueueCapacity = 64;
  // More waiting packets than this: only key frames are kept and one key frame is asked for.
  static constexpr size_t BacklogLimit = 6;
  static constexpr int64_t AcceptWaitMs = 15000;
  static constexpr int SendBufferBytes = 1 << 20;
  static constexpr size_t HeaderBytes = 13;
  static constexpr size_t TokenLength = 32;
  static constexpr int32_t MinKbps = 1000, MaxKbps = 80000;

  // Starts the capture and encoder session of the monitor (numbered as qvs_monitor_rect
  // numbers them; width and height 0: the captured size) and listens for the device. None,
  // with the library's reason in `error`, when the session does not start.
  static std::shared_ptr<ScreenStreamServer> Open(std::shared_ptr<Certificate> certificate, int32_t monitor,
                                                  int32_t width, int32_t height, int32_t fps, int32_t kbps,
                                                  std::string& error);
  ~ScreenStreamServer() override;

  uint16_t Port() override { return port_; }
  std::string Token() override { return token_; }
  int Width() override { return width_; }
  int Height() override { return height_; }
  bool Hardware() override { return hardware_; }
  uint64_t BytesSent() override { return sent_.load(); }
  ScreenStreamNative::Rect Rect() const { return rect_; }
  void SetBitrate(int kbps) override;
  void KeyFrame() override { RequestKeyframe(); }
  void RequestKeyframe();
  void Stop() override { Dispose(); }
  // Ends everything; any thread, any number of times.
  void Dispose();
  bool IsClosed() const { return closed_.load(); }
  // Raised once, at the end of the first disposal.
  boost::signals2::signal<void()> Closed;

  // True while at least one stream holds an encoder session.
  static bool Active() { return active_.load() > 0; }

  // One packet as it goes on the connection (the library's stamp is in 100 ns).
  static std::vector<uint8_t> Packet(const uint8_t* data, uint32_t length, bool key, int64_t stamp100ns);
  // Whether an encoded unit goes into the queue with `waiting` packets in it, and whether a
  // key frame is to be asked for: nothing before the first key frame; past the backlog only
  // key frames, with one request until a key frame comes.
  struct Admission {
    bool queue = false, askKey = false;
  };
  static Admission Admit(bool key, size_t waiting, bool& gotKey, bool& askedKey);
  // The packet handler of the encoder (its thread).
  void OnPacket(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  // Tests: packets waiting for the device.
  size_t Waiting() { return queue_.Count(); }

 private:
  ScreenStreamServer();
  static void OnFrameFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);
  void Serve(std::shared_ptr<Certificate> certificate);
  // Wakes blocked socket calls of the serving thread (listener and connection).
  void StopSockets();
  void CloseFd(std::atomic<int>& fd);

  std::atomic<int> listenFd_{-1}, viewerFd_{-1};
  uint16_t port_ = 0;
  std::string token_;
  PacketQueue queue_{QueueCapacity};
  std::atomic<void*> session_{nullptr};
  std::atomic<uint64_t> sent_{0};
  int32_t width_ = 0, height_ = 0;
  bool hardware_ = false;
  ScreenStreamNative::Rect rect_;
  std::atomic<bool> closed_{false}, authenticated_{false};
  bool askedKey_ = false, gotKey_ = false;  // the encoder thread's, under gateLock_
  std::mutex disposeLock_, fdLock_, gateLock_;
  std::unique_ptr<Sys::Timer> acceptTimer_;
  static inline std::atomic<int32_t> active_{0};
};

}  // namespace Pylonar::Companion
