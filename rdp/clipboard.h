// The client side of the clipboard channel: one local offer (text, bitmap or files), the
// server's clipboard fetched as it is announced, and blocking reads of the server's files.
#pragma once

#include <freerdp/client/cliprdr.h>
#include <winpr/shell.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rdp/qv_api.h"

namespace Pylonar::Rdp {

constexpr uint32_t FormatUnicodeText = 13;
constexpr uint32_t FormatDib = 8;
constexpr uint32_t FormatFileGroup = 49374;
constexpr uint32_t FormatFileContents = 49375;
constexpr uint32_t ClipGeneralFlags = 0x2E;
constexpr int32_t DibMin = 40;
constexpr int32_t DibMax = 167772160;
constexpr uint32_t MaxRange = 8388608;
constexpr int64_t FileReadTimeoutMs = 30000;
constexpr int MaxWalkDepth = 32;

static_assert(sizeof(FILEDESCRIPTORW) == 592, "descriptor layout");

struct LocalFile {
  std::string path;  // absolute local path
  FILEDESCRIPTORW descriptor;
};

struct Clipboard {
  std::atomic<CliprdrClientContext*> context{nullptr};
  qv_clip_fn onText = nullptr;
  qv_dib_fn onDib = nullptr;
  qv_files_fn onFiles = nullptr;
  qv_served_fn onServed = nullptr;

  // Local offer, guarded by the session lock; it holds one kind at a time.
  std::u16string text;
  bool hasText = false;
  std::vector<uint8_t> dib;
  std::vector<LocalFile> files;

  // What the server offers (connection thread only).
  bool serverText = false;
  bool serverDib = false;
  uint32_t serverFileListId = 0;
  uint32_t requestedId = 0;

  // Reading the server's files.
  std::mutex fileReadLock;
  std::mutex responseLock;
  std::condition_variable responseCv;
  uint32_t streamCounter = 0;
  uint32_t pendingId = 0;
  uint32_t expected = 0;
  std::vector<uint8_t> response;
  bool responseOk = false;
  bool responseArrived = false;
};

// Text helpers.
std::string Utf16ToUtf8(const char16_t* text, size_t length);
std::u16string Utf8ToUtf16(const std::string& text);

// Builds the file list of a line-feed separated list of local paths (files and folders,
// folders with their whole tree down to depth 32; symbolic links are left out).
std::vector<LocalFile> BuildFileList(const std::u16string& paths);

}  // namespace Pylonar::Rdp

struct RdpSession;

namespace Pylonar::Rdp {
void ClipAttach(RdpSession* session, CliprdrClientContext* context);
void ClipDetach(RdpSession* session);
int32_t ClipSetText(RdpSession* session, const uint16_t* text, int32_t length);
int32_t ClipSetDib(RdpSession* session, const uint8_t* data, int32_t length);
int32_t ClipSetFiles(RdpSession* session, const uint16_t* paths, int32_t length);
// Announces the local offer; the caller holds the session lock.
void ClipAnnounceLocked(RdpSession* session);
int64_t ClipFileSize(RdpSession* session, int32_t index);
int32_t ClipFileRead(RdpSession* session, int32_t index, uint64_t offset, int32_t count, uint8_t* buffer);
}  // namespace Pylonar::Rdp
