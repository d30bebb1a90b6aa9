/*
 * Cuts the two directions of a USB/IP connection into whole PDUs and decides whether to forward
 * each one, answer it here, hold it or drop it. Bytes enter through FromClient and FromServer,
 * collect in one buffer per direction, and Cut hands whole PDUs to ClientUrb or ServerUrb, which
 * append to the two output lists. Both directions share tables keyed by sequence number: what is
 * recorded when a request leaves decides how its answer is sized and handled. dataState_ follows a
 * fast command: 0 is idle, 1 counts requested read data, 2 means the status read-ahead went out.
 * While an unlink of the relay's own is unanswered, client URBs wait in pending_.
 */
#include "main/usb/usb_ip_fast.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"

namespace Pylonar::Usb {

using namespace Wire;

// Pointers obtained from Data() do not survive this call, since it may move or reallocate the
// bytes.
void Buf::Append(const uint8_t* p, size_t n) {
  if (n == 0) return;
  // Compacting only once at least half the array has been consumed keeps the cost low: with 100
  // bytes stored and 60 taken, 40 are moved to free 60.
  if (start_ > 0 && start_ >= data_.size() / 2) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  size_t need = data_.size() + n;
  if (need > data_.capacity()) data_.reserve(std::max(data_.capacity() * 2, need));
  data_.insert(data_.end(), p, p + n);
}

Bytes Buf::Take(size_t n) {
  n = std::min(n, Size());
  Bytes out(Data(), Data() + n);
  start_ += n;
  // An emptied buffer goes back to offset 0 without moving anything, and clear() leaves the
  // capacity for the next read.
  if (start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  return out;
}

namespace {

// The result is cut to 255 characters, so longer text has to be built from several calls, as Stats
// does.
std::string Format(const char* fmt, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, fmt, args...);
  return line;
}

int32_t Signed(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

UsbIpFast::UsbIpFast(bool fastAllowed, Clock clock) : fastAllowed_(fastAllowed), clock_(std::move(clock)) {
  if (!clock_) {
    int64_t start = Sys::TickMs();
    clock_ = [start] { return static_cast<double>(Sys::TickMs() - start); };
  }
  // Must follow the fallback above, because calling an empty std::function throws.
  windowStart_ = clock_();
}

void UsbIpFast::Say(const std::string& line) const {
  if (Log) Log(line);
}

// ---- Cutting the streams ---------------------------------------------------------------

// A size of 0 means more bytes are needed, -1 that the stream does not parse.
int64_t UsbIpFast::ClientPduSize() const {
  const uint8_t* p = fromClient_.Data();
  size_t n = fromClient_.Size();
  if (!importSeen_) {
    if (n < OpHeaderBytes) return 0;
    uint16_t code = Be16(p + 2);
    // The size returned may exceed what is buffered; Cut waits for the remainder.
    if (code == OpReqImport) return ReqImportBytes;
    if (code == OpReqDevlist) return OpHeaderBytes;
    return -1;
  }
  if (n < UrbHeaderBytes) return 0;
  uint32_t cmd = Be32(p + OffCommand);
  if (cmd == CmdUnlink) return UrbHeaderBytes;
  if (cmd != CmdSubmit) return -1;
  uint32_t length = Be32(p + OffLength);
  int64_t iso = IsoBytes(Be32(p + OffPackets));
  if (length > MaxTransferBytes || iso < 0) return -1;
  bool out = Be32(p + OffDirection) == DirOut;
  // Only an OUT submit carries its data. With a length of 512 and no ISO packets, an OUT request
  // takes 48 + 512 = 560 bytes and an IN request just the 48-byte header.
  return static_cast<int64_t>(UrbHeaderBytes) + (out ? length : 0) + iso;
}

int64_t UsbIpFast::ServerPduSize() const {
  const uint8_t* p = fromServer_.Data();
  size_t n = fromServer_.Size();
  if (!importAnswered_) {
    if (n < OpHeaderBytes) return 0;
    if (Be16(p + 2) != OpRepImport) return -1;
    // A refused import consists of the header alone, with no device record behind it.
    return Be32(p + 4) != 0 ? OpHeaderBytes : RepImportBytes;
  }
  if (n < UrbHeaderBytes) return 0;
  uint32_t cmd = Be32(p + OffCommand);
  if (cmd == RetUnlink) return UrbHeaderBytes;
  if (cmd != RetSubmit) return -1;
  // The direction comes from the request recorded under this sequence number, not from the
  // answer's own header. An entry must therefore stay in inFlightIn_ until the answer arrives or
  // its unlink is confirmed; an answer without one makes the stream unparsable.
  auto dir = inFlightIn_.find(Be32(p + OffSeqnum));
  if (dir == inFlightIn_.end()) return -1;
  uint32_t length = Be32(p + OffLength);
  int64_t iso = IsoBytes(Be32(p + OffPackets));
  if (length > MaxTransferBytes || iso < 0) return -1;
  return static_cast<int64_t>(UrbHeaderBytes) + (dir->second ? length : 0) + iso;
}

void UsbIpFast::FromClient(const uint8_t* data, size_t n, std::vector<Bytes>& toServer, std::vector<Bytes>& toClient) {
  Out out{toServer, toClient};
  Feed(true, data, n, out);
}

void UsbIpFast::FromServer(const uint8_t* data, size_t n, std::vector<Bytes>& toServer, std::vector<Bytes>& toClient) {
  Out out{toServer, toClient};
  Feed(false, data, n, out);
}

void UsbIpFast::Feed(bool fromClient, const uint8_t* data, size_t n, Out& out) {
  (fromClient ? bytesFromClient_ : bytesFromServer_) += n;
  if (passThrough_) {
    if (n) (fromClient ? out.server : out.client).emplace_back(data, data + n);
    return;
  }
  (fromClient ? fromClient_ : fromServer_).Append(data, n);
  Cut(fromClient, out);
}

// Handles as many whole PDUs as the buffer holds and leaves an incomplete tail for the next read.
void UsbIpFast::Cut(bool fromClient, Out& out) {
  Buf& buf = fromClient ? fromClient_ : fromServer_;
  while (!passThrough_) {
    int64_t size = fromClient ? ClientPduSize() : ServerPduSize();
    if (size < 0) {
      // Eight bytes are present here, since both size functions report -1 only after a complete
      // header has been buffered.
      const uint8_t* p = buf.Data();
      StartPassThrough(Format("%s sent a PDU that does not parse (%02x%02x%02x%02x %02x%02x%02x%02x)",
                              fromClient ? "client" : "server", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]),
                       out);
      return;
    }
    if (size == 0 || buf.Size() < static_cast<size_t>(size)) return;
    Bytes pdu = buf.Take(static_cast<size_t>(size));
    if (fromClient) {
      if (!importSeen_) {
        // Only an import request (code 0x8003) switches the client side to URB parsing; after a
        // device list request another operation header is expected.
        if (pdu[2] == 0x80 && pdu[3] == 0x03) importSeen_ = true;
        out.server.push_back(std::move(pdu));
      } else if (!ownUnlinks_.empty()) {
        // Nothing may overtake PDUs already held, so new ones join the back of the queue until the
        // relay's own unlinks are answered.
        pending_.push_back(std::move(pdu));
      } else {
        ClientUrb(std::move(pdu), out);
        ReplayPending(out);
      }
    } else if (!importAnswered_) {
      importAnswered_ = true;
      out.client.push_back(std::move(pdu));
    } else {
      ServerUrb(std::move(pdu), out);
    }
  }
}

void UsbIpFast::StartPassThrough(const std::string& why, Out& out) {
  Say("pass-through from here on: " + why);
  passThrough_ = true;
  fastOn_ = false;
  // PDUs held back arrived before what is still buffered: they go first.
  for (auto& p : pending_) out.server.push_back(std::move(p));
  pending_.clear();
  if (fromClient_.Size()) out.server.push_back(fromClient_.Take(fromClient_.Size()));
  if (fromServer_.Size()) out.client.push_back(fromServer_.Take(fromServer_.Size()));
}

// Runs held client PDUs through ClientUrb as if they had just arrived. The loop tests ownUnlinks_
// each time, because a replayed PDU can itself trigger an unlink, and the rest must then keep
// waiting in order.
void UsbIpFast::ReplayPending(Out& out) {
  if (replaying_) return;
  replaying_ = true;
  while (ownUnlinks_.empty() && !pending_.empty() && !passThrough_) {
    Bytes pdu = std::move(pending_.front());
    pending_.pop_front();
    ClientUrb(std::move(pdu), out);
  }
  replaying_ = false;
}

// Puts a client PDU on the pending queue behind what this PDU's own handling put at its head
// (a parked read that arrived before it), ahead of later PDUs already held.
static void Hold(std::deque<Bytes>& pending, size_t before, Bytes pdu) {
  // For example, if two PDUs were held before and handling this one pushed a parked read to the
  // front, added is 1 and the order becomes parked read, this PDU, then the two older entries.
  size_t added = pending.size() - before;
  pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(added), std::move(pdu));
}

// ---- Client URBs -----------------------------------------------------------------------

bool UsbIpFast::IsBulk(const Urb& urb) const {
  // Direction is compared along with the number, as an IN and an OUT endpoint can share one.
  // Unknown endpoints are -1 and match nothing.
  return urb.in ? (bulkIn_ > 0 && urb.ep == bulkIn_) : (bulkOut_ > 0 && urb.ep == bulkOut_);
}

void UsbIpFast::ClientUrb(Bytes pdu, Out& out) {
  // Kept for the PDUs the relay builds itself, which must name the same device.
  std::copy_n(&pdu[OffDevid], 4, devid_);
  uint32_t cmd = Be32(&pdu[OffCommand]);
  uint32_t seq = Be32(&pdu[OffSeqnum]);
  size_t before = pending_.size();

  if (cmd == CmdUnlink) {
    uint32_t target = Be32(&pdu[OffUnlinkSeqnum]);
    FastOff("the client unlinked a URB");
    // A parked read was never sent to the device, so the unlink is answered here. parked_ has to
    // be cleared before CancelReadAhead, which would otherwise queue the read for replay.
    if (parked_ && parked_->seqnum == target) {
      urbs_.erase(target);
      parked_.reset();
      out.client.push_back(RetUnlinkPdu(seq, StatusUnlinked));
      CancelReadAhead("the waiting status read was unlinked", out);
      return;
    }
    if (cbwInFlight_ && cbwInFlight_->first == target) cbwInFlight_.reset();
    CancelReadAhead("the client unlinked a URB", out);
    // Cancelling the read-ahead sent an unlink, so the client's own unlink waits its turn and
    // comes through this method again later.
    if (!ownUnlinks_.empty()) {
      Hold(pending_, before, std::move(pdu));
      return;
    }
    clientUnlinks_[seq] = target;
    out.server.push_back(std::move(pdu));
    return;
  }

  Urb urb;
  urb.arrived = clock_();
  urb.seqnum = seq;
  urb.ep = static_cast<int>(Be32(&pdu[OffEp]) & 0x0F);
  urb.in = Be32(&pdu[OffDirection]) == DirIn;
  urb.length = Be32(&pdu[OffLength]);
  // The table keeps what a URB may be sent again with: the header and, for IN URBs, the
  // packet descriptors. OUT data is never sent twice (only IN reads are held back and replayed).
  if (urb.in) urb.pdu = pdu;
  else urb.pdu.assign(pdu.begin(), pdu.begin() + UrbHeaderBytes);

  if (urb.ep == 0) {
    std::copy_n(&pdu[OffSetup], 8, urb.setup);
    urbs_[seq] = urb;
    // Control may cancel a read-ahead. The request is then taken out of the table and held until
    // the device has confirmed the unlink; on replay the fast state is already clear and it goes
    // straight through.
    Control(urb.setup, out);
    if (!ownUnlinks_.empty()) {
      urbs_.erase(seq);
      Hold(pending_, before, std::move(pdu));
      return;
    }
    Forward(seq, urb.in, std::move(pdu), out);
    return;
  }

  largest_ = std::max(largest_, urb.length);
  bool cbw = !urb.in && urb.length == CbwBytes && pdu.size() >= UrbHeaderBytes + CbwBytes &&
             Le32(&pdu[UrbHeaderBytes]) == CbwSignature;
  if (cbw) {
    // Recorded even with the fast path off, because ServerUrb matches status wrappers against this
    // tag to learn the endpoints and to turn the fast path on.
    lastTag_ = Le32(&pdu[UrbHeaderBytes + 4]);
    lastCbwEp_ = urb.ep;
  }

  // After a refused command block, bulk URBs fail here without reaching the device, until a
  // control request clears stall_.
  if (stall_ && IsBulk(urb)) {
    out.client.push_back(RetSubmitPdu(seq, StatusStall));
    return;
  }

  if (cbw && IsBulk(urb) && fastOn_) {
    if (dataState_ != 0 || readAhead_) {
      FastOff("a command came before the previous one had finished");
      urbs_[seq] = urb;
      Forward(seq, false, std::move(pdu), out);
      return;
    }
    // These fields are read before the PDU is moved into Forward.
    uint32_t dataLength = Le32(&pdu[UrbHeaderBytes + 8]);
    uint8_t flags = pdu[UrbHeaderBytes + 12];
    Forward(seq, false, std::move(pdu), out);
    // The early-completed command block is not entered in urbs_. Its real answer is recognised
    // through cbwInFlight_ and kept from the client, which has already had one.
    cbwInFlight_ = std::make_pair(seq, clock_());
    out.client.push_back(RetSubmitPdu(seq, 0, CbwBytes));
    ++now_.earlyCbws;
    // With data coming in, the status read has to queue behind the data reads on the same
    // endpoint, so it is delayed until they have been requested. For a write or a command without
    // data it can go out right after the command block.
    if (dataLength != 0 && (flags & 0x80)) {
      dataState_ = 1;
      expected_ = dataLength;
      seen_ = 0;
    } else {
      IssueReadAhead(out);
      dataState_ = 2;
    }
    return;
  }

  urbs_[seq] = urb;
  if (!urb.in && IsBulk(urb) && !cbw && fastOn_ && dataState_ == 0) {
    FastOff("data on the bulk OUT endpoint without a command");
  } else if (urb.in && IsBulk(urb) && dataState_ == 1) {
    Forward(seq, true, std::move(pdu), out);
    seen_ += urb.length;
    // Counts requested bytes, not received ones: for 8192 expected bytes read in two URBs of 4096,
    // the read-ahead follows the second request without waiting for data. Forwarding the data read
    // first keeps the status read behind it.
    if (seen_ >= expected_) {
      IssueReadAhead(out);
      dataState_ = 2;
    }
    return;
  } else if (urb.in && IsBulk(urb) && (readAhead_ || prefetched_)) {
    if (prefetched_) {
      ++now_.atOnce;
      // Both arguments are passed by value, which matters because the callee resets prefetched_
      // before using the answer.
      AnswerFromReadAhead(urb, *prefetched_, out);
      return;
    }
    if (!parked_) {
      // The parked read also stays in urbs_, with sent still at -1 because Forward was not called
      // for it.
      parked_ = std::move(urb);
      return;
    }
    FastOff("a second read came while one was waiting for the status");
    urbs_.erase(seq);
    // The first read returns to the front of pending_ and Hold puts this one behind it, so both
    // are later replayed in arrival order.
    CancelReadAhead("a second read came while one was waiting for the status", out);
    Hold(pending_, before, std::move(pdu));
    return;
  }
  Forward(seq, urb.in, std::move(pdu), out);
}

void UsbIpFast::Forward(uint32_t seq, bool in, Bytes pdu, Out& out) {
  // ServerPduSize cannot size the answer without this entry, so every submit that goes to the
  // device needs one.
  inFlightIn_[seq] = in;
  if (auto it = urbs_.find(seq); it != urbs_.end()) it->second.sent = clock_();
  out.server.push_back(std::move(pdu));
}

void UsbIpFast::Control(const uint8_t setup[8], Out& out) {
  uint8_t type = setup[0], request = setup[1];
  uint16_t value = Le16(setup + 2), index = Le16(setup + 4);
  // Device-to-host requests leave the fast path state alone.
  if (type & 0x80) return;
  if (type == 0x01 && request == 11 && value != 0) {
    Say(Format("interface %u uses alternate setting %u: no fast path on this connection", index, value));
    FastOff("an alternate interface setting was chosen");
    // Raising the count to its limit makes TryFastOn refuse from now on, even after a good status.
    failures_ = std::max(failures_, FinalFailures);
    return;
  }
  bool clearEndpoint = type == 0x02 && request == 1;
  // The mask keeps the direction bit: with bulk OUT 2, index 0x02 matches and 0x82 does not.
  // Clearing a halt on the bulk OUT endpoint does not disturb a read-ahead.
  if (clearEndpoint && bulkOut_ > 0 && (index & 0x8F) == bulkOut_) return;
  if (readAhead_ || prefetched_ || parked_ || stall_ || dataState_ != 0) {
    std::string why = Format("control request %02x %02x", type, request);
    FastOff(why);
    CancelReadAhead(why, out);
    // Clearing an endpoint halt leaves the emulated stall in force; another host-to-device request
    // that gets here, such as the mass-storage reset, ends it.
    if (!clearEndpoint) stall_ = false;
  }
}

// The read uses a sequence number from the relay's own range, by which ServerUrb recognises the
// answer. At most one read-ahead is tracked at a time.
void UsbIpFast::IssueReadAhead(Out& out) {
  uint32_t seq = NextOwn();
  inFlightIn_[seq] = true;
  readAhead_ = std::make_pair(seq, clock_());
  prefetched_.reset();
  out.server.push_back(CmdSubmitPdu(seq, devid_, DirIn, static_cast<uint32_t>(bulkIn_), CswBytes));
}

// Until the device answers this unlink, client URBs are held in pending_.
void UsbIpFast::SendOwnUnlink(uint32_t target, Out& out) {
  uint32_t seq = NextOwn();
  ownUnlinks_[seq] = target;
  out.server.push_back(CmdUnlinkPdu(seq, devid_, target));
}

void UsbIpFast::CancelReadAhead(const std::string& why, Out& out) {
  if (readAhead_ || prefetched_ || parked_ || dataState_ != 0) Say("status read-ahead cancelled: " + why);
  if (readAhead_) {
    // The read may complete before the unlink reaches it, so its answer is marked to be dropped.
    // Its inFlightIn_ entry stays for now, because that late answer must still be sized.
    discard_.insert(readAhead_->first);
    SendOwnUnlink(readAhead_->first, out);
    readAhead_.reset();
  }
  prefetched_.reset();
  dataState_ = 0;
  if (parked_) {
    urbs_.erase(parked_->seqnum);
    // The client still expects an answer to the parked read, so it goes ahead of all held PDUs and
    // is replayed as an ordinary read.
    pending_.push_front(std::move(parked_->pdu));
    parked_.reset();
  }
}

void UsbIpFast::AnswerFromReadAhead(Urb urb, Bytes answer, Out& out) {
  readAhead_.reset();
  prefetched_.reset();
  parked_.reset();
  dataState_ = 0;
  urbs_.erase(urb.seqnum);
  uint32_t actual = Be32(&answer[OffLength]);
  // An 8-byte read, for instance, cannot take the status wrapper: the client gets an overflow with
  // no data and the fast path goes off.
  if (urb.length < actual) {
    out.client.push_back(RetSubmitPdu(urb.seqnum, StatusOverflow));
    FastOff(Format("a read of %u bytes cannot hold the %u-byte status", urb.length, actual));
    return;
  }
  // The answer carries the relay's sequence number; the client only knows its own.
  PutBe32(&answer[OffSeqnum], urb.seqnum);
  // Both checks need the answer before it is moved away. A bad answer still reaches the client as
  // the device gave it, and only the fast path is affected.
  bool good = GoodCsw(answer);
  int32_t status = Signed(Be32(&answer[OffStatus]));
  out.client.push_back(std::move(answer));
  if (!good) FastOff(status ? Format("the status read failed with %d", status) : std::string("the status read is not a status"));
}

bool UsbIpFast::GoodCsw(const Bytes& pdu) const {
  // The size is tested first so that the wrapper's fields can be read. The command's own result is
  // not looked at, so a well-formed report of a failed command keeps the fast path on.
  return pdu.size() >= UrbHeaderBytes + CswBytes && Be32(&pdu[OffStatus]) == 0 && Be32(&pdu[OffLength]) == CswBytes &&
         Le32(&pdu[UrbHeaderBytes]) == CswSignature && Le32(&pdu[UrbHeaderBytes + 4]) == lastTag_;
}

// The client was already told that the command block succeeded, so the failure has to show on the
// URBs that follow it: those outstanding are answered with a stall, and stall_ does the same for
// later ones.
void UsbIpFast::CbwFailed(int32_t status, Out& out) {
  FastOff(Format("the device did not take a command block (status %d)", status));
  // Answered before CancelReadAhead, which would put the read back in the queue instead.
  if (parked_) {
    out.client.push_back(RetSubmitPdu(parked_->seqnum, StatusStall));
    urbs_.erase(parked_->seqnum);
    parked_.reset();
  }
  CancelReadAhead("a command block failed", out);
  stall_ = true;
  for (auto it = urbs_.begin(); it != urbs_.end();) {
    // A sent time of 0 or more marks URBs that really went to the device; only those need an
    // unlink and have a late answer to drop.
    if (IsBulk(it->second) && it->second.sent >= 0) {
      uint32_t seq = it->first;
      discard_.insert(seq);
      SendOwnUnlink(seq, out);
      out.client.push_back(RetSubmitPdu(seq, StatusStall));
      it = urbs_.erase(it);
    } else {
      ++it;
    }
  }
  dataState_ = 0;
}

// ---- Server URBs -----------------------------------------------------------------------

void UsbIpFast::ServerUrb(Bytes pdu, Out& out) {
  uint32_t cmd = Be32(&pdu[OffCommand]);
  uint32_t seq = Be32(&pdu[OffSeqnum]);
  if (cmd == RetUnlink) {
    // The client never sent this unlink, so the answer stops here. The last one outstanding
    // releases the held client PDUs.
    if (auto own = ownUnlinks_.find(seq); own != ownUnlinks_.end()) {
      uint32_t target = own->second;
      ownUnlinks_.erase(own);
      discard_.erase(target);
      inFlightIn_.erase(target);
      if (ownUnlinks_.empty()) ReplayPending(out);
      return;
    }
    if (auto theirs = clientUnlinks_.find(seq); theirs != clientUnlinks_.end()) {
      urbs_.erase(theirs->second);
      inFlightIn_.erase(theirs->second);
      clientUnlinks_.erase(theirs);
    }
    out.client.push_back(std::move(pdu));
    return;
  }

  // Comes before the discard test so that dropped answers also leave the table.
  inFlightIn_.erase(seq);
  if (discard_.erase(seq)) return;
  double now = clock_();
  int32_t status = Signed(Be32(&pdu[OffStatus]));
  uint32_t actual = Be32(&pdu[OffLength]);

  if (readAhead_ && readAhead_->first == seq) {
    ++now_.fastTrips;
    now_.fastTripMs += now - readAhead_->second;
    readAhead_.reset();
    if (parked_) {
      ++now_.onReturn;
      Urb urb = std::move(*parked_);
      AnswerFromReadAhead(std::move(urb), std::move(pdu), out);
    } else {
      // The status arrived before the client asked for it; it is kept for the next bulk IN read.
      prefetched_ = std::move(pdu);
    }
    return;
  }
  if (cbwInFlight_ && cbwInFlight_->first == seq) {
    ++now_.fastTrips;
    now_.fastTripMs += now - cbwInFlight_->second;
    cbwInFlight_.reset();
    // An answer that reports success but took fewer bytes than the whole command block counts as a
    // failure too.
    if (status == 0 && actual == CbwBytes) return;
    CbwFailed(status, out);
    return;
  }
  auto it = urbs_.find(seq);
  if (it == urbs_.end()) {
    out.client.push_back(std::move(pdu));
    return;
  }
  Urb urb = std::move(it->second);
  urbs_.erase(it);
  ++now_.urbs;
  now_.urbLatency += now - urb.arrived;

  if (IsBulk(urb)) {
    if (status != 0) {
      if (dataState_ == 1) dataState_ = 0;
      FastOff(Format("endpoint %d answered with status %d", urb.ep, status));
    } else if (urb.in && dataState_ == 1 && actual < urb.length) {
      dataState_ = 0;
    }
  }
  size_t data = pdu.size() - UrbHeaderBytes;
  if (urb.in && status == 0 && actual == CswBytes && data >= CswBytes && Le32(&pdu[UrbHeaderBytes]) == CswSignature &&
      Le32(&pdu[UrbHeaderBytes + 4]) == lastTag_ && lastCbwEp_ > 0) {
    // If no configuration descriptor has named the endpoints, a status wrapper with the tag of the
    // last command block does: the command's endpoint becomes bulk OUT and this one bulk IN.
    if ((bulkOut_ <= 0 || bulkIn_ <= 0) && !notMassStorage_ && urb.ep > 0) {
      bulkOut_ = lastCbwEp_;
      bulkIn_ = urb.ep;
      Say(Format("mass-storage endpoints seen: bulk OUT %d, bulk IN %d", bulkOut_, bulkIn_));
    }
    if (bulkIn_ > 0 && urb.ep == bulkIn_) {
      if (dataState_ != 2) dataState_ = 0;
      // This is also how the fast path returns after a failure: one good status that went the
      // normal way is enough while failures_ is below the limit.
      TryFastOn();
    }
  }
  // Matches a successful standard request for a configuration descriptor, whose type is in the
  // high byte of the setup value.
  if (urb.ep == 0 && status == 0 && urb.in && urb.setup[0] == 0x80 && urb.setup[1] == 6 && urb.setup[3] == 2) {
    ConfigDescriptor(&pdu[UrbHeaderBytes], std::min<size_t>(data, actual));
  }
  out.client.push_back(std::move(pdu));
}

void UsbIpFast::ConfigDescriptor(const uint8_t* d, size_t n) {
  if (n <= 8 || d[1] != 2) return;
  size_t total = Le16(d + 2);
  bool bot = false;
  int in = -1, outEp = -1;
  for (size_t pos = 0; pos + 2 <= n;) {
    size_t len = d[pos];
    // A length below 2 would stall or misalign the walk, and a descriptor running past the end
    // cannot be read in full.
    if (len < 2 || pos + len > n) break;
    uint8_t type = d[pos + 1];
    if (type == 4) {
      // Holds for the endpoints that follow, until the next interface descriptor. Only alternate
      // setting 0 with the Bulk-Only mass-storage class codes qualifies.
      bot = len > 8 && d[pos + 3] == 0 && d[pos + 5] == 8 && d[pos + 6] == 6 && d[pos + 7] == 0x50;
    } else if (type == 5 && len > 6 && bot && (d[pos + 3] & 3) == 2) {
      uint8_t address = d[pos + 2];
      if (address & 0x80) {
        // The first bulk endpoint in each direction wins.
        if (in < 0) in = address & 0x0F;
      } else if (outEp < 0) {
        outEp = address & 0x0F;
      }
    }
    pos += len;
  }
  if (in > 0 && outEp > 0) {
    if (in != bulkIn_ || outEp != bulkOut_) Say(Format("mass-storage interface: bulk OUT %d, bulk IN %d", outEp, in));
    bulkIn_ = in;
    bulkOut_ = outEp;
    notMassStorage_ = false;
    if (fastAllowed_) TryFastOn();
  } else if (n >= total) {
    if (!notMassStorage_) Say("the device has no mass-storage interface");
    notMassStorage_ = true;
    bulkIn_ = bulkOut_ = -1;
    FastOff("the device is not a mass-storage device");
  }
}

// ---- Fast mode and statistics ----------------------------------------------------------

void UsbIpFast::TryFastOn() {
  // Refuses while anything from an earlier fast command is unsettled, so callers may try at any
  // time.
  if (!fastAllowed_ || failures_ >= FinalFailures || bulkIn_ <= 0 || bulkOut_ <= 0 || readAhead_ || prefetched_ ||
      parked_ || stall_ || !ownUnlinks_.empty() || fastOn_) {
    return;
  }
  fastOn_ = true;
  dataState_ = 0;
  Say(Format("fast path on (bulk OUT %d, bulk IN %d)", bulkOut_, bulkIn_));
}

void UsbIpFast::FastOff(const std::string& why) {
  // Only a real switch from on to off counts as a failure; with FinalFailures at 3, the third is
  // final. A read-ahead in flight is not touched here, so callers that need it gone also call
  // CancelReadAhead.
  if (!fastOn_) return;
  fastOn_ = false;
  ++failures_;
  ++now_.switchOffs;
  Say("fast path off: " + why + (failures_ >= FinalFailures ? " (for the rest of the connection)" : ""));
}

std::string UsbIpFast::Stats() {
  now_.fromClient = bytesFromClient_;
  now_.fromServer = bytesFromServer_;
  double now = clock_();
  // The lower bound avoids a division by zero when two calls fall on the same clock reading.
  double seconds = std::max(0.001, (now - windowStart_) / 1000.0);
  // The counters run for the whole connection, and a window is the difference from the last
  // snapshot. 2048 bytes in 500 ms are reported as 2.0 KiB and 4.0 KiB/s.
  auto d = [&](uint64_t Counters::*f) { return static_cast<unsigned long long>(now_.*f - last_.*f); };
  double kibClient = static_cast<double>(d(&Counters::fromClient)) / 1024.0;
  double kibServer = static_cast<double>(d(&Counters::fromServer)) / 1024.0;
  unsigned long long urbs = d(&Counters::urbs), trips = d(&Counters::fastTrips);
  double latency = urbs ? (now_.urbLatency - last_.urbLatency) / static_cast<double>(urbs) : 0;
  double trip = trips ? (now_.fastTripMs - last_.fastTripMs) / static_cast<double>(trips) : 0;
  std::string line = Format(
      "usbip: in %.1f KiB (%.1f KiB/s), out %.1f KiB (%.1f KiB/s) over %.3f s; urb %.2f ms x%llu; fast %.2f ms x%llu; ",
      kibClient, kibClient / seconds, kibServer, kibServer / seconds, seconds, latency, urbs, trip, trips);
  line += Format("early cbw %llu, csw at once %llu, csw on return %llu, off %llu; largest %.1f KiB",
                 d(&Counters::earlyCbws), d(&Counters::atOnce), d(&Counters::onReturn), d(&Counters::switchOffs),
                 static_cast<double>(largest_) / 1024.0);
  last_ = now_;
  windowStart_ = now;
  // The largest transfer is a maximum, not a sum, so it cannot be had by subtraction and is
  // restarted for each window.
  largest_ = 0;
  return line;
}

}  // namespace Pylonar::Usb
