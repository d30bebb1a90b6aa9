// The host's bounded per-viewer queue in front of the one sender thread, and the sender of
// video frames over datagrams: frames cut into chunks of at most 1024 bytes, grouped in blocks
// of at most 96 data chunks, each block followed by Cauchy Reed-Solomon parity over GF(2^8).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Link {

namespace FrameWire {
inline constexpr uint8_t Magic = 0xD5;
inline constexpr size_t HeaderSize = 24;
inline constexpr size_t MaxChunk = 1024;
inline constexpr size_t MaxBlockChunks = 96;
inline constexpr uint32_t MaxFrame = 0x400000;
}  // namespace FrameWire

// Arithmetic in GF(2^8) with the polynomial 0x11D and generator 2.
namespace Gf256 {
uint8_t Mul(uint8_t a, uint8_t b);
uint8_t Inverse(uint8_t a);        // a != 0
}  // namespace Gf256

class WatchQueue {
 public:
  struct Item {
    std::optional<std::vector<uint8_t>> Data;
    bool Key = false;
    int64_t Stamp = 0;
    std::optional<nlohmann::json> Message;
    bool operator==(const Item&) const = default;
    std::string ToString() const;
  };

  // ---- the frame code ----
  static int ParityCount(int k, int percent);
  // m parity chunks of s bytes for the block's data chunks (short chunks count zero-padded).
  // A test seam: the vector form of EncodeInto for tests and the benchmark; the sender
  // encodes into its own buffers.
  static std::vector<std::vector<uint8_t>> Encode(const std::vector<const std::vector<uint8_t>*>& data, int m, size_t s);
  static std::vector<std::vector<uint8_t>> Encode(const std::vector<std::vector<uint8_t>>& data, int m, size_t s);
  // The same into caller buffers: data[d] has dataLen[d] bytes, parity[i] has s bytes.
  static void EncodeInto(const uint8_t* const* data, const size_t* dataLen, int k, uint8_t* const* parity, int m,
                         size_t s);
  // Fills the missing data slots among the first k from the parity slots; false when too few
  // parity chunks are present. Rebuilt chunks are s bytes long.
  static bool Decode(std::vector<std::optional<std::vector<uint8_t>>>& slots, int k, size_t s);
  using SendFn = std::function<void(const uint8_t*, size_t)>;
  // Sends the frame as datagrams through `send`; returns the bytes handed to it. `buffer`
  // holds at least 24 + chunk size bytes.
  static int64_t SendFrame(const uint8_t* frame, size_t length, bool key, uint8_t tag, uint32_t frameId, uint64_t stamp,
                           int percent, uint8_t* buffer, size_t bufferSize, const SendFn& send, uint8_t flags = 0);
  // One datagram in two pieces that go on the wire back to back: the 24-byte header and the
  // chunk (a piece of the frame itself, or parity).
  using SendPartsFn = std::function<void(const uint8_t* header, const uint8_t* chunk, size_t chunkLen)>;
  // The same datagrams without copying the chunks: `send` gets each header and chunk apart
  // (for a sealer that reads both, such as RawVideo::Send with two pieces).
  static int64_t SendFrame(const uint8_t* frame, size_t length, bool key, uint8_t tag, uint32_t frameId, uint64_t stamp,
                           int percent, const SendPartsFn& send, uint8_t flags = 0);

  // ---- the queue ----
  WatchQueue(int64_t byteBudget, int32_t itemBudget);
  bool Enqueue(std::vector<uint8_t> data, bool key, int64_t stamp);
  void Post(nlohmann::json message, bool needKey);
  void AddAudio(std::vector<uint8_t> bytes);
  void SetSlot(nlohmann::json message, bool first);
  std::optional<Item> TryTake(int64_t timeoutMs);
  void Close();
  bool IsDrained();
  int64_t QueuedBytes();
  int64_t Dropped();
  int64_t AudioDropped();

 private:
  bool HasWork() const;

  std::mutex lock_;
  std::condition_variable wake_;
  std::list<Item> items_;
  std::deque<std::vector<uint8_t>> audio_;
  std::optional<nlohmann::json> slotA_, slotB_;
  int64_t byteBudget_;
  int32_t itemBudget_;
  int64_t queuedBytes_ = 0;
  int32_t queuedItems_ = 0;
  int64_t dropped_ = 0, audioDropped_ = 0;
  bool waitingForKey_ = true, closed_ = false, started_ = false;
};

std::ostream& operator<<(std::ostream& os, const WatchQueue::Item& item);

}  // namespace Pylonar::Link
