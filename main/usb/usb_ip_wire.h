// The USB/IP wire format as the relay and its tests use it. Every field is big-endian except
// the mass-storage wrappers (CBW, CSW) carried inside the data, which are little-endian.
//
// Operation PDUs: version (u16), code (u16), status (u32); OP_REQ_IMPORT adds the 32-byte bus
// id, OP_REP_IMPORT (status 0) adds the 312-byte device record.
// URB PDUs: a 48-byte header: command, seqnum, devid, direction, ep (u32 each), then
//   CMD_SUBMIT: transfer_flags, transfer_buffer_length, start_frame, number_of_packets,
//               interval (u32/i32 each), setup (8 bytes); OUT data follows, then the ISO
//               packet descriptors (16 bytes each) when number_of_packets is above 0;
//   RET_SUBMIT: status, actual_length, start_frame, number_of_packets, error_count, 8 bytes
//               of padding; IN data (actual_length bytes) follows, then the descriptors;
//   CMD_UNLINK: the sequence number to unlink; RET_UNLINK: status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Pylonar::Usb {

using Bytes = std::vector<uint8_t>;

namespace Wire {

inline constexpr size_t OpHeaderBytes = 8;
inline constexpr size_t ReqImportBytes = 40;
inline constexpr size_t RepImportBytes = 320;
inline constexpr size_t DeviceRecordBytes = 312;
inline constexpr size_t UrbHeaderBytes = 48;
inline constexpr size_t IsoDescriptorBytes = 16;
inline constexpr uint16_t OpReqImport = 0x8003;
inline constexpr uint16_t OpRepImport = 0x0003;
inline constexpr uint16_t OpReqDevlist = 0x8005;
inline constexpr uint16_t OpRepDevlist = 0x0005;
inline constexpr uint16_t Version = 0x0111;
inline constexpr uint32_t CmdSubmit = 1;
inline constexpr uint32_t CmdUnlink = 2;
inline constexpr uint32_t RetSubmit = 3;
inline constexpr uint32_t RetUnlink = 4;
inline constexpr uint32_t DirOut = 0;
inline constexpr uint32_t DirIn = 1;
// Largest transfer_buffer_length / actual_length and number of ISO packets a PDU may carry.
inline constexpr uint32_t MaxTransferBytes = 0x1000000;
inline constexpr int32_t MaxIsoPackets = 4096;

// Field offsets of the URB header.
inline constexpr size_t OffCommand = 0, OffSeqnum = 4, OffDevid = 8, OffDirection = 12, OffEp = 16;
inline constexpr size_t OffStatus = 20, OffUnlinkSeqnum = 20, OffLength = 24, OffStartFrame = 28;
inline constexpr size_t OffPackets = 32, OffSetup = 40;

// URB status values (Linux errno values, negated).
inline constexpr int32_t StatusStall = -32;     // EPIPE
inline constexpr int32_t StatusOverflow = -75;  // EOVERFLOW
inline constexpr int32_t StatusUnlinked = -104; // ECONNRESET

// Bulk-Only Transport wrappers.
inline constexpr size_t CbwBytes = 31;
inline constexpr size_t CswBytes = 13;
inline constexpr uint32_t CbwSignature = 0x43425355;  // "USBC"
inline constexpr uint32_t CswSignature = 0x53425355;  // "USBS"

inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ISO descriptor bytes for a number_of_packets field: the field is signed (-1, 0xFFFFFFFF,
// means "not isochronous"); -1 when there are more packets than a PDU may carry.
inline int64_t IsoBytes(uint32_t numberOfPackets) {
  auto n = static_cast<int32_t>(numberOfPackets);
  if (n <= 0) return 0;
  if (n > MaxIsoPackets) return -1;
  return int64_t{n} * static_cast<int64_t>(IsoDescriptorBytes);
}

// A RET_SUBMIT without data: status, actual length, number_of_packets 0xFFFFFFFF, else zero.
inline Bytes RetSubmitPdu(uint32_t seqnum, int32_t status, uint32_t actualLength = 0) {
  Bytes b(UrbHeaderBytes, 0);
  PutBe32(&b[OffCommand], RetSubmit);
  PutBe32(&b[OffSeqnum], seqnum);
  PutBe32(&b[OffStatus], static_cast<uint32_t>(status));
  PutBe32(&b[OffLength], actualLength);
  PutBe32(&b[OffPackets], 0xFFFFFFFFu);
  return b;
}

inline Bytes RetUnlinkPdu(uint32_t seqnum, int32_t status) {
  Bytes b(UrbHeaderBytes, 0);
  PutBe32(&b[OffCommand], RetUnlink);
  PutBe32(&b[OffSeqnum], seqnum);
  PutBe32(&b[OffStatus], static_cast<uint32_t>(status));
  return b;
}

// A CMD_SUBMIT header (OUT data, when any, is appended by the caller).
inline Bytes CmdSubmitPdu(uint32_t seqnum, const uint8_t devid[4], uint32_t direction, uint32_t ep,
                          uint32_t transferLength, const uint8_t* setup = nullptr) {
  Bytes b(UrbHeaderBytes, 0);
  PutBe32(&b[OffCommand], CmdSubmit);
  PutBe32(&b[OffSeqnum], seqnum);
  std::memcpy(&b[OffDevid], devid, 4);
  PutBe32(&b[OffDirection], direction);
  PutBe32(&b[OffEp], ep);
  PutBe32(&b[OffLength], transferLength);
  if (setup) std::memcpy(&b[OffSetup], setup, 8);
  return b;
}

inline Bytes CmdUnlinkPdu(uint32_t seqnum, const uint8_t devid[4], uint32_t target) {
  Bytes b(UrbHeaderBytes, 0);
  PutBe32(&b[OffCommand], CmdUnlink);
  PutBe32(&b[OffSeqnum], seqnum);
  std::memcpy(&b[OffDevid], devid, 4);
  PutBe32(&b[OffUnlinkSeqnum], target);
  return b;
}

}  // namespace Wire
}  // namespace Pylonar::Usb
