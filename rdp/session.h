// The session record: FreeRDP's client context followed by the library's own state.
#pragma once

#include <freerdp/client.h>
#include <freerdp/client/disp.h>
#include <freerdp/client/rdpgfx.h>
#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <winpr/synch.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "rdp/certs.h"
#include "rdp/clipboard.h"
#include "rdp/input_queue.h"
#include "rdp/qv_api.h"

namespace Pylonar::Rdp {

struct SessionState {
  qv_event_fn onEvent = nullptr;
  qv_frame_fn onFrame = nullptr;
  void* user = nullptr;

  // Connection thread; `threadDone` is set (under doneLock) just before it returns.
  std::thread thread;
  std::atomic<std::thread::id> threadId{};
  std::mutex doneLock;
  std::condition_variable doneCv;
  bool threadStarted = false;
  bool threadDone = false;

  HANDLE inputEvent = nullptr;
  InputQueue queue;  // its lock is the session lock

  std::atomic<DispClientContext*> disp{nullptr};
  Clipboard clip;

  qv_pointer_fn onPointer = nullptr;

  PinTable pins;
  qv_cert_fn onCert = nullptr;
  int32_t strict = 0;

  // Standard RDP security shows no certificate. Decided at the first pre-connect: allowed only
  // when the caller asked for it (FreeRDP_RdpSecurity) and neither a pin for the server nor
  // strict checking says certificates matter; `standardSecurityRefusal` is then the library's
  // error code naming which of the two refused it (0 when neither did).
  bool securityDecided = false;
  bool standardSecurityAllowed = false;
  uint32_t standardSecurityRefusal = 0;
  // The library's error code of a certificate refused in this connection (0 when none was);
  // the connection's end then carries it in place of FreeRDP's.
  uint32_t certificateRefusal = 0;

  // Set when the caller ends the session (qv_disconnect, qv_free): the end of the connection
  // that follows is no dropped connection and is not answered with a reconnect.
  std::atomic<bool> endRequested{false};

  std::atomic<RdpgfxClientContext*> gfx{nullptr};
  pcRdpgfxSurfaceCommand savedSurfaceCommand = nullptr;
  pcRdpgfxEndFrame savedEndFrame = nullptr;

  std::atomic<uint32_t> codecCounters[8] = {};
  std::atomic<int32_t> lastCodec{-1};
  std::atomic<uint32_t> frameCounter{0};
  std::atomic<int32_t> frameCap{0};
  std::atomic<uint64_t> lastFrameRelease{0};

  // Held exclusively by the connection thread while it creates, resizes or frees the
  // renderer; readers of the frame on other threads hold it shared.
  std::shared_mutex frameLock;

  // Set when qv_free gave up waiting for the connection thread: from then on the thread
  // calls nothing of the caller's, whose callbacks may be gone.
  std::atomic<bool> orphaned{false};

  // The RemoteApp bridge, made by qv_on_rail before the connection (rail.h).
  struct RailBridge* railBridge = nullptr;

  // Private FreeRDP configuration folder of this session (removed when it is freed).
  std::string configDir;
};

}  // namespace Pylonar::Rdp

// The session record of the C interface: FreeRDP allocates it whole (its context size), and
// the library's own state hangs off it.
struct RdpSession {
  rdpClientContext common;
  Pylonar::Rdp::SessionState* state;
};

namespace Pylonar::Rdp {

inline RdpSession* SessionOf(rdpContext* context) { return reinterpret_cast<RdpSession*>(context); }
inline SessionState* StateOf(rdpContext* context) {
  return context != nullptr ? reinterpret_cast<RdpSession*>(context)->state : nullptr;
}

// Whether the caller's callbacks may still be called.
inline bool Calls(const SessionState* s) { return s != nullptr && !s->orphaned.load(std::memory_order_acquire); }

void RaiseEvent(SessionState* s, int32_t kind, int32_t a, int32_t b);

// FreeRDP 2 remembers the certificates it accepted in the settings and lets them pass later
// handshakes unseen; forgetting them makes every handshake come to the pins.
bool ForgetAcceptedCertificates(rdpSettings* settings);

// Whether standard RDP security may be offered to the server; decided once per session from
// the caller's request, the pins and the strict flag, and written to FreeRDP_RdpSecurity.
bool DecideStandardSecurity(SessionState* s, rdpSettings* settings);
// Whether the negotiated protocol is standard RDP security (no certificate was shown).
bool OnStandardSecurity(const rdpSettings* settings);
// The code the session ends with: FreeRDP's last error, or the library's refusal of standard
// security when the negotiation failed while a pin or strict checking held it back.
uint32_t EndCode(const SessionState* s, uint32_t freerdpCode);
// The library's own error texts; null for every other code.
const char* LibraryErrorText(uint32_t code);

// Session life (session.cpp).
RdpSession* SessionNew(qv_event_fn onEvent, qv_frame_fn onFrame, void* user);
void SessionFree(RdpSession* session);
int32_t SessionSet(RdpSession* session, const char* name, const char* value);
int32_t SessionArgs(RdpSession* session, int32_t argc, char** argv);
int32_t SessionMonitors(RdpSession* session, int32_t count, const MonitorRecord* records);
// FreeRDP's channel events, subscribed at pre-connect and unsubscribed after the last disconnect.
void OnChannelConnected(void* context, ChannelConnectedEventArgs* e);
void OnChannelDisconnected(void* context, ChannelDisconnectedEventArgs* e);
// Routing of a connected or disconnected channel by its name.
void ChannelConnected(RdpSession* session, const char* name, void* iface);
void ChannelDisconnected(RdpSession* session, const char* name, void* iface);
// The certificate check shared by every verification callback; returns FreeRDP's verdict code.
int VerifyServerCertificate(RdpSession* session, const char* host, uint16_t port, const std::string& sha256,
                            const std::string& sha1, const std::string& commonName);
int VerifyPemCertificate(RdpSession* session, const uint8_t* pem, size_t length, const char* host, uint16_t port);

// Connection thread, frames and statistics (connection.cpp).
int32_t SessionConnect(RdpSession* session);
// The caller ends the session: FreeRDP's abort, marked as asked for.
int32_t SessionDisconnect(RdpSession* session);
BOOL PostConnect(freerdp* instance);
void PostDisconnect(freerdp* instance);
int32_t SessionCopy(RdpSession* session, void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight,
                    int32_t x, int32_t y, int32_t width, int32_t height);
int32_t SessionWidth(RdpSession* session);
int32_t SessionHeight(RdpSession* session);
int32_t SessionStats(RdpSession* session, int64_t* values, int32_t length);
void HookGraphicsPipeline(RdpSession* session, RdpgfxClientContext* gfx);
void UnhookGraphicsPipeline(RdpSession* session, RdpgfxClientContext* gfx);
UINT GfxSurfaceCommand(RdpgfxClientContext* context, const RDPGFX_SURFACE_COMMAND* cmd);
UINT GfxEndFrame(RdpgfxClientContext* context, const RDPGFX_END_FRAME_PDU* endFrame);
void SetFrameCap(RdpSession* session, int32_t fps);

// Input (input.cpp).
int32_t QueueInput(RdpSession* session, RdpInputEvent&& event);
void DrainInput(RdpSession* session);

}  // namespace Pylonar::Rdp
