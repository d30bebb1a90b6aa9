/*
 * Runs the server end of the clipboard channel on a thread of its own and lets a test steer it.
 * Client messages arrive in the handlers, which record them under mu, raise heard and answer from
 * serverData and serverFiles. Requests in the other direction are posted as closures and run by
 * the tick on the server thread, so the channel context stays with that thread. A test calls
 * Start, waits for the clipboard to be ready, posts its actions, waits on heard and reads a
 * Snapshot.
 */
#include "rdp/clip_server_test_support.h"

#include <freerdp/channels/channels.h>
#include <freerdp/channels/cliprdr.h>
#include <freerdp/utils/cliprdr_utils.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/freerdp.h>
#include <freerdp/listener.h>
#include <freerdp/peer.h>
#include <freerdp/server/cliprdr.h>
#include <freerdp/settings.h>
#include <winpr/wtsapi.h>

#include <algorithm>
#include <cstring>

namespace Pylonar::Tests {

namespace {

// Valid because Run sets custom before it starts the channel.
ClipServer* ServerOf(CliprdrServerContext* c) { return static_cast<ClipServer*>(c->custom); }

UINT OnClientCapabilities(CliprdrServerContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }
UINT OnClientFormatListResponse(CliprdrServerContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }

UINT OnClientFormatList(CliprdrServerContext* c, const CLIPRDR_FORMAT_LIST* list) {
  std::vector<uint32_t> ids;
  for (UINT32 i = 0; i < list->numFormats; ++i) ids.push_back(list->formats[i].formatId);
  {
    // The lock ends before heard is raised, so a woken test can take a Snapshot at once.
    std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
    ServerOf(c)->recorded.clientFormatLists.push_back(ids);
  }
  ServerOf(c)->heard.Add();
  CLIPRDR_FORMAT_LIST_RESPONSE response{};
  response.msgType = CB_FORMAT_LIST_RESPONSE;
  response.msgFlags = CB_RESPONSE_OK;
  return c->ServerFormatListResponse(c, &response);
}

UINT OnClientFormatDataRequest(CliprdrServerContext* c, const CLIPRDR_FORMAT_DATA_REQUEST* request) {
  std::vector<uint8_t> data;
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
    ServerOf(c)->recorded.clientDataRequests.push_back(request->requestedFormatId);
    // The loop runs to the end, so the last entry for a format wins and a later SetServerData
    // replaces an earlier answer. The bytes are copied, since the test may add entries once the
    // lock is gone.
    for (const auto& [format, bytes] : ServerOf(c)->serverData) {
      if (format == request->requestedFormatId) {
        data = bytes;
        found = true;
      }
    }
  }
  ServerOf(c)->heard.Add();
  CLIPRDR_FORMAT_DATA_RESPONSE response{};
  response.msgType = CB_FORMAT_DATA_RESPONSE;
  // A format without an entry is answered with a failure, while an entry with no bytes is a
  // success of length 0.
  response.msgFlags = found ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  response.dataLen = static_cast<UINT32>(data.size());
  response.requestedFormatData = data.data();
  return c->ServerFormatDataResponse(c, &response);
}

UINT OnClientFormatDataResponse(CliprdrServerContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
  ClipServer::Recorded::Data d{response->msgFlags, {}};
  // A refusal may carry no data; it is still recorded, with its flags and empty bytes.
  if (response->requestedFormatData != nullptr) {
    d.bytes.assign(response->requestedFormatData, response->requestedFormatData + response->dataLen);
  }
  {
    std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
    ServerOf(c)->recorded.clientData.push_back(d);
  }
  ServerOf(c)->heard.Add();
  return CHANNEL_RC_OK;
}

UINT OnClientFileContentsRequest(CliprdrServerContext* c, const CLIPRDR_FILE_CONTENTS_REQUEST* r) {
  std::vector<uint8_t> file;
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
    ServerOf(c)->recorded.clientContentsRequests.push_back(
        {r->streamId, r->listIndex, r->dwFlags, r->nPositionLow, r->nPositionHigh, r->cbRequested});
    // As with the formats, the last entry for an index wins.
    for (const auto& [index, bytes] : ServerOf(c)->serverFiles) {
      if (index == r->listIndex) {
        file = bytes;
        found = true;
      }
    }
  }
  ServerOf(c)->heard.Add();
  std::vector<uint8_t> answer;
  if (found && (r->dwFlags & FILECONTENTS_SIZE) != 0) {
    const uint64_t size = file.size();
    // The size goes out as eight bytes, lowest first: 300 becomes 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) answer.push_back(static_cast<uint8_t>(size >> (8 * i)));
  } else if (found) {
    const uint64_t position = (static_cast<uint64_t>(r->nPositionHigh) << 32) | r->nPositionLow;
    // A position at or past the end gives an empty success. Otherwise the count is cut at the end:
    // position 8 of a 10-byte file with 100 requested gives 2 bytes.
    if (position < file.size()) {
      const size_t n = std::min<uint64_t>(r->cbRequested, file.size() - position);
      answer.assign(file.begin() + static_cast<long>(position), file.begin() + static_cast<long>(position + n));
    }
  }
  CLIPRDR_FILE_CONTENTS_RESPONSE response{};
  response.msgType = CB_FILECONTENTS_RESPONSE;
  response.msgFlags = found ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  response.streamId = r->streamId;
  response.cbRequested = static_cast<UINT32>(answer.size());
  // The stream id takes four bytes ahead of the data.
  response.dataLen = 4 + response.cbRequested;
  response.requestedData = answer.data();
  return c->ServerFileContentsResponse(c, &response);
}

