#include "rdp/clip_server_test_support.h"

#include <freerdp/channels/channels.h>
#include <freerdp/channels/cliprdr.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/freerdp.h>
#include <freerdp/listener.h>
#include <freerdp/peer.h>
#include <freerdp/server/cliprdr.h>
#include <freerdp/settings.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <winpr/wtsapi.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstring>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

struct ClipServerPeer {
  rdpContext context;
  ClipServer* server;
};

namespace {

bool MakeCertificate(const std::string& certFile, const std::string& keyFile) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) return false;
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pylonar-test"), -1,
                             -1, 0);
  X509_set_issuer_name(x, name);
  bool ok = X509_sign(x, key, EVP_sha256()) > 0;
  FILE* f = ok ? std::fopen(certFile.c_str(), "w") : nullptr;
  ok = f != nullptr && PEM_write_X509(f, x) == 1;
  if (f != nullptr) std::fclose(f);
  f = ok ? std::fopen(keyFile.c_str(), "w") : nullptr;
  ok = f != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f != nullptr) std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

ClipServer* ServerOf(CliprdrServerContext* c) { return static_cast<ClipServer*>(c->custom); }

UINT OnClientCapabilities(CliprdrServerContext*, const CLIPRDR_CAPABILITIES*) { return CHANNEL_RC_OK; }
UINT OnClientFormatListResponse(CliprdrServerContext*, const CLIPRDR_FORMAT_LIST_RESPONSE*) { return CHANNEL_RC_OK; }

UINT OnClientFormatList(CliprdrServerContext* c, const CLIPRDR_FORMAT_LIST* list) {
  std::vector<uint32_t> ids;
  for (UINT32 i = 0; i < list->numFormats; ++i) ids.push_back(list->formats[i].formatId);
  {
    std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
    ServerOf(c)->recorded.clientFormatLists.push_back(ids);
  }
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
    for (const auto& [format, bytes] : ServerOf(c)->serverData) {
      if (format == request->requestedFormatId) {
        data = bytes;
        found = true;
      }
    }
  }
  CLIPRDR_FORMAT_DATA_RESPONSE response{};
  response.msgType = CB_FORMAT_DATA_RESPONSE;
  response.msgFlags = found ? CB_RESPONSE_OK : CB_RESPONSE_FAIL;
  response.dataLen = static_cast<UINT32>(data.size());
  response.requestedFormatData = data.data();
  return c->ServerFormatDataResponse(c, &response);
}

UINT OnClientFormatDataResponse(CliprdrServerContext* c, const CLIPRDR_FORMAT_DATA_RESPONSE* response) {
  ClipServer::Recorded::Data d{response->msgFlags, {}};
  if (response->requestedFormatData != nullptr) {
    d.bytes.assign(response->requestedFormatData, response->requestedFormatData + response->dataLen);
  }
  std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
  ServerOf(c)->recorded.clientData.push_back(d);
  return CHANNEL_RC_OK;
}

UINT OnClientFileContentsRequest(CliprdrServerContext* c, const CLIPRDR_FILE_CONTENTS_REQUEST* r) {
  std::vector<uint8_t> file;
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
    ServerOf(c)->recorded.clientContentsRequests.push_back(
        {r->streamId, r->listIndex, r->dwFlags, r->nPositionLow, r->nPositionHigh, r->cbRequested});
    for (const auto& [index, bytes] : ServerOf(c)->serverFiles) {
      if (index == r->listIndex) {
        file = bytes;
        found = true;
      }
    }
  }
  std::vector<uint8_t> answer;
  if (found && (r->dwFlags & FILECONTENTS_SIZE) != 0) {
    const uint64_t size = file.size();
    for (int i = 0; i < 8; ++i) answer.push_back(static_cast<uint8_t>(size >> (8 * i)));
  } else if (found) {
    const uint64_t position = (static_cast<uint64_t>(r->nPositionHigh) << 32) | r->nPositionLow;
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
  response.dataLen = 4 + response.cbRequested;
  response.requestedData = answer.data();
  return c->ServerFileContentsResponse(c, &response);
}

UINT OnClientFileContentsResponse(CliprdrServerContext* c, const CLIPRDR_FILE_CONTENTS_RESPONSE* r) {
  ClipServer::Recorded::Contents d{r->streamId, r->msgFlags, {}};
  if (r->requestedData != nullptr) d.bytes.assign(r->requestedData, r->requestedData + r->cbRequested);
  std::lock_guard<std::mutex> hold(ServerOf(c)->mu);
  ServerOf(c)->recorded.clientContents.push_back(d);
  return CHANNEL_RC_OK;
}

}  // namespace

ClipServer::~ClipServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ != nullptr) {
    listener_->Close(listener_);
    freerdp_listener_free(listener_);
  }
}

