// Test support: a USB mass-storage disk (Bulk-Only Transport, SCSI block commands, 64 blocks
// of 512 bytes) as a USB/IP server exports it, written from the wire format; the same disk
// served on a loopback TCP port; and a client's side of the protocol (PDU builders and a
// reader that cuts the answers).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usbip/tcp_table.h"
#include "main/usb/usb_ip_fast.h"
#include "main/usb/usb_ip_wire.h"
#include "platform/write_all.h"
#include "testsupport/events.h"

namespace Pylonar::Usb::Tests {

using namespace Wire;

// Endpoint numbers without the direction bit; ConfigDescriptor adds 0x80 for the IN one.
inline constexpr int DiskOutEp = 2, DiskInEp = 1;
inline constexpr uint32_t BlockBytes = 512, DiskBlocks = 64;
inline constexpr uint16_t DiskVendor = 0x1234, DiskProduct = 0x5678;
inline constexpr const char* DiskBusId = "2-1";
// The bus number in the upper 16 bits and the device number in the lower: 2 and 3, the same
// numbers DeviceRecord reports.
inline const uint8_t Devid[4] = {0, 2, 0, 3};

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- What a client sends ---------------------------------------------------------------

inline Bytes ReqImport(const char* busId = DiskBusId) {
  Bytes b(ReqImportBytes, 0);
  PutBe16(&b[0], Version);
  PutBe16(&b[2], OpReqImport);
  // Copies at most 31 characters into a zeroed buffer, so the field keeps its terminating zero.
  std::strncpy(reinterpret_cast<char*>(&b[8]), busId, 31);
  return b;
}

inline Bytes ReqDevlist() {
  Bytes b(OpHeaderBytes, 0);
  PutBe16(&b[0], Version);
  PutBe16(&b[2], OpReqDevlist);
  return b;
}

// For an OUT transfer `length` must equal the size of outData: BotDisk uses it to find where the
// PDU ends.
inline Bytes Submit(uint32_t seq, uint32_t dir, uint32_t ep, uint32_t length, const Bytes& outData = {},
                    const uint8_t* setup = nullptr) {
  return Concat(CmdSubmitPdu(seq, Devid, dir, ep, length, setup), outData);
}

inline Bytes GetConfigDescriptor(uint32_t seq, uint16_t length = 255) {
  // Setup fields are little-endian: the value bytes 0, 2 are 0x0200, descriptor type 2 with index
  // 0. The default length of 255 is more than the 32 bytes the disk has, so the whole descriptor
  // comes back.
  uint8_t setup[8] = {0x80, 6, 0, 2, 0, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  return Submit(seq, DirIn, 0, length, {}, setup);
}

// A request without a data stage, hence the two zero length bytes. Type 0x21 with request 0xFF is
// the Bulk-Only reset that BotDisk counts in `resets`.
inline Bytes ControlOut(uint32_t seq, uint8_t type, uint8_t request, uint16_t value, uint16_t index) {
  uint8_t setup[8] = {type, request, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), 0, 0};
  return Submit(seq, DirOut, 0, 0, {}, setup);
}

// A CBW for READ(10) (IN) or WRITE(10) (OUT) of `count` blocks at `lba`.
inline Bytes Cbw(uint32_t tag, bool read, uint32_t lba, uint16_t count) {
  Bytes c(CbwBytes, 0);
  // The wrapper's own numbers are little-endian, while those in the SCSI command, which starts at
  // byte 15, are big-endian.
  PutLe32(&c[0], CbwSignature);
  PutLe32(&c[4], tag);
  // The byte count of the data phase: 2 blocks give 1024.
  PutLe32(&c[8], count * BlockBytes);
  c[12] = read ? 0x80 : 0x00;
  c[14] = 10;
  c[15] = read ? 0x28 : 0x2A;
  // Byte 17 is byte 2 of the SCSI command, and 22 and 23 are its bytes 7 and 8, where BulkOut
  // reads the address and the count.
  PutBe32(&c[17], lba);
  c[22] = static_cast<uint8_t>(count >> 8);
  c[23] = static_cast<uint8_t>(count);
  return c;
}

// What a client reads back: whole PDUs, sized with the directions of its own URBs.
class PduReader {
 public:
  // Must come before Next() meets the answer, because the direction decides how long that answer
  // is.
  void Expect(uint32_t seq, bool in) { in_[seq] = in; }
  void Add(const uint8_t* p, size_t n) { buf_.insert(buf_.end(), p, p + n); }
  void Add(const Bytes& b) { Add(b.data(), b.size()); }
  // The next whole PDU, or none yet.
  std::optional<Bytes> Next() {
    if (buf_.size() < UrbHeaderBytes) return std::nullopt;
    size_t size = UrbHeaderBytes;
    // Only the answer to an IN URB carries data. For OUT the length tells how much was accepted
    // and nothing follows the header. A seqnum that was not announced reads as OUT, since
    // operator[] inserts false.
    if (Be32(&buf_[0]) == RetSubmit && in_[Be32(&buf_[4])]) size += Be32(&buf_[OffLength]);
    if (buf_.size() < size) return std::nullopt;
    Bytes pdu(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(size));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(size));
    return pdu;
  }