UINT OnClientFileContentsResponse(CliprdrServerContext* c, const CLIPRDR_FILE_CONTENTS_RESPONSE* r) {
  ClipServer::Recorded::Contents d{r->streamId, r->msgFlags, {}};
  // For this message cbRequested holds the number of bytes delivered.
  if (r->requestedData != nullptr) d.bytes.assign(r->requestedData, r->requestedData + r->cbRequested);
  {
    std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
    ServerOf(c)->recorded.clientContents.push_back(d);
  }
  ServerOf(c)->heard.Add();
  return CHANNEL_RC_OK;
}

}  // namespace

// The join has to happen in this body: mu, recorded and the other members the thread uses are
// declared after thread_ and would be destroyed before it. After a failed Start there is no thread
// to join.
ClipServer::~ClipServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool ClipServer::Start(std::string& why) {
  // The listener opens before the thread exists, so a failure reaches the caller directly through
  // why.
  if (!listener_.Open("clipserver", why)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ClipServer::Run() {
  // Lives on the stack of the server thread; the callbacks below hold it by reference, which works
  // because Serve is the last call here.
  CliprdrServerContext* clip = nullptr;
  TestRdpListener::Neighbours neighbours;
  neighbours.owner = this;
  neighbours.prepare = [](freerdp_peer* client) {
    freerdp_settings_set_bool(client->settings, FreeRDP_UnicodeInput, TRUE);
    client->input->UnicodeKeyboardEvent = [](rdpInput* input, UINT16 flags, UINT16 code) -> BOOL {
      // FreeRDP takes a plain function pointer, so the lambda captures nothing and finds the
      // server through the peer. ContextExtra must hold this object.
      auto* self = static_cast<ClipServer*>(input->context->peer->ContextExtra);
      {
        std::lock_guard<std::mutex> hold(self->mu);
        self->recorded.clientUnicode.push_back({flags, code});
      }
      self->heard.Add();
      return TRUE;
    };
  };
  neighbours.tick = [this, &clip](freerdp_peer* client, void* vcm) {
    // The channel context is made once per connection, after activation and after the client has
    // joined the channel.
    if (clip == nullptr && client->activated && WTSVirtualChannelManagerIsChannelJoined(vcm, CLIPRDR_SVC_CHANNEL_NAME)) {
      clip = cliprdr_server_context_new(vcm);
      if (clip == nullptr) return false;
      clip->custom = this;
      clip->rdpcontext = client->context;
      clip->useLongFormatNames = TRUE;
      clip->streamFileClipEnabled = TRUE;
      clip->fileClipNoFilePaths = TRUE;
      clip->canLockClipData = FALSE;
      clip->hasHugeFileSupport = TRUE;
      // The handlers are in place before Start, since messages can arrive from then on.
      clip->ClientCapabilities = OnClientCapabilities;
      clip->ClientFormatList = OnClientFormatList;
      clip->ClientFormatListResponse = OnClientFormatListResponse;
      clip->ClientFormatDataRequest = OnClientFormatDataRequest;
      clip->ClientFormatDataResponse = OnClientFormatDataResponse;
      clip->ClientFileContentsRequest = OnClientFileContentsRequest;
      clip->ClientFileContentsResponse = OnClientFileContentsResponse;
      if (clip->Start(clip) != CHANNEL_RC_OK) return false;
      ready_ = true;
      heard.Add();
    }
    if (clip != nullptr) {
      std::vector<std::function<void(CliprdrServerContext*)>> todo;
      {
        std::lock_guard<std::mutex> hold(mu);
        // The swap lets the actions run without mu, so an action may post another one, which then
        // waits for the next tick. Actions posted before the channel is up stay queued.
        todo.swap(actions);
      }
      for (auto& a : todo) a(clip);
    }
    return true;
  };
  neighbours.done = [this, &clip] {
    ready_ = false;
    if (clip != nullptr) {
      clip->Stop(clip);
      cliprdr_server_context_free(clip);
      // Back to null, so a later tick can make a new context.
      clip = nullptr;
    }
  };
  listener_.Serve(stop_, neighbours);
}

void ClipServer::Post(std::function<void(CliprdrServerContext*)> action) {
  std::lock_guard<std::mutex> hold(mu);
  actions.push_back(std::move(action));
}

void ClipServer::SetServerData(uint32_t format, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mu);
  serverData.emplace_back(format, std::move(bytes));
}

void ClipServer::SetServerFile(uint32_t index, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mu);
  serverFiles.emplace_back(index, std::move(bytes));
}

