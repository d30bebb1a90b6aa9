// Decoding of received H.264 access units into pictures in main memory, on a thread of its
// own, with the in-memory decoder of pylonar-stream. Units come whole (Push) or in numbered
// pieces (PushPiece). After any gap the decoder waits for a key frame and asks its owner for
// one (at most once a second); it reopens the native decoder after Finish or a long run of
// units without a picture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Pylonar::Companion {

class StreamDecoder {
 public:
  // Copies the picture as 32-bit BGRA rows to (destination, stride); false when the picture
  // no longer has the size the callback was given.
  using Copier = std::function<bool(uint8_t*, int32_t)>;
  using PictureFn = std::function<void(int32_t width, int32_t height, const Copier& copy)>;

  static constexpr size_t QueueSize = 6;
  static constexpr size_t PieceHeader = 14;
  static constexpr size_t MaxPieced = 0x1000000;
  static constexpr int64_t KeyRequestGapMs = 1000;
  static constexpr int NoPictureLimit = 90;

  // Starts the decoder thread. The clock (milliseconds) paces the key-frame requests.
  explicit StreamDecoder(PictureFn pictureReady, std::function<void()> keyFrameWanted,
                         std::function<int64_t()> clock = nullptr);
  ~StreamDecoder() {
    Dispose();
    if (thread_.joinable()) thread_.join();
  }
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // One whole unit; the stamp in microseconds.
  void Push(const uint8_t* data, size_t n, bool keyFrame, int64_t timestamp);
  void Push(const std::vector<uint8_t>& unit, bool keyFrame, int64_t timestamp) {
    Push(unit.data(), unit.size(), keyFrame, timestamp);
  }
  void PushPiece(const uint8_t* piece, size_t n);
  // Reopen at the next key frame (a new picture size).
  void Finish();
  void RequestKeyFrame();
  void Dispose();

  int32_t Received() const { return received_.load(); }
  int32_t Pictures() const { return pictures_.load(); }
  int32_t Dropped() const { return dropped_.load(); }
  int32_t DecodeErrors() const { return decodeErrors_.load(); }
  int32_t Width() const { return width_.load(); }
  int32_t Height() const { return height_.load(); }
  bool DecoderOpen() const { return decoderOpen_.load(); }
  bool Ended() const { return ended_.load(); }
  std::optional<std::string> ErrorText() const;
  // Tests: holds the thread before its next unit while true.
  void HoldForTests(bool hold);

 private:
  struct Entry {
    std::vector<uint8_t> Data;
    int64_t Stamp = 0;
    bool Key = false;
    uint64_t Seq = 0;
  };
  // Waits for a key frame among the units queued from `from` on.
  void WaitFrom(uint64_t from);
  void MarkGap();
  void Offer(std::vector<uint8_t> unit, bool keyFrame, int64_t timestamp);
  void Run();
  bool Open(void** handle);

  PictureFn pictureReady_;
  std::function<void()> keyFrameWanted_;
  std::function<int64_t()> clock_;

  std::mutex qLock_;
  std::condition_variable qCv_;
  std::deque<Entry> queue_;
  bool completed_ = false;
  uint64_t queuedSeq_ = 0;
  std::atomic<uint64_t> waitFrom_{0};
  bool held_ = false;

  std::mutex pieceLock_;
  std::vector<uint8_t> pieceBuffer_;
  int64_t pieceStamp_ = 0;
  uint32_t pieceUnitId_ = 0;
  bool pieceKey_ = false, assembling_ = false;

  mutable std::mutex errorLock_;
  std::optional<std::string> errorText_;
  std::atomic<int64_t> lastKeyRequest_{INT64_MIN / 2};
  std::atomic<int32_t> received_{0}, pictures_{0}, dropped_{0}, decodeErrors_{0}, width_{0}, height_{0};
  std::atomic<bool> disposed_{false}, waitKey_{true}, reopen_{false}, decoderOpen_{false}, ended_{false};
  int noPictureRun_ = 0;
  std::thread thread_;
};

}  // namespace Pylonar::Companion
