// The protocol-aware stage of a relayed USB/IP connection, between the local USB/IP client
// (the virtual host controller, over a loopback socket) and the device link towards the PC
// that shares the device. It cuts both byte streams into whole PDUs, keeps a table of the
// URBs in flight and, for a mass-storage device speaking the Bulk-Only Transport, saves link
// round trips: the command block wrapper is completed at once and the status wrapper is read
// ahead of the client's request. A stream that does not parse is passed through unchanged
// for the rest of the connection.
//
// No threads or sockets of its own: the owner feeds it the bytes read from either side and
// writes what it returns, holding one lock around each call and the writes that follow.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/usb/usb_ip_wire.h"

namespace Pylonar::Usb {

// A growable byte buffer that PDUs are cut from.
class Buf {
 public:
  explicit Buf(size_t capacity = 0) { data_.reserve(capacity); }
  void Append(const uint8_t* p, size_t n);
  // The first n bytes (n <= Size()) as a new array; the rest moves to the front.
  Bytes Take(size_t n);
  const uint8_t* Data() const { return data_.data() + start_; }
  size_t Size() const { return data_.size() - start_; }

 private:
  Bytes data_;
  size_t start_ = 0;
};

class UsbIpFast {
 public:
  // Milliseconds; the default counts from the object's creation on the program's steady clock.
  using Clock = std::function<double()>;

  static constexpr size_t BufferBytes = 65536;
  static constexpr uint32_t FirstOwnSeqnum = 0xFE000001u;
  static constexpr int FinalFailures = 3;

  explicit UsbIpFast(bool fastAllowed, Clock clock = {});

  // One text line per event; none means no logging.
  std::function<void(const std::string&)> Log;

  // Bytes read from one side. `toServer` and `toClient` receive, in order, what to write to
  // the device link and to the local client; either call may add to both.
  void FromClient(const uint8_t* data, size_t n, std::vector<Bytes>& toServer, std::vector<Bytes>& toClient);
  void FromServer(const uint8_t* data, size_t n, std::vector<Bytes>& toServer, std::vector<Bytes>& toClient);

  // The statistics of the window since the previous call, as one line; starts a new window.
  std::string Stats();

  uint64_t BytesFromClient() const { return bytesFromClient_; }
  uint64_t BytesFromServer() const { return bytesFromServer_; }
  bool PassThrough() const { return passThrough_; }
  bool FastOn() const { return fastOn_; }
  bool NotMassStorage() const { return notMassStorage_; }
  int BulkOutEp() const { return bulkOut_; }
  int BulkInEp() const { return bulkIn_; }

 private:
  struct Urb {
    Bytes pdu;
    uint8_t setup[8] = {};
    double arrived = 0;
    double sent = -1;
    uint32_t seqnum = 0;
    int ep = 0;
    bool in = false;
    uint32_t length = 0;
  };
  struct Out {
    std::vector<Bytes>& server;
    std::vector<Bytes>& client;
  };

  int64_t ClientPduSize() const;
  int64_t ServerPduSize() const;
  void Feed(bool fromClient, const uint8_t* data, size_t n, Out& out);
  void Cut(bool fromClient, Out& out);
  void StartPassThrough(const std::string& why, Out& out);
  void ClientUrb(Bytes pdu, Out& out);
  void ServerUrb(Bytes pdu, Out& out);
  void ReplayPending(Out& out);
  void Forward(uint32_t seq, bool in, Bytes pdu, Out& out);
  void Control(const uint8_t setup[8], Out& out);
  void IssueReadAhead(Out& out);
  void AnswerFromReadAhead(Urb urb, Bytes answer, Out& out);
  void CancelReadAhead(const std::string& why, Out& out);
  void CbwFailed(int32_t status, Out& out);
  void ConfigDescriptor(const uint8_t* data, size_t n);
  void TryFastOn();
  void FastOff(const std::string& why);
  void SendOwnUnlink(uint32_t target, Out& out);
  bool IsBulk(const Urb& urb) const;
  bool GoodCsw(const Bytes& pdu) const;
  uint32_t NextOwn() { return ownSeq_++; }
  void Say(const std::string& line) const;

  bool fastAllowed_;
  Clock clock_;
  Buf fromClient_{BufferBytes}, fromServer_{BufferBytes};
  std::map<uint32_t, Urb> urbs_;
  std::map<uint32_t, bool> inFlightIn_;
  std::set<uint32_t> discard_;
  std::map<uint32_t, uint32_t> ownUnlinks_;
  std::map<uint32_t, uint32_t> clientUnlinks_;
  std::deque<Bytes> pending_;
  bool replaying_ = false;
  uint8_t devid_[4] = {};
  uint32_t ownSeq_ = FirstOwnSeqnum;
  int bulkOut_ = -1, bulkIn_ = -1;
  uint32_t lastTag_ = 0;
  int lastCbwEp_ = -1;

  bool importSeen_ = false, importAnswered_ = false, passThrough_ = false, fastOn_ = false;
  bool notMassStorage_ = false, stall_ = false;
  std::optional<std::pair<uint32_t, double>> cbwInFlight_, readAhead_;
  std::optional<Bytes> prefetched_;
  std::optional<Urb> parked_;
  int dataState_ = 0;
  uint64_t expected_ = 0, seen_ = 0;
  int failures_ = 0;

  struct Counters {
    uint64_t fromClient = 0, fromServer = 0, urbs = 0, fastTrips = 0, earlyCbws = 0, atOnce = 0, onReturn = 0,
             switchOffs = 0;
    double urbLatency = 0, fastTripMs = 0;
  };
  uint64_t bytesFromClient_ = 0, bytesFromServer_ = 0;
  Counters now_, last_;
  double windowStart_ = 0;
  uint32_t largest_ = 0;
};

}  // namespace Pylonar::Usb