 private:
  Bytes buf_;
  std::map<uint32_t, bool> in_;
};

// The field is unsigned on the wire but holds zero or a negative errno value.
inline int32_t StatusOf(const Bytes& pdu) { return static_cast<int32_t>(Be32(&pdu[OffStatus])); }
inline uint32_t SeqOf(const Bytes& pdu) { return Be32(&pdu[OffSeqnum]); }
inline uint32_t LengthOf(const Bytes& pdu) { return Be32(&pdu[OffLength]); }

// ---- The disk ----------------------------------------------------------------------------

// One connection's device side: fed what the client (or relay) sends, answers with what the
// exporting server would send back. IN URBs wait on the device until it has something to
// send, as they do on real hardware.
class BotDisk {
 public:
  // A storage handed in is shared, not copied, and must hold at least DiskBlocks * BlockBytes
  // bytes, because reads and writes are checked against that size alone. Without one the disk gets
  // its own, filled with zeros.
  explicit BotDisk(std::shared_ptr<std::string> storage = nullptr, bool massStorage = true)
      : storage_(storage ? std::move(storage) : std::make_shared<std::string>(DiskBlocks * BlockBytes, '\0')),
        massStorage_(massStorage) {}

  // Knobs and what the disk saw.
  bool failNextCbw = false;  // the next CBW is refused with a stall
  bool closed = false;       // the server ended the connection (after a device list)
  // `commands` counts accepted CBWs, including those whose CSW then reports a failure, but not
  // those refused with a stall.
  int commands = 0, resets = 0;
  std::vector<uint32_t> unlinked;           // targets of CMD_UNLINK
  std::vector<uint32_t> submittedSeqnums;   // every CMD_SUBMIT, in order

  std::string& Storage() { return *storage_; }

