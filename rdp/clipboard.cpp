/*
 * Exchanges text, bitmaps and files with the server's clipboard in both directions. The ClipSet
 * functions replace the local offer and queue an announcement; the server then asks for the data
 * and the handlers answer from the stored offer. A format list from the server leads to at most
 * one data request, whose answer goes to a callback. ClipFileSize and ClipFileRead send a request
 * and block until the response handler, on another thread, wakes them. The queue lock guards the
 * offer, responseLock the pending answer, and fileReadLock admits one file request at a time.
 */
#include "rdp/clipboard.h"

#include <dirent.h>
#include <fcntl.h>
#include <freerdp/channels/cliprdr.h>
#include <freerdp/utils/cliprdr_utils.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winpr/crt.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/utf.h"
#include "rdp/guard.h"
#include "rdp/session.h"
#include "platform/unique_fd.h"

namespace Pylonar::Rdp {

// ---- text ------------------------------------------------------------------------------

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  // A null pointer gives the empty text whatever the length says, because a view over null with a
  // length would be read.
  if (text == nullptr) return {};
  return Sys::Utf16ToUtf8(std::u16string_view(text, length));
}

std::u16string Utf8ToUtf16(const std::string& text) { return Sys::Utf8ToUtf16(text); }

// ---- local file list -------------------------------------------------------------------

namespace {

constexpr uint32_t AttrReadOnly = 0x1;
constexpr uint32_t AttrDirectory = 0x10;
constexpr uint32_t AttrNormal = 0x80;

// Converts the modification time to units of 100 nanoseconds after shifting the seconds. A time of
// 0 seconds gives 116444736000000000, and a sum below zero gives 0 instead of wrapping to a huge
// unsigned value.
uint64_t FileTimeOf(const struct stat& st) {
  const int64_t seconds = static_cast<int64_t>(st.st_mtim.tv_sec) + 11644473600LL;
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 10000000ULL + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100ULL;
}

// Appends one file or folder and then, for a folder, its contents, so a parent comes before its
// children. The position in out is the index the server later uses to ask for contents. Whatever
// cannot be read is left out, and the walk goes on with the rest.
void Walk(std::vector<LocalFile>& out, const std::string& path, const std::u16string& name, int depth) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  // Links are not followed: only what the user picked, and what lies really below it, goes out.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  // The name field needs room for a terminator, so 259 units is the longest name. A folder beyond
  // that is dropped together with everything below it.
  if (name.size() >= 260) return;
  LocalFile entry;
  std::memset(&entry.descriptor, 0, sizeof(entry.descriptor));
  FILEDESCRIPTORW& d = entry.descriptor;
  d.dwFlags = 0x4064;
  const bool dir = S_ISDIR(st.st_mode);
  d.dwFileAttributes = dir ? AttrDirectory : AttrNormal;
  // The normal attribute is valid only on its own, so it gives way to read-only: a write-protected
  // file gets 0x1 and a write-protected folder 0x11.
  if ((st.st_mode & S_IWUSR) == 0) d.dwFileAttributes = (d.dwFileAttributes & ~AttrNormal) | AttrReadOnly;
  const uint64_t ft = FileTimeOf(st);
  d.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(ft & 0xFFFFFFFFu);
  d.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(ft >> 32);
  if (!dir) {
    const auto size = static_cast<uint64_t>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  }
  std::memcpy(d.cFileName, name.data(), name.size() * sizeof(char16_t));
  try {
    // When memory runs out here, the entry is dropped and its folder is not entered.
    entry.path = path;
    out.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return;
  }
  // The check comes after the entry is stored: a folder one level past MaxWalkDepth is still
  // listed, but its contents are not.
  if (!dir || depth > MaxWalkDepth) return;
  // O_NOFOLLOW covers the time since lstat: a folder replaced by a link in between is not opened.
  Sys::UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  DIR* listing = fdopendir(folder.get());
  if (listing == nullptr) return;
  (void)folder.release();  // the listing closes it
  std::vector<std::string> children;
  while (dirent* child = readdir(listing)) {
    // Following these two would walk the same folder again or climb out of the picked one.
    if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0) continue;
    children.emplace_back(child->d_name);
  }
  // The listing is closed before the recursion, so a deep tree does not hold one open descriptor
  // per level.
  closedir(listing);
  for (const auto& child : children) {
    // The local path is joined with a slash, the name sent to the server with a backslash.
    Walk(out, path + "/" + child, name + u"\\" + Utf8ToUtf16(child), depth + 1);
  }
}

}  // namespace

