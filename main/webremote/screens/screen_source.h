// The protocol-neutral half of a browser's remote-desktop screen: the pushed-frames encoder of
// the media library, the pump that pushes what the protocol side drew, and the chunks of each
// encoded packet on the gateway's channel. Its parts keep the bit rate against congestion
// (`Rate()`) and send the host's pointer and clipboard (`Extras()`). The RDP and VNC screens
// derive from it.
//
// Video chunk (big-endian): 8, 32-bit screen id, flags (bit 0 key frame, bit 1 first chunk,
// bit 2 last chunk), 32-bit packet number (1 for the first), 64-bit time stamp (the encoder's
// divided by 10), then 1 to 61 440 data bytes.
//
// Threads: the connect thread runs the protocol side's `Run`; the pump pushes frames at the
// frame rate; the monitor adapts the rate every 2 s; one sender per encoder session writes the
// chunks; the encoder's thread delivers packets (`OnPacket`, which never takes the encoder
// lock: stopping the encoder waits for that thread). Every thread holds the screen, so it lives
// until the last one has seen `Dispose`. The encoder lock is taken before the frame lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/stream/screen_stream_native.h"
#include "main/webremote/screens/screen_extras.h"
#include "main/webremote/screens/screen_rate.h"
#include "main/webremote/gateway/screen/web_screen.h"
#include "main/webremote/web_remote.h"
#include "platform/bounded_queue.h"

namespace Pylonar::Web {

// The media library's encoder sessions of pushed frames as the screens use them.
class ScreenCoder {
 public:
  using Handle = void*;
  using FrameFn = Companion::ScreenStreamNative::FrameFn;
  virtual ~ScreenCoder() = default;
  virtual Handle Start(int32_t width, int32_t height, int32_t fps, int32_t kbps, uint32_t flags, FrameFn fn, void* user,
                       std::string* error) = 0;
  virtual void Stop(Handle h) = 0;
  virtual void Push(Handle h, const uint8_t* bgra, int32_t width, int32_t height) = 0;
  virtual void SetBitrate(Handle h, int32_t kbps) = 0;
  virtual void KeyFrame(Handle h) = 0;
  virtual void Resize(Handle h, int32_t width, int32_t height) = 0;
  virtual bool Hardware(Handle h) = 0;
};

// The real one, over ScreenStreamNative.
std::shared_ptr<ScreenCoder> LibraryCoder();

class ScreenSource : public WebScreen, public std::enable_shared_from_this<ScreenSource> {
 public:
  using Json = nlohmann::json;

  static constexpr uint8_t ChunkType = 8;
  static constexpr size_t ChunkHeader = 18;
  static constexpr size_t QueueCapacity = 48;
  static constexpr int64_t PipeCeiling = 4'194'304;
  static constexpr int64_t MonitorMs = 2000;
  static constexpr uint32_t EncoderFlags = 9;  // pushed frames (bit 3) and bit 0
  static constexpr int32_t RelayedWidth = 1280, RelayedHeight = 720;

  // Message kinds and members (PC to browser).
  static constexpr const char* StatusKind = "status";
  static constexpr const char* ConnectingState = "connecting";
  static constexpr const char* StreamKind = "stream";
  static constexpr const char* SizeKind = "screen-size";
  static constexpr const char* ErrorKind = "error";
  static constexpr const char* CursorKind = ScreenExtras::CursorKind;
  static constexpr const char* ClipboardKind = ScreenExtras::ClipboardKind;
  static constexpr const char* EndedKind = "ended";
  static constexpr const char* ReadyKind = "ready";
  static constexpr const char* ResizableKind = "resizable";
  // Reasons of the ended message, and its details and prompt.
  static constexpr const char* ErrorReason = "error";
  static constexpr const char* EndedReason = "ended";
  static constexpr const char* PasswordReason = "password";
  static constexpr const char* CertificateReason = "certificate";
  static constexpr const char* HostKeyReason = "host-key";
  static constexpr const char* UntrustedDetail = "unknown";
  static constexpr const char* ChangedDetail = "changed";
  static constexpr const char* WrongPasswordDetail = "wrong-password";
  static constexpr const char* PasswordNeededDetail = "password-needed";
  static constexpr const char* TunnelDetail = "tunnel";
  static constexpr const char* PasswordPrompt = "password";

  struct Desired {
    int32_t width = 0, height = 0, percent = 100;
    bool operator==(const Desired&) const = default;
  };
  // The remote desktop size for a browser's view (device pixels and scale), within 640..3840 x
  // 480..2160 and 100..300 %; relayed, the area stays within 1280 x 720.
  static Desired DesiredFor(int32_t width, int32_t height, double scale, bool relayed);
  // The encoded size of a source size: even, at least 2 each.
  static std::pair<int32_t, int32_t> EncodeSize(int32_t width, int32_t height);
  // The chunks of one packet (none for an empty one).
  static std::vector<std::vector<uint8_t>> Chunks(uint32_t id, const uint8_t* data, size_t length, int32_t number,
                                                  int64_t stamp, bool key);
  static double ClampScale(double scale);
  // A pointer position (0..1 of the remote desktop) in pixels of a side `size` pixels long.
  static int32_t PixelOf(double v, int32_t size);