  // Takes bytes cut at any point: what does not yet make a whole request stays in in_ for the next
  // call, and several requests in one call are answered in order. There is no lock inside, so
  // callers sharing a storage must take turns.
  Bytes Feed(const uint8_t* p, size_t n) {
    in_.insert(in_.end(), p, p + n);
    Bytes out;
    while (!closed) {
      if (!imported_) {
        if (in_.size() < OpHeaderBytes) break;
        uint16_t code = Be16(&in_[2]);
        // Tested before the wait for a full import, because a device list request consists of the
        // header alone.
        if (code == OpReqDevlist) {
          Take(OpHeaderBytes);
          out = Concat(out, DevlistReply());
          closed = true;
          break;
        }
        if (in_.size() < ReqImportBytes) break;
        Take(ReqImportBytes);
        Bytes rep(OpHeaderBytes, 0);
        PutBe16(&rep[0], Version);
        PutBe16(&rep[2], OpRepImport);
        out = Concat(Concat(out, rep), DeviceRecord());
        // From here on the stream holds URB commands instead of the opening requests.
        imported_ = true;
        continue;
      }
      if (in_.size() < UrbHeaderBytes) break;
      uint32_t cmd = Be32(&in_[0]);
      if (cmd == CmdUnlink) {
        Bytes pdu = Take(UrbHeaderBytes);
        uint32_t target = Be32(&pdu[OffUnlinkSeqnum]);
        unlinked.push_back(target);
        bool waiting = false;
        // A URB still waiting is dropped and gets no answer of its own, just the unlink reply with
        // StatusUnlinked. If it was answered before, the reply's status is 0.
        for (auto it = waitingIn_.begin(); it != waitingIn_.end(); ++it) {
          if (it->first == target) {
            waitingIn_.erase(it);
            waiting = true;
            break;
          }
        }
        out = Concat(out, RetUnlinkPdu(SeqOf(pdu), waiting ? StatusUnlinked : 0));
        continue;
      }
      bool outDir = Be32(&in_[OffDirection]) == DirOut;
      uint32_t length = Be32(&in_[OffLength]);
      // OUT data follows the header and must have arrived in full; an IN submit is the header
      // alone, whatever length it asks for.
      size_t size = UrbHeaderBytes + (outDir ? length : 0);
      if (in_.size() < size) break;
      Bytes pdu = Take(size);
      uint32_t seq = SeqOf(pdu);
      submittedSeqnums.push_back(seq);
      uint32_t ep = Be32(&pdu[OffEp]);
      if (ep == 0) {
        out = Concat(out, Controlled(seq, &pdu[OffSetup], length));
      } else if (outDir && ep == DiskOutEp) {
        out = Concat(out, BulkOut(seq, Bytes(pdu.begin() + UrbHeaderBytes, pdu.end())));
      } else if (!outDir && ep == DiskInEp) {
        // Not answered here: Pump does so once the disk has something to send, which may be
        // several calls later.
        waitingIn_.emplace_back(seq, length);
      } else {
        // Reached by unknown endpoints and by known ones used in the wrong direction.
        out = Concat(out, RetSubmitPdu(seq, StatusStall));
      }
      // A CBW, the last block of a write or a reset can each let a waiting IN URB go on, so the
      // queue is looked at after every submit.
      out = Concat(out, Pump());
    }
    return out;
  }

 private:
  // A command goes from Command through DataIn or DataOut to Status, or straight to Status when it
  // moves no data. Reading the CSW leads back to Command.
  enum class Phase { Command, DataIn, DataOut, Status };