bool ClipServer::Start(std::string& why) {
  const auto dir = MakeTempDir("clipserver");
  certFile_ = (dir / "server.crt").string();
  keyFile_ = (dir / "server.key").string();
  if (!MakeCertificate(certFile_, keyFile_)) {
    why = "could not make a test certificate";
    return false;
  }
  static const bool wtsApi = WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());
  if (!wtsApi) {
    why = "FreeRDP's channel server interface is not available";
    return false;
  }
  listener_ = freerdp_listener_new();
  if (listener_ == nullptr) {
    why = "no FreeRDP listener";
    return false;
  }
  listener_->info = this;
  listener_->PeerAccepted = [](freerdp_listener* l, freerdp_peer* peer) -> BOOL {
    auto* self = static_cast<ClipServer*>(l->info);
    // One client at a time, served on the listener's thread.
    peer->ContextExtra = self;
    l->param1 = peer;
    return TRUE;
  };
  port_ = FreeTcpPort();
  if (!listener_->Open(listener_, "127.0.0.1", port_)) {
    why = "the test server could not listen on its port";
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ClipServer::Run() {
#if defined(__SANITIZE_ADDRESS__)
  // FreeRDP 2's server keeps its certificate and key for good; what this thread allocates is
  // the test server's, not the library's under test.
  __lsan_disable();
#endif
  RunPeers();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
}

void ClipServer::RunPeers() {
  while (!stop_) {
    HANDLE handles[32];
    const DWORD n = listener_->GetEventHandles(listener_, handles, 32);
    if (n == 0) return;
    WaitForMultipleObjects(n, handles, FALSE, 50);
    if (!listener_->CheckFileDescriptor(listener_)) return;
    auto* client = static_cast<freerdp_peer*>(listener_->param1);
    if (client == nullptr) continue;
    listener_->param1 = nullptr;

    client->ContextSize = sizeof(ClipServerPeer);
    if (!freerdp_peer_context_new(client)) {
      freerdp_peer_free(client);
      continue;
    }
    reinterpret_cast<ClipServerPeer*>(client->context)->server = this;
    rdpSettings* settings = client->settings;
    freerdp_settings_set_string(settings, FreeRDP_CertificateFile, certFile_.c_str());
    freerdp_settings_set_string(settings, FreeRDP_PrivateKeyFile, keyFile_.c_str());
    freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_TlsSecurity, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, FALSE);
    freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
    freerdp_settings_set_bool(settings, FreeRDP_UnicodeInput, TRUE);
    client->input->UnicodeKeyboardEvent = [](rdpInput* input, UINT16 flags, UINT16 code) -> BOOL {
      ClipServer* self = reinterpret_cast<ClipServerPeer*>(input->context)->server;
      std::lock_guard<std::mutex> hold(self->mu);
      self->recorded.clientUnicode.push_back({flags, code});
      return TRUE;
    };
    client->PostConnect = [](freerdp_peer*) -> BOOL { return TRUE; };
    client->Activate = [](freerdp_peer*) -> BOOL { return TRUE; };
    client->Initialize(client);
    HANDLE vcm = WTSOpenServerA(reinterpret_cast<LPSTR>(client->context));
    CliprdrServerContext* clip = nullptr;
    while (!stop_ && vcm != nullptr) {
      HANDLE peerHandles[40];
      DWORD count = client->GetEventHandles(client, peerHandles, 32);
      if (count == 0) break;
      peerHandles[count++] = WTSVirtualChannelManagerGetEventHandle(vcm);
      WaitForMultipleObjects(count, peerHandles, FALSE, 20);
      if (!client->CheckFileDescriptor(client)) break;
      // Bytes already inside the TLS layer show on no handle: read them now.
      bool failed = false;
      for (int i = 0; i < 10000 && client->HasMoreToRead != nullptr && client->HasMoreToRead(client); ++i) {
        if (!client->CheckFileDescriptor(client)) {
          failed = true;
          break;
        }
      }
      if (failed || !WTSVirtualChannelManagerCheckFileDescriptor(vcm)) break;
      if (client->DrainOutputBuffer != nullptr) client->DrainOutputBuffer(client);
      if (clip == nullptr && client->activated && WTSVirtualChannelManagerIsChannelJoined(vcm, CLIPRDR_SVC_CHANNEL_NAME)) {
        clip = cliprdr_server_context_new(vcm);
        if (clip == nullptr) break;
        clip->custom = this;
        clip->rdpcontext = client->context;
        clip->useLongFormatNames = TRUE;
        clip->streamFileClipEnabled = TRUE;
        clip->fileClipNoFilePaths = TRUE;
        clip->canLockClipData = FALSE;
        clip->hasHugeFileSupport = TRUE;
        clip->ClientCapabilities = OnClientCapabilities;
        clip->ClientFormatList = OnClientFormatList;
        clip->ClientFormatListResponse = OnClientFormatListResponse;
        clip->ClientFormatDataRequest = OnClientFormatDataRequest;
        clip->ClientFormatDataResponse = OnClientFormatDataResponse;
        clip->ClientFileContentsRequest = OnClientFileContentsRequest;
        clip->ClientFileContentsResponse = OnClientFileContentsResponse;
        if (clip->Start(clip) != CHANNEL_RC_OK) break;
        ready_ = true;
      }
      if (clip != nullptr) {
        std::vector<std::function<void(CliprdrServerContext*)>> todo;
        {
          std::lock_guard<std::mutex> hold(mu);
          todo.swap(actions);
        }
        for (auto& a : todo) a(clip);
      }
    }
    ready_ = false;
    if (clip != nullptr) {
      clip->Stop(clip);
      cliprdr_server_context_free(clip);
    }
    if (vcm != nullptr) WTSCloseServer(vcm);
    client->Disconnect(client);
    freerdp_peer_context_free(client);
    freerdp_peer_free(client);
  }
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

void ClipServer::AnnounceFormats(std::vector<std::pair<uint32_t, std::string>> formats) {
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
    request.dataLen = 24;
    request.streamId = streamId;
    request.listIndex = index;
    request.dwFlags = flags;
    request.nPositionLow = static_cast<UINT32>(position);
    request.nPositionHigh = static_cast<UINT32>(position >> 32);
    request.cbRequested = count;
    c->ServerFileContentsRequest(c, &request);
  });
}

ClipServer::Recorded ClipServer::Snapshot() {
  std::lock_guard<std::mutex> hold(mu);
  return recorded;
}

}  // namespace Pylonar::Tests
