// The RDP clipboard channel as a server drives it: format lists, format-data responses
// (text, bitmap and file lists), requests for this side's clipboard and for ranges of the
// files this side offers. The text handed on is whole UTF-16 units of the answer; a bitmap
// is within its sizes; a file list from the server gives local names that stay inside the
// folder they are saved in; and a server reads only the files offered, exactly their bytes.
#include <fcntl.h>
#include <unistd.h>

#include <freerdp/channels/cliprdr.h>
#include <freerdp/client/cliprdr.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "main/rdp/remote_files.h"
#include "main/rdp/server_file_names.h"
#include "rdp/clipboard.h"
#include "rdp/qv_api.h"
#include "rdp/session.h"

using namespace Pylonar;
using namespace Pylonar::Rdp;

namespace {

// The length of the answer now being handed to the session.
size_t gAnswerLength = 0;
// What this side last sent as file contents.
struct Sent {
  bool ok = false;
  std::vector<uint8_t> data;
} gContents;
RdpSession* gSession = nullptr;
CliprdrClientContext gContext{};

void CheckLocalName(const std::optional<std::string>& name) {
  if (!name) return;
  FUZZ_CHECK(!name->empty());
  FUZZ_CHECK(Sys::IsValidUtf8(*name));
  FUZZ_CHECK(name->front() != '/' && name->find('\0') == std::string::npos);
  size_t start = 0;
  while (true) {
    size_t cut = name->find('/', start);
    std::string part = name->substr(start, cut - start);
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
}

void OnText(void*, const uint16_t* text, int32_t units) {
  FUZZ_CHECK(text != nullptr && units >= 0);
  FUZZ_CHECK(static_cast<size_t>(units) <= gAnswerLength / 2);
  if (units > 0) FUZZ_CHECK(text[units - 1] != 0);
}

void OnDib(void*, const uint8_t* data, int32_t length) {
  FUZZ_CHECK(data != nullptr);
  FUZZ_CHECK(length >= DibMin && length <= DibMax && static_cast<size_t>(length) <= gAnswerLength);
}

void OnFiles(void*, const uint8_t* data, int32_t length) {
  if (data == nullptr) return;  // the server's clipboard holds no files
  FUZZ_CHECK(length >= 4 && static_cast<size_t>(length) <= gAnswerLength);
  // What the program makes of the list: names that stay inside the folder they are saved in.
  RemoteFileSet set(std::vector<uint8_t>(data, data + length), nullptr);
  FUZZ_CHECK(set.Count() <= (static_cast<size_t>(length) - 4) / RemoteFileSet::DescriptorBytes);
  for (size_t i = 0; i < set.Count(); ++i) CheckLocalName(set.LocalName(i));
}

// Takes what this side sends to the server, of any message type.
template <typename Message>
UINT Sink(CliprdrClientContext*, const Message*) {
  return CHANNEL_RC_OK;
}

UINT ContentsResponse(CliprdrClientContext*, const CLIPRDR_FILE_CONTENTS_RESPONSE* r) {
  gContents.ok = (r->msgFlags & CB_RESPONSE_OK) != 0;
  gContents.data.assign(r->requestedData, r->requestedData + (gContents.ok ? r->cbRequested : 0));
  return CHANNEL_RC_OK;
}

std::filesystem::path gOffered;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto home = Fuzz::PrivateDataHome();
  // The files this side offers: a folder with a small file and a larger one below it.
  gOffered = home / "offer";
  std::filesystem::create_directories(gOffered / "sub");
  std::ofstream(gOffered / "a.txt", std::ios::binary) << "the contents of a";
  std::string big(70000, 'b');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
  std::ofstream(gOffered / "sub" / "b.bin", std::ios::binary) << big;

  gSession = qv_new(nullptr, nullptr, nullptr);
  if (gSession == nullptr) std::abort();
  qv_on_clip(gSession, OnText);
  qv_on_dib(gSession, OnDib);
  qv_on_files(gSession, OnFiles);
  gContext.ClientCapabilities = Sink;
  gContext.ClientFormatList = Sink;
  gContext.ClientFormatListResponse = Sink;
  gContext.ClientFormatDataRequest = Sink;
  gContext.ClientFormatDataResponse = Sink;
  gContext.ClientFileContentsRequest = Sink;
  gContext.ClientFileContentsResponse = ContentsResponse;
  ChannelConnected(gSession, CLIPRDR_SVC_CHANNEL_NAME, &gContext);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Reader in{data, size};
  Clipboard& clip = gSession->state->clip;
  // Every input starts from a fresh server list, so inputs do not depend on each other.
  bool first = true;
  while (first || in.n > 0) {
    const uint8_t op = first ? 0 : in.Byte();
    switch (op % 5) {
      case 0: {  // the server announces its formats
        const uint8_t mask = in.Byte();
        std::vector<CLIPRDR_FORMAT> formats;
        char fileGroup[] = "FileGroupDescriptorW";
        char other[] = "Other";
        if (mask & 1) formats.push_back({FormatUnicodeText, nullptr});
        if (mask & 2) formats.push_back({FormatDib, nullptr});
        if (mask & 4) formats.push_back({first ? 49374u : in.U16(), fileGroup});
        if (mask & 8) formats.push_back({in.U16(), other});
        CLIPRDR_FORMAT_LIST list{};
        list.numFormats = static_cast<UINT32>(formats.size());
        list.formats = formats.data();
        gContext.ServerFormatList(&gContext, &list);
        break;
      }
      case 1: {  // the server answers the format asked for
        const uint8_t flags = in.Byte();
        std::vector<uint8_t> answer = in.Bytes(in.U16());
        CLIPRDR_FORMAT_DATA_RESPONSE r{};
        r.msgFlags = (flags & 1) ? CB_RESPONSE_FAIL : CB_RESPONSE_OK;
        r.dataLen = static_cast<UINT32>(answer.size());
        // An empty answer may come with no buffer at all.
        r.requestedFormatData = answer.empty() && (flags & 2) ? nullptr : answer.data();
        gAnswerLength = answer.size();
        gContext.ServerFormatDataResponse(&gContext, &r);
        break;
      }
      case 2: {  // the server asks for this side's clipboard
        static constexpr uint32_t kinds[] = {FormatUnicodeText, FormatDib, FormatFileGroup, 0};
        CLIPRDR_FORMAT_DATA_REQUEST r{};
        r.requestedFormatId = kinds[in.Byte() % 4];
        gContext.ServerFormatDataRequest(&gContext, &r);
        break;
      }
      case 3: {  // the server reads a range (or the size) of an offered file
        CLIPRDR_FILE_CONTENTS_REQUEST r{};
        r.streamId = 1;
        r.listIndex = in.Byte() % 8;
        r.dwFlags = in.Byte() % 4;
        const uint64_t position = (op & 0x80) ? (uint64_t{in.U32()} << 32 | in.U32()) : in.U16();
        r.nPositionLow = static_cast<UINT32>(position);
        r.nPositionHigh = static_cast<UINT32>(position >> 32);
        r.cbRequested = (op & 0x40) ? in.U32() : in.U16();
        std::string path;
        {
          std::lock_guard hold(gSession->state->queue.Lock());
          if (r.listIndex < clip.files.size()) path = clip.files[r.listIndex].path;
        }
        gContents = {};
        gContext.ServerFileContentsRequest(&gContext, &r);
        if (path.empty()) {
          FUZZ_CHECK(!gContents.ok);
          break;
        }
        FUZZ_CHECK(path.rfind(gOffered.string(), 0) == 0);
        if (!gContents.ok || (r.dwFlags & FILECONTENTS_SIZE)) break;
        // The bytes sent are the file's own, at the position asked for, no more than asked.
        FUZZ_CHECK(gContents.data.size() <= std::min<uint32_t>(r.cbRequested, MaxRange));
        std::vector<uint8_t> want(gContents.data.size());
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        const ssize_t got = want.empty() ? 0 : ::pread(fd, want.data(), want.size(), static_cast<off_t>(position));
        ::close(fd);
        FUZZ_CHECK(got == static_cast<ssize_t>(want.size()));
        FUZZ_CHECK(want == gContents.data);
        break;
      }
      default: {  // this side's offer changes: text, a bitmap, the files, or nothing
        switch (in.Byte() % 4) {
          case 0: {
            std::u16string text(in.Byte(), u'x');
            qv_clip_set(gSession, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()));
            break;
          }
          case 1: {
            std::vector<uint8_t> dib(DibMin + in.Byte(), 1);
            qv_clip_set_dib(gSession, dib.data(), static_cast<int32_t>(dib.size()));
            break;
          }
          case 2: {
            std::u16string paths = Utf8ToUtf16(gOffered.string());
            qv_clip_set_files(gSession, reinterpret_cast<const uint16_t*>(paths.data()),
                              static_cast<int32_t>(paths.size()));
            break;
          }
          default:
            qv_clip_set(gSession, nullptr, 0);
            break;
        }
        break;
      }
    }
    first = false;
  }
  // The names of a file list alone, as the program cleans them (any UTF-16 units).
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  CheckLocalName(CleanServerFileName(units));
  return 0;
}