// Takes paths separated by line feeds. "/home/a/docs/" loses its slash and is sent as "docs", with
// children such as "docs\x.txt", so the folders above the picked one stay out of the names. A
// blank line, or "/" alone, adds nothing.
std::vector<LocalFile> BuildFileList(const std::u16string& paths) {
  std::vector<LocalFile> out;
  size_t start = 0;
  // The comparison includes the size itself, so a path after the last line feed is handled; start
  // then moves past the size and ends the loop.
  while (start <= paths.size()) {
    size_t end = paths.find(u'\n', start);
    if (end == std::u16string::npos) end = paths.size();
    std::u16string entry = paths.substr(start, end - start);
    while (!entry.empty() && (entry.back() == u'/' || entry.back() == u'\r')) entry.pop_back();
    if (!entry.empty()) {
      const size_t slash = entry.rfind(u'/');
      const std::u16string name = slash == std::u16string::npos ? entry : entry.substr(slash + 1);
      if (!name.empty()) Walk(out, Utf16ToUtf8(entry.data(), entry.size()), name, 0);
    }
    start = end + 1;
  }
  return out;
}

// ---- channel handlers ------------------------------------------------------------------

namespace {

// Null until ClipAttach has set custom, which is why the handlers test the result.
RdpSession* SessionOfClip(CliprdrClientContext* context) {
  return context != nullptr ? static_cast<RdpSession*>(context->custom) : nullptr;
}

UINT OnMonitorReady(CliprdrClientContext* context, const CLIPRDR_MONITOR_READY*) {
  RdpSession* session = SessionOfClip(context);
  if (session == nullptr) return CHANNEL_RC_OK;
  CLIPRDR_GENERAL_CAPABILITY_SET general{};
  general.capabilitySetType = CB_CAPSTYPE_GENERAL;
  general.capabilitySetLength = CB_CAPSTYPE_GENERAL_LEN;
  general.version = CB_CAPS_VERSION_2;
  general.generalFlags = ClipGeneralFlags;
  CLIPRDR_CAPABILITIES caps{};
  caps.msgType = CB_CLIP_CAPS;
  caps.cCapabilitiesSets = 1;
  caps.capabilitySets = reinterpret_cast<CLIPRDR_CAPABILITY_SET*>(&general);
  // The capabilities go out before the first format list, which follows below.
  if (context->ClientCapabilities != nullptr) context->ClientCapabilities(context, &caps);
  // ClipAnnounceLocked reads the offer and relies on its caller for this lock. An offer set before
  // the channel was ready gets announced here.
  std::lock_guard<std::mutex> hold(session->state->queue.Lock());
  ClipAnnounceLocked(session);
  return CHANNEL_RC_OK;
}

UINT OnServerCapabilities(CliprdrClientContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }
UINT OnServerFormatListResponse(CliprdrClientContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }

// Confirms the server's new formats, notes the ones this side understands and requests one of
// them: files before text, text before a bitmap.
UINT OnServerFormatList(CliprdrClientContext* context, const CLIPRDR_FORMAT_LIST* list) {
  RdpSession* session = SessionOfClip(context);
  if (session == nullptr || list == nullptr) return CHANNEL_RC_OK;
  Clipboard& c = session->state->clip;
  CLIPRDR_FORMAT_LIST_RESPONSE response{};
  response.msgType = CB_FORMAT_LIST_RESPONSE;
  response.msgFlags = CB_RESPONSE_OK;
  if (context->ClientFormatListResponse != nullptr) context->ClientFormatListResponse(context, &response);

  // A new list replaces the former one completely, so nothing noted earlier may survive.
  c.serverText = false;
  c.serverDib = false;
  c.serverFileListId = 0;
  for (UINT32 i = 0; i < list->numFormats && list->formats != nullptr; ++i) {
    const CLIPRDR_FORMAT& f = list->formats[i];
    if (f.formatId == FormatUnicodeText) {
      c.serverText = true;
    } else if (f.formatId == FormatDib) {
      // Registered formats have ids chosen by the sender, so the file list is recognised by its
      // name and its id is kept for the request.
      c.serverDib = true;
    } else if (f.formatName != nullptr && strcasecmp(f.formatName, "FileGroupDescriptorW") == 0) {
      c.serverFileListId = f.formatId;
    }
  }
  // Null with length 0 reports that the server no longer offers files.
  if (c.serverFileListId == 0 && c.onFiles != nullptr && Calls(session->state)) c.onFiles(session->state->user, nullptr, 0);
  // A bitmap is not fetched when there is no callback to take it.
  if (c.serverFileListId == 0 && !c.serverText && (!c.serverDib || c.onDib == nullptr)) return CHANNEL_RC_OK;
  CLIPRDR_FORMAT_DATA_REQUEST request{};
  request.msgType = CB_FORMAT_DATA_REQUEST;
  request.dataLen = 4;
  request.requestedFormatId =
      c.serverFileListId != 0 ? c.serverFileListId : (c.serverText ? FormatUnicodeText : FormatDib);
  // The answer does not say which format it carries, so the id asked for is kept to interpret it.
  c.requestedId = request.requestedFormatId;
  if (context->ClientFormatDataRequest != nullptr) context->ClientFormatDataRequest(context, &request);
  return CHANNEL_RC_OK;
}

UINT OnServerFormatDataResponse(CliprdrClientContext* context, const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
  RdpSession* session = SessionOfClip(context);
  if (session == nullptr || response == nullptr) return CHANNEL_RC_OK;
  if ((response->msgFlags & CB_RESPONSE_OK) == 0 || response->requestedFormatData == nullptr ||
      response->dataLen == 0) {
    return CHANNEL_RC_OK;
  }
  Clipboard& c = session->state->clip;
  void* user = session->state->user;
  const UINT32 length = response->dataLen;
  // The test against 0 keeps an unset requestedId from being taken for a file list.
  if (c.serverFileListId != 0 && c.requestedId == c.serverFileListId) {
    if (length >= 4 && length <= 0x7FFFFFFF && c.onFiles != nullptr && Calls(session->state)) {
      c.onFiles(user, response->requestedFormatData, static_cast<int32_t>(length));
    }
  } else if (c.requestedId == FormatDib) {
    // A bitmap outside DibMin and DibMax is dropped without a callback.
    if (length >= static_cast<UINT32>(DibMin) && length <= static_cast<UINT32>(DibMax) && c.onDib != nullptr && Calls(session->state)) {
      c.onDib(user, response->requestedFormatData, static_cast<int32_t>(length));
    }
  } else {
    // Whole UTF-16 units only; an answer shorter than one unit is an empty text.
    size_t units = length / 2;
    // Copying into 16-bit units gives the callback aligned data, and the extra unit keeps it
    // terminated. Trailing zeros are not counted: six bytes holding "ab" and a terminator are
    // reported as length 2.
    std::vector<uint16_t> text(units + 1, 0);
    if (units > 0) std::memcpy(text.data(), response->requestedFormatData, units * 2);
    while (units > 0 && text[units - 1] == 0) --units;
    if (c.onText != nullptr && Calls(session->state)) c.onText(user, text.data(), static_cast<int32_t>(units));
  }
  return CHANNEL_RC_OK;
}

// A refusal carries neither data nor length, whatever the caller passed.
UINT SendDataResponse(CliprdrClientContext* context, bool ok, const BYTE* data, UINT32 length) {
  CLIPRDR_FORMAT_DATA_RESPONSE response{};
  response.msgType = CB_FORMAT_DATA_RESPONSE;
  response.msgFlags = ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  response.dataLen = ok ? length : 0;
  response.requestedFormatData = ok ? data : nullptr;
  return context->ClientFormatDataResponse != nullptr ? context->ClientFormatDataResponse(context, &response)
                                                      : CHANNEL_RC_OK;
}

UINT OnServerFormatDataRequest(CliprdrClientContext* context, const CLIPRDR_FORMAT_DATA_REQUEST* request) {
  RdpSession* session = SessionOfClip(context);
  if (session == nullptr || request == nullptr) return CHANNEL_RC_OK;
  Clipboard& c = session->state->clip;
  // Held until the answer has been handed over, because text and bitmap are sent straight from the
  // stored offer. Another thread replacing the offer would otherwise free the bytes in use.
  std::lock_guard<std::mutex> hold(session->state->queue.Lock());
  switch (request->requestedFormatId) {
    case FormatUnicodeText:
      if (!c.hasText) return SendDataResponse(context, false, nullptr, 0);
      // The length is in bytes and includes the terminator: three units give 3 * 2 + 2 = 8.
      return SendDataResponse(context, true, reinterpret_cast<const BYTE*>(c.text.c_str()),
                              static_cast<UINT32>(c.text.size() * 2 + 2));
    case FormatDib:
      if (c.dib.empty()) return SendDataResponse(context, false, nullptr, 0);
      return SendDataResponse(context, true, c.dib.data(), static_cast<UINT32>(c.dib.size()));
    case FormatFileGroup: {
      if (c.files.empty()) return SendDataResponse(context, false, nullptr, 0);
      // The serialiser wants the descriptors in one unbroken array, while the stored entries have
      // a path beside each.
      std::vector<FILEDESCRIPTORW> descriptors;
      descriptors.reserve(c.files.size());
      for (const auto& f : c.files) descriptors.push_back(f.descriptor);
      BYTE* data = nullptr;
      UINT32 length = 0;
      const UINT rc = cliprdr_serialize_file_list_ex(ClipGeneralFlags, descriptors.data(),
                                                     static_cast<UINT32>(descriptors.size()), &data, &length);
      const UINT sent = rc == CHANNEL_RC_OK && data != nullptr ? SendDataResponse(context, true, data, length)
                                                               : SendDataResponse(context, false, nullptr, 0);
      // Freed after sending; on failure data may still be null, which free accepts.
      free(data);
      return sent;
    }
    default:
      return SendDataResponse(context, false, nullptr, 0);
  }
}

UINT SendContentsResponse(CliprdrClientContext* context, UINT32 streamId, bool ok, const BYTE* data, UINT32 length) {
  CLIPRDR_FILE_CONTENTS_RESPONSE response{};
  response.msgType = CB_FILECONTENTS_RESPONSE;
  response.msgFlags = ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  response.streamId = streamId;
  response.cbRequested = ok ? length : 0;
  // The four extra bytes are the stream id, which is present in a refusal as well.
  response.dataLen = 4 + response.cbRequested;
  response.requestedData = ok ? data : nullptr;
  return context->ClientFileContentsResponse != nullptr ? context->ClientFileContentsResponse(context, &response)
                                                        : CHANNEL_RC_OK;
}

// Measures the open descriptor and not the path, so the size belongs to the file being read even
// if the path now leads elsewhere. A folder counts as 0.
bool SizeOfOpen(int fd, uint64_t& size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

// Answers for one file of the local offer, with its size or a range of its bytes. The file is
// opened anew for each request, so the answers reflect its present state and not that of the
// moment it was copied.
UINT OnServerFileContentsRequest(CliprdrClientContext* context, const CLIPRDR_FILE_CONTENTS_REQUEST* request) {
  RdpSession* session = SessionOfClip(context);
  if (session == nullptr || request == nullptr) return CHANNEL_RC_OK;
  Clipboard& c = session->state->clip;
  std::string path;
  std::u16string name;
  {
    // Path and name are copied so that the disk is read without the queue lock. The index comes
    // from the server and may refer to an older, longer list.
    std::lock_guard<std::mutex> hold(session->state->queue.Lock());
    if (request->listIndex >= c.files.size()) return SendContentsResponse(context, request->streamId, false, nullptr, 0);
    path = c.files[request->listIndex].path;
    name = reinterpret_cast<const char16_t*>(c.files[request->listIndex].descriptor.cFileName);
  }
  // O_NONBLOCK keeps the open from hanging if a pipe has taken the place of the file.
  const Sys::UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return SendContentsResponse(context, request->streamId, false, nullptr, 0);
  const int fd = file.get();
  UINT rc = CHANNEL_RC_OK;
  if ((request->dwFlags & FILECONTENTS_SIZE) != 0) {
    uint64_t size = 0;
    if (SizeOfOpen(fd, size)) {
      BYTE data[8];
      // Lowest byte first: 256 is sent as 00 01 and six zero bytes.
      for (int i = 0; i < 8; ++i) data[i] = static_cast<BYTE>(size >> (8 * i));
      rc = SendContentsResponse(context, request->streamId, true, data, 8);
    } else {
      rc = SendContentsResponse(context, request->streamId, false, nullptr, 0);
    }
  } else if ((request->dwFlags & FILECONTENTS_RANGE) != 0) {
    const uint64_t position =
        (static_cast<uint64_t>(request->nPositionHigh) << 32) | static_cast<uint64_t>(request->nPositionLow);
    // The server chooses the count, so the cap bounds the buffer. A larger request gets a shorter
    // answer.
    const UINT32 want = std::min<UINT32>(request->cbRequested, MaxRange);
    std::vector<BYTE> data;
    // pread takes a signed offset, so a position above INT64_MAX would turn negative.
    bool ok = position <= static_cast<uint64_t>(INT64_MAX);
    size_t got = 0;
    if (ok) {
      try {
        data.resize(want);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
    // pread may return less than asked, so reading goes on until the range is full or the file
    // ends. A signal just repeats the call.
    while (ok && got < want) {
      const ssize_t n = pread(fd, data.data() + got, want - got, static_cast<off_t>(position + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
      } else if (n == 0) {
        // The end of the file is no error: a range that starts past it is answered with success
        // and no bytes.
        break;
      } else {
        got += static_cast<size_t>(n);
      }
    }
    rc = SendContentsResponse(context, request->streamId, ok, data.data(), static_cast<UINT32>(got));
    // Progress is reported after the answer is sent and only for a successful read, with the size
    // measured again for a file that may have changed.
    uint64_t size = 0;
    if (ok && c.onServed != nullptr && Calls(session->state) && SizeOfOpen(fd, size)) {
      c.onServed(session->state->user, reinterpret_cast<const uint16_t*>(name.c_str()), static_cast<int64_t>(position),
                 static_cast<int32_t>(got), static_cast<int64_t>(size));
    }
  } else {
    rc = SendContentsResponse(context, request->streamId, false, nullptr, 0);
  }
  return rc;
}

// Hands the server's answer to the thread waiting in RequestServerFile.
UINT OnServerFileContentsResponse(CliprdrClientContext* context, const CLIPRDR_FILE_CONTENTS_RESPONSE* response) {
  RdpSession* session = SessionOfClip(context);
  if (session == nullptr || response == nullptr) return CHANNEL_RC_OK;
  Clipboard& c = session->state->clip;
  {
    std::lock_guard<std::mutex> hold(c.responseLock);
    // Just the first answer to the current request counts. One that arrives after its reader timed
    // out has an older id and is dropped, so it cannot pass for the data of the next request.
    if (c.pendingId == 0 || response->streamId != c.pendingId || c.responseArrived) return CHANNEL_RC_OK;
    c.response.clear();
    c.responseOk = (response->msgFlags & CB_RESPONSE_OK) != 0;
    if (c.responseOk && response->requestedData != nullptr && response->cbRequested > 0) {
      // Keeps no more than was asked for, even if the server sends more.
      const UINT32 keep = std::min(c.expected, response->cbRequested);
      try {
        c.response.assign(response->requestedData, response->requestedData + keep);
      } catch (const std::bad_alloc&) {
        c.responseOk = false;
      }
    }
    c.responseArrived = true;
  }
  // Notified after the lock is released, so the woken reader can take it at once.
  c.responseCv.notify_all();
  return CHANNEL_RC_OK;
}

}  // namespace

// Connects the channel to the session. The handlers are captureless lambdas because the context
// holds plain function pointers.
void ClipAttach(RdpSession* session, CliprdrClientContext* context) {
  if (session == nullptr || context == nullptr) return;
  context->custom = session;
  // A constexpr value can be used inside those lambdas without being captured.
  constexpr UINT NoMemory = CHANNEL_RC_NO_MEMORY;
  context->MonitorReady = [](CliprdrClientContext* c, const CLIPRDR_MONITOR_READY* m) {
    return Catching<UINT>(NoMemory, [&] { return OnMonitorReady(c, m); });
  };
  context->ServerCapabilities = OnServerCapabilities;
  context->ServerFormatList = [](CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* l) {
    return Catching<UINT>(NoMemory, [&] { return OnServerFormatList(c, l); });
  };
  context->ServerFormatListResponse = OnServerFormatListResponse;
  context->ServerFormatDataRequest = [](CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* r) {
    return Catching<UINT>(NoMemory, [&] { return OnServerFormatDataRequest(c, r); });
  };
  context->ServerFormatDataResponse = [](CliprdrClientContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* r) {
    return Catching<UINT>(NoMemory, [&] { return OnServerFormatDataResponse(c, r); });
  };
  context->ServerFileContentsRequest = [](CliprdrClientContext* c, const CLIPRDR_FILE_CONTENTS_REQUEST* r) {
    return Catching<UINT>(NoMemory, [&] { return OnServerFileContentsRequest(c, r); });
  };
  context->ServerFileContentsResponse = [](CliprdrClientContext* c, const CLIPRDR_FILE_CONTENTS_RESPONSE* r) {
    return Catching<UINT>(NoMemory, [&] { return OnServerFileContentsResponse(c, r); });
  };
  // Stored last, so other threads find the context only when its handlers are set.
  session->state->clip.context.store(context);
}

void ClipDetach(RdpSession* session) {
  if (session == nullptr) return;
  Clipboard& c = session->state->clip;
  // From here on, new announcements and file requests find no context and give up.
  c.context.store(nullptr);
  // A reader waiting for the server fails now instead of at its time-out.
  {
    std::lock_guard<std::mutex> hold(c.responseLock);
    if (c.pendingId != 0) {
      c.responseOk = false;
      c.responseArrived = true;
    }
  }
  c.responseCv.notify_all();
}

// Sends the formats of the current offer; the caller holds the queue lock. With nothing on offer
// the list goes out empty, which withdraws what was announced before.
void ClipAnnounceLocked(RdpSession* session) {
  Clipboard& c = session->state->clip;
  CliprdrClientContext* context = c.context.load();
  if (context == nullptr || context->ClientFormatList == nullptr) return;
  // The format entries point into these arrays, so they have to last until ClientFormatList
  // returns.
  char fileGroup[] = "FileGroupDescriptorW";
  char fileContents[] = "FileContents";
  CLIPRDR_FORMAT formats[2] = {};
  CLIPRDR_FORMAT_LIST list{};
  list.msgType = CB_FORMAT_LIST;
  list.formats = formats;
  if (c.hasText) {
    formats[0].formatId = FormatUnicodeText;
    list.numFormats = 1;
  } else if (!c.dib.empty()) {
    formats[0].formatId = FormatDib;
    list.numFormats = 1;
  } else if (!c.files.empty()) {
    // Files need two formats: one for the list of descriptors, one for the contents asked for by
    // index.
    formats[0].formatId = FormatFileGroup;
    formats[0].formatName = fileGroup;
    formats[1].formatId = FormatFileContents;
    formats[1].formatName = fileContents;
    list.numFormats = 2;
  }
  context->ClientFormatList(context, &list);
}

namespace {

// Empties all three kinds, so an offer holds at most one of them. The caller holds the queue lock.
// shrink_to_fit asks for the memory back, since a large bitmap would otherwise stay reserved.
void ClearOfferLocked(Clipboard& c) {
  c.text.clear();
  c.text.shrink_to_fit();
  c.hasText = false;
  c.dib.clear();
  c.dib.shrink_to_fit();
  c.files.clear();
  c.files.shrink_to_fit();
}

// Sends nothing itself: the announcement becomes an event in the session's input queue.
int32_t QueueAnnouncement(RdpSession* session) {
  RdpInputEvent e;
  e.kind = KindClipboard;
  return QueueInput(session, std::move(e));
}

}  // namespace

// Replaces the offer with text. Null, a length of 0 or less, or a lack of memory leaves the offer
// empty, and that is announced too, so the server does not keep showing the old one.
int32_t ClipSetText(RdpSession* session, const uint16_t* text, int32_t length) {
  Clipboard& c = session->state->clip;
  {
    std::lock_guard<std::mutex> hold(session->state->queue.Lock());
    ClearOfferLocked(c);
    if (text != nullptr && length > 0) {
      try {
        c.text.assign(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
        c.hasText = true;
      } catch (const std::bad_alloc&) {
        ClearOfferLocked(c);
      }
    }
  }
  return QueueAnnouncement(session);
}

int32_t ClipSetDib(RdpSession* session, const uint8_t* data, int32_t length) {
  Clipboard& c = session->state->clip;
  {
    std::lock_guard<std::mutex> hold(session->state->queue.Lock());
    ClearOfferLocked(c);
    // Data outside the size limits also clears the previous offer.
    if (data != nullptr && length >= DibMin && length <= DibMax) {
      try {
        c.dib.assign(data, data + length);
      } catch (const std::bad_alloc&) {
        ClearOfferLocked(c);
      }
    }
  }
  return QueueAnnouncement(session);
}

int32_t ClipSetFiles(RdpSession* session, const uint16_t* paths, int32_t length) {
  Clipboard& c = session->state->clip;
  std::vector<LocalFile> files;
  if (paths != nullptr && length > 0) {
    try {
      // The folders are walked before the lock is taken, since a large tree takes time and the
      // handlers need the same lock.
      files = BuildFileList(std::u16string(reinterpret_cast<const char16_t*>(paths), static_cast<size_t>(length)));
    } catch (const std::bad_alloc&) {
      files.clear();
    }
  }
  {
    std::lock_guard<std::mutex> hold(session->state->queue.Lock());
    ClearOfferLocked(c);
    c.files = std::move(files);
  }
  return QueueAnnouncement(session);
}

namespace {

// One request for a server file; the caller holds the file-read lock.
bool RequestServerFile(RdpSession* session, int32_t index, bool sizeOnly, uint64_t offset, uint32_t count,
                       std::vector<uint8_t>& out) {
  // Registers the request, sends it and waits for the answer or the deadline. Returns true with
  // the bytes in out, or false when there is no channel, sending fails, the server refuses, time
  // runs out or the channel is detached.
  Clipboard& c = session->state->clip;
  CliprdrClientContext* context = c.context.load();
  if (context == nullptr || context->ClientFileContentsRequest == nullptr) return false;
  uint32_t id = c.streamCounter + 1;
  // An id of 0 means that nothing is pending, so the counter goes from 0xFFFFFFFF to 1.
  if (id == 0) id = 1;
  c.streamCounter = id;
  const uint32_t requested = sizeOnly ? 8 : std::min(count, MaxRange);
  {
    // The request is registered before it is sent, because the answer may arrive before the send
    // call returns; the handler would otherwise drop it.
    std::lock_guard<std::mutex> hold(c.responseLock);
    c.response.clear();
    c.pendingId = id;
    c.expected = requested;
    c.responseOk = false;
    c.responseArrived = false;
  }
  CLIPRDR_FILE_CONTENTS_REQUEST request{};
  request.msgType = CB_FILECONTENTS_REQUEST;
  request.dataLen = 24;
  request.streamId = id;
  request.listIndex = static_cast<UINT32>(index);
  request.dwFlags = sizeOnly ? FILECONTENTS_SIZE : FILECONTENTS_RANGE;
  request.nPositionLow = sizeOnly ? 0 : static_cast<UINT32>(offset & 0xFFFFFFFFu);
  request.nPositionHigh = sizeOnly ? 0 : static_cast<UINT32>(offset >> 32);
  request.cbRequested = requested;
  request.haveClipDataId = FALSE;
  // The wait counts from the request, not from whenever this thread gets to wait.
  const int64_t deadline = Sys::TickMs() + FileReadTimeoutMs;
  bool ok = context->ClientFileContentsRequest(context, &request) == CHANNEL_RC_OK;
  std::unique_lock<std::mutex> hold(c.responseLock);
  if (ok) {
    // The condition is tested again after each wake, which covers spurious ones, and the short
    // wait lets the deadline be noticed.
    while (!c.responseArrived && Sys::TickMs() < deadline) {
      c.responseCv.wait_for(hold, std::chrono::milliseconds(20));
    }
    ok = c.responseArrived && c.responseOk;
  }
  // Cleared in every outcome, so an answer that comes later is ignored.
  c.pendingId = 0;
  if (ok) out.swap(c.response);
  c.response.clear();
  c.response.shrink_to_fit();
  return ok;
}

}  // namespace

// Returns the size of a server file, or -1 on failure or when the answer has fewer than eight
// bytes.
int64_t ClipFileSize(RdpSession* session, int32_t index) {
  if (index < 0) return -1;
  Clipboard& c = session->state->clip;
  std::lock_guard<std::mutex> hold(c.fileReadLock);
  std::vector<uint8_t> data;
  if (!RequestServerFile(session, index, true, 0, 8, data) || data.size() < 8) return -1;
  uint64_t size = 0;
  // The lowest byte comes first, so the loop starts at the last one: 00 01 followed by zeros gives
  // 256.
  for (int i = 7; i >= 0; --i) size = (size << 8) | data[static_cast<size_t>(i)];
  return static_cast<int64_t>(size);
}

// Returns the number of bytes copied, or -1 on failure. MaxRange and the end of the file can make
// this less than count, so a caller that wants more asks again from offset plus the result.
int32_t ClipFileRead(RdpSession* session, int32_t index, uint64_t offset, int32_t count, uint8_t* buffer) {
  if (index < 0 || count < 0 || buffer == nullptr) return -1;
  Clipboard& c = session->state->clip;
  std::lock_guard<std::mutex> hold(c.fileReadLock);
  std::vector<uint8_t> data;
  if (!RequestServerFile(session, index, false, offset, static_cast<uint32_t>(count), data)) return -1;
  const size_t n = std::min(data.size(), static_cast<size_t>(count));
  if (n > 0) std::memcpy(buffer, data.data(), n);
  return static_cast<int32_t>(n);
}

}  // namespace Pylonar::Rdp