  // The caller must have checked that in_ holds n bytes.
  Bytes Take(size_t n) {
    Bytes b(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
    return b;
  }

  // The record sent in both the import reply and the device list. The path fills bytes 0 to 255,
  // the bus id the 32 after it, and the numbers from 288 on are big-endian.
  Bytes DeviceRecord() const {
    Bytes d(DeviceRecordBytes, 0);
    std::strcpy(reinterpret_cast<char*>(&d[0]), "/sys/devices/platform/test/usb2/2-1");
    std::strcpy(reinterpret_cast<char*>(&d[256]), DiskBusId);
    PutBe32(&d[288], 2);  // busnum
    PutBe32(&d[292], 3);  // devnum
    PutBe32(&d[296], 3);  // high speed
    PutBe16(&d[300], DiskVendor);
    PutBe16(&d[302], DiskProduct);
    PutBe16(&d[304], 0x0100);
    d[309] = 1;  // bConfigurationValue
    d[310] = 1;  // bNumConfigurations
    d[311] = 1;  // bNumInterfaces
    return d;
  }

  Bytes DevlistReply() const {
    // The four extra bytes hold the number of devices, set to 1 at offset 8.
    Bytes b(OpHeaderBytes + 4, 0);
    PutBe16(&b[0], Version);
    PutBe16(&b[2], OpRepDevlist);
    PutBe32(&b[8], 1);
    b = Concat(b, DeviceRecord());
    // Class, subclass, protocol and a padding byte. 8, 6, 0x50 is SCSI over Bulk-Only Transport;
    // 3, 1, 1 is a boot keyboard.
    Bytes iface = {static_cast<uint8_t>(massStorage_ ? 8 : 3), static_cast<uint8_t>(massStorage_ ? 6 : 1),
                   static_cast<uint8_t>(massStorage_ ? 0x50 : 1), 0};
    return Concat(b, iface);
  }

  Bytes ConfigDescriptor() const {
    // The 32 is the total length, 9 + 9 + 7 + 7, and holds for both variants. It must change with
    // any descriptor added below.
    Bytes c = {9, 2, 32, 0, 1, 1, 0, 0x80, 50};
    if (massStorage_) {
      c = Concat(c, {9, 4, 0, 0, 2, 8, 6, 0x50, 0});
      // Attribute 2 marks a bulk endpoint, and the bytes 0, 2 are its packet size, 512.
      c = Concat(c, {7, 5, 0x80 | DiskInEp, 2, 0, 2, 0});
      c = Concat(c, {7, 5, DiskOutEp, 2, 0, 2, 0});
    } else {  // a keyboard-like interface with interrupt and bulk endpoints
      c = Concat(c, {9, 4, 0, 0, 2, 3, 1, 1, 0});
      c = Concat(c, {7, 5, 0x80 | DiskInEp, 3, 8, 0, 10});
      c = Concat(c, {7, 5, DiskOutEp, 2, 0, 2, 0});
    }
    return c;
  }

  // Answers endpoint 0. Requests it does not know are stalled; the others succeed, with or without
  // data.
  Bytes Controlled(uint32_t seq, const uint8_t* setup, uint32_t length) {
    uint8_t type = setup[0], request = setup[1];
    Bytes data;
    // setup[3] is the high byte of the value field, the descriptor type: 1 for the device, 2 for
    // the configuration.
    if (type == 0x80 && request == 6 && setup[3] == 1) {
      data = {18, 1, 0, 2, 0, 0, 0, 64, static_cast<uint8_t>(DiskVendor), static_cast<uint8_t>(DiskVendor >> 8),
              static_cast<uint8_t>(DiskProduct), static_cast<uint8_t>(DiskProduct >> 8), 0, 1, 0, 0, 0, 1};
    } else if (type == 0x80 && request == 6 && setup[3] == 2) {
      data = ConfigDescriptor();
    } else if (type == 0xA1 && request == 0xFE) {
      data = {0};  // one logical unit
    } else if (type == 0x21 && request == 0xFF) {
      // The reset drops the current command and the halt. Waiting IN URBs stay queued, and
      // left-over read data goes when the next CBW arrives.
      ++resets;
      phase_ = Phase::Command;
      halted_ = false;
    } else if (type == 0x02 && request == 1) {
      // Clearing an endpoint's halt frees both bulk endpoints, as they share one flag. The phase
      // stays as it was, unlike after a reset.
      halted_ = false;
    } else if (!(type == 0x00 && request == 9) && !(type == 0x01 && request == 11)) {
      return RetSubmitPdu(seq, StatusStall);
    }
    // The host gets no more than it asked for: a request for 9 bytes of the configuration returns
    // just its first descriptor.
    if (data.size() > length) data.resize(length);
    return Concat(RetSubmitPdu(seq, 0, static_cast<uint32_t>(data.size())), data);
  }

  // Takes either write data or a new CBW, depending on the phase.
  Bytes BulkOut(uint32_t seq, const Bytes& data) {
    if (halted_) return RetSubmitPdu(seq, StatusStall);
    if (phase_ == Phase::DataOut) {
      // Bounded by what the command still expects, so a longer URB cannot write beyond the blocks
      // the CBW named.
      size_t n = std::min<size_t>(data.size(), outLeft_);
      std::memcpy(storage_->data() + outAt_, data.data(), n);
      outAt_ += n;
      outLeft_ -= n;
      // A write of 2 blocks sent as two URBs of 512 bytes takes outLeft_ from 1024 to 512 to 0,
      // and only then is the CSW due.
      if (outLeft_ == 0) phase_ = Phase::Status;
      return RetSubmitPdu(seq, 0, static_cast<uint32_t>(data.size()));
    }
    // A new CBW is welcome only once the last CSW has been read; anything else halts the disk
    // until a reset or a cleared halt.
    if (phase_ != Phase::Command || data.size() != CbwBytes || Le32(&data[0]) != CbwSignature) {
      halted_ = true;
      return RetSubmitPdu(seq, StatusStall);
    }
    if (failNextCbw) {
      // Works once: the next CBW after the halt is cleared goes through.
      failNextCbw = false;
      halted_ = true;
      return RetSubmitPdu(seq, StatusStall);
    }
    ++commands;
    tag_ = Le32(&data[4]);
    uint32_t dataLength = Le32(&data[8]);
    const uint8_t* cdb = &data[15];
    cswStatus_ = 0;
    inData_.clear();
    uint32_t lba = Be32(cdb + 2);
    uint32_t count = (uint32_t{cdb[7]} << 8) | cdb[8];
    switch (cdb[0]) {
      case 0x28:  // READ(10)
        // Block 63 with a count of 1 gives 64 and passes; a count of 2 gives 65 and fails. A
        // failed read has no data phase, only a CSW with status 1.
        if (lba + count > DiskBlocks) cswStatus_ = 1;
        else inData_.assign(storage_->begin() + lba * BlockBytes, storage_->begin() + (lba + count) * BlockBytes);
        break;
      case 0x2A:  // WRITE(10)
        if (lba + count > DiskBlocks) {
          cswStatus_ = 1;
          break;
        }
        outAt_ = lba * BlockBytes;
        outLeft_ = count * BlockBytes;
        // A write of zero blocks has no data to wait for.
        phase_ = outLeft_ ? Phase::DataOut : Phase::Status;
        // Returns here because the code after the switch would set the phase from inData_, which
        // is empty for a write.
        return RetSubmitPdu(seq, 0, CbwBytes);
      case 0x12: {  // INQUIRY
        inData_.assign(36, 0);
        inData_[2] = 5;
        // The number of bytes after this one: 36 - 5 = 31.
        inData_[4] = 31;
        std::memcpy(&inData_[8], "PYLTEST DISK            0001", 28);
        break;
      }
      case 0x25:  // READ CAPACITY(10)
        inData_.assign(8, 0);
        // The command reports the address of the last block, 63, not the number of blocks.
        PutBe32(&inData_[0], DiskBlocks - 1);
        PutBe32(&inData_[4], BlockBytes);
        break;
      case 0x03:  // REQUEST SENSE
        inData_.assign(18, 0);
        inData_[0] = 0x70;
        // The number of bytes after this one: 18 - 8 = 10. The sense key stays 0, meaning no
        // error.
        inData_[7] = 10;
        break;
      case 0x1A:  // MODE SENSE(6)
        inData_ = {3, 0, 0, 0};
        break;
      case 0x00: case 0x1E: case 0x35:  // TEST UNIT READY, PREVENT ALLOW, SYNCHRONIZE CACHE
        break;
      default:
        cswStatus_ = 1;
    }
    // Cuts the answer to what the CBW announced: an INQUIRY with a data length of 8 sends 8 of its
    // 36 bytes.
    if (inData_.size() > dataLength) inData_.resize(dataLength);
    phase_ = inData_.empty() ? Phase::Status : Phase::DataIn;
    return RetSubmitPdu(seq, 0, CbwBytes);
  }

  // Answers waiting IN URBs with what the disk has to send.
  Bytes Pump() {
    Bytes out;
    while (!waitingIn_.empty()) {
      // A copy, not a reference, since the entry is popped before the loop goes round.
      auto [seq, length] = waitingIn_.front();
      if (halted_) {
        out = Concat(out, RetSubmitPdu(seq, StatusStall));
      } else if (phase_ == Phase::DataIn) {
        // With 1024 bytes to send and URBs of 512, the second one empties inData_, and a third
        // waiting URB gets the CSW in the same call.
        size_t n = std::min<size_t>(length, inData_.size());
        Bytes chunk(inData_.begin(), inData_.begin() + static_cast<std::ptrdiff_t>(n));
        inData_.erase(inData_.begin(), inData_.begin() + static_cast<std::ptrdiff_t>(n));
        if (inData_.empty()) phase_ = Phase::Status;
        out = Concat(Concat(out, RetSubmitPdu(seq, 0, static_cast<uint32_t>(n))), chunk);
      } else if (phase_ == Phase::Status) {
        phase_ = Phase::Command;
        // A URB too small for the CSW gets an overflow, and the command still counts as finished.
        if (length < CswBytes) {
          out = Concat(out, RetSubmitPdu(seq, StatusOverflow));
        } else {
          Bytes csw(CswBytes, 0);
          PutLe32(&csw[0], CswSignature);
          PutLe32(&csw[4], tag_);
          csw[12] = cswStatus_;
          out = Concat(Concat(out, RetSubmitPdu(seq, 0, CswBytes)), csw);
        }
      } else {
        // Leaves before the pop, so the URB stays at the front of the queue.
        break;  // nothing to send yet
      }
      waitingIn_.pop_front();
    }
    return out;
  }

  std::shared_ptr<std::string> storage_;
  bool massStorage_;
  Bytes in_;
  bool imported_ = false, halted_ = false;
  Phase phase_ = Phase::Command;
  // Seqnum and requested length of the unanswered IN URBs, oldest first.
  std::deque<std::pair<uint32_t, uint32_t>> waitingIn_;
  Bytes inData_;
  // Position in the storage and bytes still expected; they have a meaning only in the DataOut
  // phase.
  size_t outAt_ = 0, outLeft_ = 0;
  // Taken from the CBW and repeated in its CSW, by which the client matches the two.
  uint32_t tag_ = 0;
  uint8_t cswStatus_ = 0;
};

// ---- Sockets -----------------------------------------------------------------------------

inline int Listen(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back. *port is
  // written only on success.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

inline int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A receive timeout of ten seconds, so a missing answer makes a read fail instead of hanging the
  // test.
  timeval tv{10, 0};
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A scripted USB/IP client on a loopback port: whole PDUs out, the answer of each URB back.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(Connect(port)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  bool Send(const Bytes& b) { return Sys::SendAll(fd_, b.data(), b.size()); }
  // All n bytes or nothing: a close, an error or the timeout gives an empty result. Bytes that Urb
  // has already moved into reader_ are not seen here, so this belongs before the first Urb.
  Bytes ReadExactly(size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      ssize_t k = ::recv(fd_, b.data() + got, n - got, 0);
      if (k <= 0) return {};
      got += static_cast<size_t>(k);
    }
    return b;
  }
  // Sends a URB and reads its answer.
  Bytes Urb(const Bytes& pdu) {
    reader_.Expect(SeqOf(pdu), Be32(&pdu[OffDirection]) == DirIn);
    if (!Send(pdu)) return {};
    uint8_t buf[65536];
    for (;;) {
      // Looks in the buffer first, because an earlier recv may have brought more than one PDU. The
      // next PDU in order of arrival is returned without comparing its seqnum.
      if (auto next = reader_.Next()) return *next;
      ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
      if (k <= 0) return {};
      reader_.Add(buf, static_cast<size_t>(k));
    }
  }

 private:
  int fd_;
  PduReader reader_;
};

// Serves `handle(fd)` for every connection to a loopback port, each on its own thread.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int)> handle) : handle_(std::move(handle)) {
    // Listening starts before the thread does, so Port() and Ok() are valid once the constructor
    // returns.
    fd_ = Listen(&port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ when no client connects. If Listen failed,
        // poll skips the negative descriptor and the loop just idles.
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::lock_guard lock(mu_);
        conns_.emplace_back([this, c] {
          // The descriptor is closed after the handler returns, so the handler must not close it.
          handle_(c);
          ::close(c);
        });
      }
    });
  }
  // The accepting thread is joined first so that conns_ stops growing. The joins after it wait for
  // every handler, so clients must have disconnected or their handlers ended by themselves.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : conns_) t.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  bool Ok() const { return fd_ >= 0; }

 private:
  std::function<void(int)> handle_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> conns_;
};