bool ClipServer::SetServerFiles(uint32_t listFormat, const std::vector<ServerEntry>& entries, uint32_t flags) {
  std::vector<FILEDESCRIPTORW> d(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ServerEntry& e = entries[i];
    d[i].dwFlags = flags;
    // At most 259 units are copied, and the zeroed descriptor supplies the terminator.
    std::memcpy(d[i].cFileName, e.name.data(), std::min<size_t>(e.name.size(), 259) * 2);
    if (e.folder) d[i].dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    d[i].nFileSizeLow = static_cast<DWORD>(e.bytes.size());
    d[i].nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(e.bytes.size()) >> 32);
  }
  BYTE* list = nullptr;
  UINT32 listLength = 0;
  if (cliprdr_serialize_file_list(d.data(), static_cast<UINT32>(d.size()), &list, &listLength) != 0) return false;
  // The serialised list is copied into serverData before its buffer is freed.
  SetServerData(listFormat, std::vector<uint8_t>(list, list + listLength));
  free(list);
  // Folders keep their place in the numbering: with a folder at 0 and a file at 1, the contents
  // are stored under 1, the index the client asks for.
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].folder) SetServerFile(static_cast<uint32_t>(i), entries[i].bytes);
  return true;
}

void ClipServer::AnnounceFormats(std::vector<std::pair<uint32_t, std::string>> formats) {
  // The formats are captured by value because the closure runs after this call has returned. It is
  // mutable since formatName takes a non-const pointer, and an empty name becomes null.
  Post([formats](CliprdrServerContext* c) mutable {
    std::vector<CLIPRDR_FORMAT> list;
    for (auto& [id, name] : formats) list.push_back({id, name.empty() ? nullptr : name.data()});
    CLIPRDR_FORMAT_LIST message{};
    message.msgType = CB_FORMAT_LIST;
    message.numFormats = static_cast<UINT32>(list.size());
    message.formats = list.data();
    c->ServerFormatList(c, &message);
  });
}

void ClipServer::AskClientData(uint32_t format) {
  Post([format](CliprdrServerContext* c) {
    CLIPRDR_FORMAT_DATA_REQUEST request{};
    request.msgType = CB_FORMAT_DATA_REQUEST;
    request.dataLen = 4;
    request.requestedFormatId = format;
    c->ServerFormatDataRequest(c, &request);
  });
}

void ClipServer::AskClientFile(uint32_t streamId, uint32_t index, uint32_t flags, uint64_t position, uint32_t count) {
  Post([=](CliprdrServerContext* c) {
    CLIPRDR_FILE_CONTENTS_REQUEST request{};
    request.msgType = CB_FILECONTENTS_REQUEST;
    // Six 32-bit fields make up the 24 bytes.
    request.dataLen = 24;
    request.streamId = streamId;
    request.listIndex = index;
    request.dwFlags = flags;
    // A position of 0x100000005 travels as low 5 and high 1.
    request.nPositionLow = static_cast<UINT32>(position);
    request.nPositionHigh = static_cast<UINT32>(position >> 32);
    request.cbRequested = count;
    c->ServerFileContentsRequest(c, &request);
  });
}

ClipServer::Recorded ClipServer::Snapshot() {
  // The copy is made under the lock, so the test can examine it while the server goes on
  // recording.
  std::lock_guard<std::mutex> hold(mu);
  return recorded;
}

}  // namespace Pylonar::Tests
