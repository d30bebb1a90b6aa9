// The viewer's frame reassembler: rebuilds frames from their datagrams, recovers lost chunks
// from the parity, delivers frames in order, gives up on late ones and asks for key frames.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace Pylonar::Link {

class VideoAssembler {
 public:
  struct Frame {
    int64_t Id = 0;
    bool Key = false;
    int32_t Tag = 0;
    int64_t Stamp = 0;
    std::vector<uint8_t> Data;
    int32_t Flags = 0;
    bool operator==(const Frame&) const = default;
    std::string ToString() const;
  };
  struct Block {
    int K = 0, M = 0;
    std::vector<std::optional<std::vector<uint8_t>>> Chunks;
    int Received = 0;
    bool Completed = false;
  };
  struct Partial {
    int64_t Id = 0;
    bool Key = false;
    uint8_t Tag = 0;
    uint64_t Stamp = 0;
    uint32_t Length = 0;
    uint8_t Flags = 0;
    uint32_t ChunkCount = 0;
    uint32_t ChunkSize = 0;
    std::vector<std::optional<Block>> Blocks;
    int64_t Arrival = 0;
    int64_t ReceivedBytes = 0;
    std::optional<std::vector<uint8_t>> Completed;
    int64_t CompletionTime = 0;
    int CompletedBlocks = 0;
  };

  static constexpr int64_t GiveUpMs = 150;
  static constexpr int64_t GapWaitMs = 15;
  static constexpr int64_t KeyRepeatMs = 300;
  static constexpr int64_t NoteSentMs = 200;

  VideoAssembler(std::function<void(const Frame&)> onFrame, std::function<void()> requestKey,
                 std::function<int64_t()> clock = nullptr, std::function<void()> onLoss = nullptr);

  void Push(const uint8_t* datagram, size_t n);
  void Push(const std::vector<uint8_t>& datagram) { Push(datagram.data(), datagram.size()); }
  void Tick();
  void NoteSent(int64_t frameId);
  // (data chunks, rebuilt chunks, lost frames) since the last call.
  std::tuple<int64_t, int64_t, int64_t> TakeStats();
  std::string Describe();
  int64_t LostFrom() const;
  int64_t LostTo() const;

  // Inspection for tests.
  int64_t Next() const;
  size_t Held() const;
  int64_t LostFrames() const;
  int64_t LateDatagrams() const;
  // Datagrams of a frame that was already delivered whole: parity it did not need.
  int64_t SpareDatagrams() const;
  int64_t MalformedDatagrams() const;
  int64_t Datagrams() const;
  int64_t RebuiltBlocks() const;

 private:
  void SkipTo(int64_t target);
  void Deliver();
  void DeliverOne(std::map<int64_t, Partial>::iterator it);
  bool IsResume(const Partial& p, bool nextKnown) const;
  bool WasDelivered(int64_t id) const;

  std::function<void(const Frame&)> onFrame_;
  std::function<void()> requestKey_;
  std::function<int64_t()> clock_;
  std::function<void()> onLoss_;
  mutable std::recursive_mutex lock_;
  std::map<int64_t, Partial> partials_;
  int64_t next_ = -1;
  bool waitingForKey_ = true;
  int64_t lastKeyRequest_ = 0;
  int64_t notedId_ = -1, notedAt_ = 0;
  int64_t lostFrom_ = -1, lostTo_ = -1;
  int64_t datagrams_ = 0, rebuiltBlocks_ = 0, lostFrames_ = 0, malformed_ = 0, late_ = 0, spare_ = 0;
  // The ids of the last frames delivered whole, each at its id modulo the ring's size.
  static constexpr size_t DeliveredRing = 256;
  std::array<int64_t, DeliveredRing> delivered_;
  int64_t datagramTotal_ = 0;
  int64_t statChunks_ = 0, statRebuilt_ = 0, statLost_ = 0;
};

std::ostream& operator<<(std::ostream& os, const VideoAssembler::Frame& f);

}  // namespace Pylonar::Link