  explicit ScreenSource(std::shared_ptr<ScreenCoder> coder);
  ~ScreenSource() override;
  ScreenSource(const ScreenSource&) = delete;
  ScreenSource& operator=(const ScreenSource&) = delete;

  // WebScreen: what the gateway calls.
  void Init(Setup setup) override;
  void Start() override;
  bool Up() const override { return connected_.load(); }
  bool Finished() const override { return disposed_.load(); }
  const Hosts::Host& Host() const override { return s_.host; }
  void Resize(int32_t width, int32_t height, double scale) override;
  void SetPaused(bool paused) override;
  void KeyFrame() override;
  void SendClipboard() override { extras_.SendClipboard(); }
  void Dispose() override;

  // One round of the pump and of the monitor (their threads call them; so do tests).
  void PumpOnce();
  void MonitorOnce();
  // Stops the current encoder and starts one for the current size (after a size change, a
  // resume or a switch between relayed and direct).
  void StartEncoder();
  // The encoder's packet callback.
  void OnPacket(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp);

  // Its parts.
  ScreenRate& Rate() { return rate_; }
  ScreenExtras& Extras() { return extras_; }
  bool Encoding() const { return handle_.load() != nullptr; }
  bool Paused() const { return paused_.load(); }
  Desired DesiredSize() const;
  std::pair<int32_t, int32_t> SourceSize() const;
  double Scale() const { return scale_.load(); }

 protected:
  // The protocol side.
  virtual std::string Label() const = 0;
  // Connects and serves the host (the connect thread).
  virtual void Run() = 0;
  // The top-left width x height pixels of the remote desktop, BGRA, row stride width x 4.
  virtual void CopyFrame(uint8_t* buffer, int32_t width, int32_t height) = 0;
  // Ends the remote session; called once, by Dispose.
  virtual void Stop() = 0;
  // The browser's view changed: fit the remote desktop to it where the protocol can.
  virtual void Refit() = 0;

  void SendJson(Json m);
  void Fail(const std::string& reason, const std::optional<std::string>& message = std::nullopt,
            const std::optional<std::string>& prompt = std::nullopt,
            const std::optional<std::string>& detail = std::nullopt,
            const std::optional<std::string>& subject = std::nullopt);
  void SetFrameSize(int32_t width, int32_t height);
  void MarkDirty() { dirty_ = true; }
  void SetConnected() { connected_ = true; }
  bool Connected() const { return connected_.load(); }
  bool Disposed() const { return disposed_.load(); }
  bool Relayed() const { return s_.relayed && s_.relayed(); }
  void Changed() const {
    if (s_.closed) s_.closed();
  }
  // Runs `work` on a thread of its own that holds the screen (inline when nothing owns it).
  void Task(std::function<void()> work);
  const Setup& Given() const { return s_; }
  // The session's grant read as every browser session reads it (WebRemote::SharesClipboard).
  bool Restricted() const { return !WebRemote::SharesClipboard(s_.grant, false); }
  void Log(const std::string& line) const;

  // The flag each protocol side uses for itself (RDP: resizable, VNC: fitted).
  std::atomic<bool> sideFlag_{false};

 private:
  struct Packet {
    std::vector<uint8_t> data;
    int64_t stamp = 0;
    bool key = false;
  };
  using Queue = Sys::BoundedQueue<Packet>;

  void StopEncoderLocked();
  void SenderLoop(std::shared_ptr<Queue> queue);
  void PumpLoop();
  void MonitorLoop();
  std::shared_ptr<Queue> CurrentQueue();
  // Sleeps up to `ms`, less when the screen is disposed.
  void Rest(int64_t ms);

  std::shared_ptr<ScreenCoder> coder_;
  Setup s_;
  std::atomic<int32_t> viewWidth_{0}, viewHeight_{0};
  std::atomic<double> scale_{1.0};

  mutable std::mutex frameMu_;
  int32_t sourceWidth_ = 0, sourceHeight_ = 0, encodeWidth_ = 0, encodeHeight_ = 0;
  std::vector<uint8_t> frame_;

  std::recursive_mutex encoderMu_;
  std::atomic<ScreenCoder::Handle> handle_{nullptr};
  std::mutex queueMu_;  // the queue pointer alone
  std::shared_ptr<Queue> queue_;

  ScreenRate rate_;
  std::atomic<int64_t> queuedBytes_{0};
  std::atomic<int32_t> sequence_{0};  // packets sent, over every encoder session

  std::atomic<bool> disposed_{false}, connected_{false}, paused_{false}, dirty_{false};

  ScreenExtras extras_;

  std::mutex restMu_;
  std::condition_variable restCv_;
};

}  // namespace Pylonar::Web