// The disk as an exporting server on loopback; every connection shares the one storage.
class DiskServer {
 public:
  explicit DiskServer(bool massStorage = true)
      : storage_(std::make_shared<std::string>(DiskBlocks * BlockBytes, '\0')),
        server_([this, massStorage](int fd) { Serve(fd, massStorage); }) {
    // Block size times 7 is 3584, a multiple of 256, so i * 7 alone would repeat in every block.
    // The added block number makes them differ: byte 0 is 0, byte 512 is 1.
    for (size_t i = 0; i < storage_->size(); ++i) (*storage_)[i] = static_cast<char>(i * 7 + i / BlockBytes);
  }
  uint16_t Port() const { return server_.Port(); }
  std::string Storage() {
    std::lock_guard lock(mu_);
    return *storage_;
  }

 private:
  void Serve(int fd, bool massStorage) {
    // Each connection has its own protocol state and must import anew; only the storage is common.
    BotDisk disk(storage_, massStorage);
    uint8_t buf[65536];
    while (!disk.closed) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0) return;
      if (r == 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      Bytes out;
      {
        // Feed reads and writes the shared storage, so connections take turns. The lock is
        // released before the send, so a slow client does not hold up the others.
        std::lock_guard lock(mu_);
        out = disk.Feed(buf, static_cast<size_t>(n));
      }
      if (!Sys::SendAll(fd, out.data(), out.size())) return;
    }
  }
  std::shared_ptr<std::string> storage_;
  std::mutex mu_;
  // Declared last and so destroyed first: its threads are joined while storage_ and mu_ still
  // exist. FastRelay keeps the same order.
  LoopbackServer server_;
};

