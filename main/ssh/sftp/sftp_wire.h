// The SFTP version 3 wire as the client's files share it: the message types, the attribute
// flags, the packet and buffer limits and the big-endian fields written in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Sftp {

enum : uint8_t {
  FxpInit = 1,
  FxpVersion = 2,
  FxpOpen = 3,
  FxpClose = 4,
  FxpRead = 5,
  FxpWrite = 6,
  FxpLStat = 7,
  FxpFStat = 8,
  FxpSetStat = 9,
  FxpOpenDir = 11,
  FxpReadDir = 12,
  FxpRemove = 13,
  FxpMkDir = 14,
  FxpRmDir = 15,
  FxpRealPath = 16,
  FxpStat = 17,
  FxpRename = 18,
  FxpStatus = 101,
  FxpHandle = 102,
  FxpData = 103,
  FxpName = 104,
  FxpAttrs = 105,
  FxpExtended = 200,
};

inline constexpr uint32_t AttrSize = 0x1;
inline constexpr uint32_t AttrUidGid = 0x2;
inline constexpr uint32_t AttrPermissions = 0x4;
inline constexpr uint32_t AttrTimes = 0x8;
inline constexpr uint32_t AttrExtended = 0x80000000u;

// The largest packet accepted from the server (OpenSSH's own limit).
inline constexpr uint32_t MaxPacket = 256 * 1024 + 1024;
// The receive buffer holds a few whole packets; each read from the stream asks for at least
// ReadSize bytes. While a file is read it holds four times the answers of a full window: a
// read from the channel that asks for that much opens the channel's window that far, so the
// server never waits for room while the window's answers are on their way.
inline constexpr size_t ReadSize = 65536;
inline constexpr size_t ReceiveBuffer = 4 + MaxPacket + ReadSize;
inline constexpr size_t WindowReceiveBuffer = 4 * SftpClient::Window * (SftpClient::ChunkSize + 64);

inline void PutU32At(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

inline uint32_t BigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

}  // namespace Pylonar::Sftp
