// Three acknowledged, ordered lanes of small JSON messages between a stream's host and its
// viewer, over an unreliable datagram path with a reliable fallback (the device link). The
// object does no input or output itself: the owner passes the clock (microseconds), the two
// senders, the delivery callback and the path test, feeds received lane datagrams to Receive
// and fallback messages to Acknowledge, and runs Tick on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Link {

class StreamLane {
 public:
  struct Msg {
    std::optional<std::string> Key;
    std::optional<std::vector<uint8_t>> Payload;
    int64_t Created = 0;
    int64_t LastSent = 0;
    int Lane = 0;
    uint32_t Sequence = 0;
    int SendCount = 0;
    bool Superseded = false;
  };
  using MsgPtr = std::shared_ptr<Msg>;

  static constexpr int Lanes = 3;
  static constexpr size_t MaxPacket = 1200;
  static constexpr size_t MaxPayload = 1100;
  // The three keys of a fallback message.
  static constexpr const char* LaneKey = "laneNo";
  static constexpr const char* SequenceKey = "laneSeq";
  static constexpr const char* NoPayloadKey = "laneEmpty";

  using Clock = std::function<int64_t()>;
  using DatagramSender = std::function<void(uint64_t, const std::vector<uint8_t>&)>;
  using FallbackSender = std::function<void(const std::string&)>;
  using Delivery = std::function<void(int, const std::string&)>;
  using PathTest = std::function<bool()>;

  StreamLane(Clock clock, DatagramSender datagram, FallbackSender fallback, Delivery delivery, PathTest path);

  void Put(int lane, const std::string& text, std::optional<std::string> key = std::nullopt);
  bool Receive(uint64_t packetNumber, const uint8_t* bytes, size_t n);
  bool Receive(uint64_t packetNumber, const std::vector<uint8_t>& bytes) {
    return Receive(packetNumber, bytes.data(), bytes.size());
  }
  void Acknowledge(int lane, uint32_t sequence, std::optional<std::string> text);
  static bool ParseHeader(const nlohmann::json& message, int& lane, uint32_t& sequence, bool& noPayload);
  // The owner's handling of a JSON message from the device link: a lane message has its
  // three keys removed and is acknowledged; false for any other message.
  bool AcknowledgeFallback(const nlohmann::json& message);
  int64_t Tick();
  std::optional<std::string> Take();
  int64_t RttMs();
  void WithLock(const std::function<void()>& action);
  void MarkAll();
  void ClearAll();
  void SetChanged(std::function<void()> hook);

  // Inspection.
  size_t Outstanding();
  bool UsingFallback();

 private:
  int64_t ResendBase() const;
  int64_t Expiry() const;
  int64_t FallbackHold() const;
  bool UseFallback(int64_t now);
  void SendFallback(const Msg& m);
  void BuildPacket(int64_t now, const MsgPtr& fresh, bool tracked);
  void SendPacket(int64_t now, const std::vector<MsgPtr>& msgs, bool tracked);
  void Ack(uint64_t n, int64_t now, int64_t delay, bool sample);
  void Accept(int lane, uint32_t s, std::optional<std::vector<uint8_t>> payload);
  void MarkAllLocked();
  void ClearAllLocked();

  Clock clock_;
  DatagramSender datagram_;
  FallbackSender fallback_;
  Delivery delivery_;
  PathTest path_;
  std::recursive_mutex lock_;
  uint32_t nextSend_[Lanes] = {};
  std::list<MsgPtr> outstanding_;
  struct Flight {
    std::vector<MsgPtr> Msgs;
    int64_t SentAt = 0;
  };
  std::map<uint64_t, Flight> inFlight_;
  uint32_t nextReceive_[Lanes] = {};
  std::map<uint32_t, std::optional<std::vector<uint8_t>>> waiting_[Lanes];
  std::function<void()> changed_;
  uint64_t lastPacket_ = 0;
  int64_t fallbackUntil_ = 0;
  int64_t srtt_ = -1, rttVar_ = 0;
  uint64_t largestReceived_ = 0, receivedMask_ = 0;
  int64_t largestReceivedTime_ = 0;
  int64_t ackDue_ = INT64_MAX;
  int64_t lastExpiry_ = -(int64_t{1} << 62);
  // Statistics, reset by Take.
  int32_t put_ = 0, resends_ = 0, superseded_ = 0, fallbackSends_ = 0, duplicates_ = 0, byDatagram_ = 0,
          byFallback_ = 0, maxRttMs_ = 0, expiries_ = 0, inFallbackMode_ = 0;
};

}  // namespace Pylonar::Link