// A relay in front of the disk: each client connection gets a connection to `serverPort`
// and a UsbIpFast between them, fed under one lock as the receiving host feeds it.
class FastRelay {
 public:
  explicit FastRelay(uint16_t serverPort, bool fastAllowed = true)
      : server_([this, serverPort, fastAllowed](int fd) { Serve(fd, serverPort, fastAllowed); }) {}
  uint16_t Port() const { return server_.Port(); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Raised after each line of the relay's log is kept.
  Pylonar::Tests::EventCount logged;

 private:
  // Runs one pump per direction, the server's on its own thread and the client's on the handler's,
  // until either side ends.
  void Serve(int client, uint16_t serverPort, bool fastAllowed) {
    int server = Connect(serverPort);
    if (server < 0) return;
    UsbIpFast fast(fastAllowed);
    // Does not lock mu_ itself: the pump already holds it while it feeds `fast`, and a std::mutex
    // must not be locked twice by one thread.
    fast.Log = [this](const std::string& line) {
      lines_.push_back(line);
      logged.Add();
    };
    std::mutex connLock;
    auto pump = [&](int from, bool fromClient) {
      uint8_t buf[65536];
      for (;;) {
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        // EAGAIN comes from the receive timeout Connect sets on the server socket. A quiet
        // connection is not an ended one.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        std::vector<Bytes> toServer, toClient;
        // Held through the sends as well, so that what `fast` gives out from either pump reaches
        // the sockets in the order it was produced.
        std::lock_guard lock(connLock);
        std::lock_guard logLock(mu_);
        if (fromClient) fast.FromClient(buf, static_cast<size_t>(n), toServer, toClient);
        else fast.FromServer(buf, static_cast<size_t>(n), toServer, toClient);
        // Input from one side can produce output for both, so both lists are sent whichever way
        // the bytes came.
        for (auto& b : toServer) Sys::SendAll(server, b.data(), b.size());
        for (auto& b : toClient) Sys::SendAll(client, b.data(), b.size());
      }
      ::shutdown(client, SHUT_RDWR);
      ::shutdown(server, SHUT_RDWR);
    };
    std::thread back([&] { pump(server, false); });
    pump(client, true);
    // The other pump uses `fast`, connLock and the server socket, so it must be over before they
    // go. The client socket is left for LoopbackServer to close.
    back.join();
    ::close(server);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
  LoopbackServer server_;
};

}  // namespace Pylonar::Usb::Tests
