#include <freerdp/codec/color.h>
#include <freerdp/error.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/graphics.h>
#include <freerdp/event.h>
#include <stdlib.h>

#include <cstring>

#include "rdp/guard.h"
#include "rdp/pacing.h"
#include "rdp/rail.h"
#include "rdp/session.h"

namespace Pylonar::Rdp {

namespace {

// The pointer record with the shape converted to BGRA.
struct QvPointer {
  rdpPointer pointer;
  BYTE* pixels;
};

// A pixel pointer that stands for the system's default pointer.
const uint8_t DefaultPointer[4] = {0, 0, 0, 0};

constexpr DWORD CheckIntervalMs = 100;

bool OnConnectionThread(SessionState* s) { return std::this_thread::get_id() == s->threadId.load(); }

BOOL BeginPaint(rdpContext*) { return TRUE; }

BOOL EndPaint(rdpContext* context) {
  SessionState* s = StateOf(context);
  rdpGdi* gdi = context->gdi;
  if (s == nullptr || gdi == nullptr || gdi->primary == nullptr || gdi->primary->hdc == nullptr ||
      gdi->primary->hdc->hwnd == nullptr) {
    return TRUE;
  }
  HGDI_WND hwnd = gdi->primary->hdc->hwnd;
  if (hwnd->ninvalid <= 0 || hwnd->cinvalid == nullptr) return TRUE;
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (INT32 i = 0; i < hwnd->ninvalid; ++i) {
    const GDI_RGN& r = hwnd->cinvalid[i];
    left = std::min<int64_t>(left, r.x);
    top = std::min<int64_t>(top, r.y);
    right = std::max<int64_t>(right, static_cast<int64_t>(r.x) + r.w);
    bottom = std::max<int64_t>(bottom, static_cast<int64_t>(r.y) + r.h);
  }
  if (hwnd->invalid != nullptr) hwnd->invalid->null = TRUE;
  hwnd->ninvalid = 0;
  if (Calls(s) && s->onFrame != nullptr) {
    s->onFrame(s->user, static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
               static_cast<int32_t>(bottom - top));
  }
  return TRUE;
}

BOOL DesktopResize(rdpContext* context) {
  SessionState* s = StateOf(context);
  const UINT32 width = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth);
  const UINT32 height = freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight);
  if (context->gdi != nullptr) {
    std::unique_lock<std::shared_mutex> hold(s->frameLock);
    if (!gdi_resize(context->gdi, width, height)) return FALSE;
  }
  RaiseEvent(s, 2, static_cast<int32_t>(width), static_cast<int32_t>(height));
  return TRUE;
}

BOOL PointerNew(rdpContext* context, rdpPointer* pointer) {
  auto* p = reinterpret_cast<QvPointer*>(pointer);
  p->pixels = nullptr;
  if (context->gdi == nullptr) return FALSE;
  const size_t size = static_cast<size_t>(pointer->width) * pointer->height * 4 + 4;
  auto* pixels = static_cast<BYTE*>(calloc(1, size));
  if (pixels == nullptr) return FALSE;
  if (!freerdp_image_copy_from_pointer_data(pixels, PIXEL_FORMAT_BGRA32, pointer->width * 4, 0, 0, pointer->width,
                                            pointer->height, pointer->xorMaskData, pointer->lengthXorMask,
                                            pointer->andMaskData, pointer->lengthAndMask, pointer->xorBpp,
                                            &context->gdi->palette)) {
    free(pixels);
    return FALSE;
  }
  p->pixels = pixels;
  return TRUE;
}

void PointerFree(rdpContext*, rdpPointer* pointer) {
  auto* p = reinterpret_cast<QvPointer*>(pointer);
  free(p->pixels);
  p->pixels = nullptr;
}

BOOL PointerSet(rdpContext* context, const rdpPointer* pointer) {
  SessionState* s = StateOf(context);
  const auto* p = reinterpret_cast<const QvPointer*>(pointer);
  if (Calls(s) && s->onPointer != nullptr && p->pixels != nullptr) {
    s->onPointer(s->user, p->pixels, static_cast<int32_t>(pointer->width), static_cast<int32_t>(pointer->height),
                 static_cast<int32_t>(pointer->xPos), static_cast<int32_t>(pointer->yPos));
  }
  return TRUE;
}

BOOL PointerSetNull(rdpContext* context) {
  SessionState* s = StateOf(context);
  if (Calls(s) && s->onPointer != nullptr) s->onPointer(s->user, nullptr, 0, 0, 0, 0);
  return TRUE;
}

BOOL PointerSetDefault(rdpContext* context) {
  SessionState* s = StateOf(context);
  if (Calls(s) && s->onPointer != nullptr) s->onPointer(s->user, DefaultPointer, 0, 0, 0, 0);
  return TRUE;
}

BOOL PointerSetPosition(rdpContext*, UINT32, UINT32) { return TRUE; }

void ConnectionThreadUnguarded(RdpSession* session) {
  SessionState* s = session->state;
  s->threadId.store(std::this_thread::get_id());
  rdpContext* context = &session->common.context;
  freerdp* instance = context->instance;
  UINT32 code = 0;
  s->certificateRefusal = 0;
  const int started = freerdp_client_start(context);
  bool connected = false;
  if (started == 0) connected = freerdp_connect(instance) != FALSE;
  if (!connected) {
    code = EndCode(s, freerdp_get_last_error(context));
    if (code == 0) code = 1;
  } else {
    HANDLE handles[64];
    while (!freerdp_shall_disconnect(instance)) {
      handles[0] = s->inputEvent;
      const DWORD count = freerdp_get_event_handles(context, &handles[1], 63);
      if (count == 0) break;
      // FreeRDP 2 may keep received bytes inside its TLS layer, where no handle shows them:
      // a bounded wait lets it look again, as its own clients do.
      const DWORD wait = WaitForMultipleObjects(count + 1, handles, FALSE, CheckIntervalMs);
      if (wait == WAIT_FAILED) break;
      if (WaitForSingleObject(s->inputEvent, 0) == WAIT_OBJECT_0) DrainInput(session);
      if (!freerdp_check_event_handles(context)) {
        // FreeRDP fails the read it was in when the caller ends the session: no drop.
        if (s->endRequested.load()) break;
        RaiseEvent(s, 6, 1, 0);
        ForgetAcceptedCertificates(context->settings);
        if (!client_auto_reconnect_ex(instance, nullptr)) break;
        RailClearSurfaces(s);
        RaiseEvent(s, 6, 0, 0);
      }
    }
    code = EndCode(s, freerdp_get_last_error(context));
    freerdp_disconnect(instance);
  }
  // What FreeRDP does after its last disconnect: the channel events are no longer wanted.
  PubSub_UnsubscribeChannelConnected(context->pubSub, OnChannelConnected);
  PubSub_UnsubscribeChannelDisconnected(context->pubSub, OnChannelDisconnected);
  freerdp_client_stop(context);
  RaiseEvent(s, 3, static_cast<int32_t>(code), 0);
  std::lock_guard<std::mutex> hold(s->doneLock);
  s->threadDone = true;
  s->doneCv.notify_all();
}

void ConnectionThread(RdpSession* session) {
  const bool finished = Catching<bool>(false, [&] {
    ConnectionThreadUnguarded(session);
    return true;
  });
  if (!finished) {
    // Whatever went wrong, the owner is told the session ended, and qv_free may go on.
    RaiseEvent(session->state, 3, 1, 0);
    std::lock_guard<std::mutex> hold(session->state->doneLock);
    session->state->threadDone = true;
    session->state->doneCv.notify_all();
  }
}

}  // namespace

BOOL PostConnect(freerdp* instance) {
  rdpContext* context = instance->context;
  SessionState* s = StateOf(context);
  // FreeRDP's negotiation keeps to the protocols it was given; should standard security have
  // come about all the same, the session is not used.
  if (OnStandardSecurity(context->settings) && !s->standardSecurityAllowed) {
    freerdp_set_last_error(context, FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED);
    return FALSE;
  }
  {
    std::unique_lock<std::shared_mutex> hold(s->frameLock);
    if (!gdi_init(instance, PIXEL_FORMAT_BGRX32)) return FALSE;
  }
  rdpPointer pointer{};
  pointer.size = sizeof(QvPointer);
  pointer.New = PointerNew;
  pointer.Free = PointerFree;
  pointer.Set = PointerSet;
  pointer.SetNull = PointerSetNull;
  pointer.SetDefault = PointerSetDefault;
  pointer.SetPosition = PointerSetPosition;
  graphics_register_pointer(context->graphics, &pointer);
  context->update->BeginPaint = BeginPaint;
  context->update->EndPaint = EndPaint;
  context->update->DesktopResize = DesktopResize;
  const auto width = static_cast<int32_t>(freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopWidth));
  const auto height = static_cast<int32_t>(freerdp_settings_get_uint32(context->settings, FreeRDP_DesktopHeight));
  RailClearSurfaces(s);
  RaiseEvent(s, 2, width, height);
  RaiseEvent(s, 1, OnStandardSecurity(context->settings) ? 1 : 0, 0);
  return TRUE;
}

void PostDisconnect(freerdp* instance) {
  SessionState* s = StateOf(instance->context);
  if (instance->context->gdi == nullptr) return;
  std::unique_lock<std::shared_mutex> hold(s->frameLock);
  gdi_free(instance);
}

int32_t SessionConnect(RdpSession* session) {
  SessionState* s = session->state;
  if (s->threadStarted) return 0;
  try {
    std::lock_guard<std::mutex> hold(s->doneLock);
    s->threadStarted = true;
    s->thread = std::thread(ConnectionThread, session);
  } catch (...) {
    s->threadStarted = false;
    return 0;
  }
  return 1;
}

int32_t SessionDisconnect(RdpSession* session) {
  session->state->endRequested.store(true);
  return freerdp_abort_connect(session->common.context.instance) ? 1 : 0;
}

int32_t SessionCopy(RdpSession* session, void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight,
                    int32_t x, int32_t y, int32_t width, int32_t height) {
  SessionState* s = session->state;
  std::shared_lock<std::shared_mutex> hold(s->frameLock, std::defer_lock);
  if (!OnConnectionThread(s)) hold.lock();
  rdpGdi* gdi = session->common.context.gdi;
  if (gdi == nullptr || gdi->primary_buffer == nullptr) return 0;
  if (dst == nullptr || dstStride <= 0) return 0;
  const int64_t x0 = std::max(x, 0);
  const int64_t w1 = x < 0 ? static_cast<int64_t>(x) + width : width;
  const int64_t y0 = std::max(y, 0);
  const int64_t h1 = y < 0 ? static_cast<int64_t>(y) + height : height;
  const int64_t w2 = x0 + w1 > gdi->width ? gdi->width - x0 : w1;
  const int64_t h2 = y0 + h1 > gdi->height ? gdi->height - y0 : h1;
  const int64_t w3 = x0 + w2 > dstWidth ? dstWidth - x0 : w2;
  const int64_t h3 = y0 + h2 > dstHeight ? dstHeight - y0 : h2;
  if (w3 <= 0 || h3 <= 0) return 1;
  if (static_cast<int64_t>(dstWidth) * 4 > dstStride) return 0;
  return freerdp_image_copy(static_cast<BYTE*>(dst), PIXEL_FORMAT_BGRA32, static_cast<UINT32>(dstStride),
                            static_cast<UINT32>(x0), static_cast<UINT32>(y0), static_cast<UINT32>(w3),
                            static_cast<UINT32>(h3), gdi->primary_buffer, gdi->dstFormat, gdi->stride,
                            static_cast<UINT32>(x0), static_cast<UINT32>(y0), &gdi->palette, 0)
             ? 1
             : 0;
}

int32_t SessionWidth(RdpSession* session) {
  SessionState* s = session->state;
  std::shared_lock<std::shared_mutex> hold(s->frameLock, std::defer_lock);
  if (!OnConnectionThread(s)) hold.lock();
  rdpGdi* gdi = session->common.context.gdi;
  return gdi != nullptr ? gdi->width : 0;
}

int32_t SessionHeight(RdpSession* session) {
  SessionState* s = session->state;
  std::shared_lock<std::shared_mutex> hold(s->frameLock, std::defer_lock);
  if (!OnConnectionThread(s)) hold.lock();
  rdpGdi* gdi = session->common.context.gdi;
  return gdi != nullptr ? gdi->height : 0;
}

int32_t SessionStats(RdpSession* session, int64_t* values, int32_t length) {
  int64_t v[31] = {};
  SessionState* s = session->state;
  rdpContext* context = &session->common.context;
  if (context->instance != nullptr && freerdp_get_state(context) == CONNECTION_STATE_ACTIVE) v[0] = 1;
  // v[1]: this FreeRDP offers no multitransport tunnel state.
  if (context->autodetect != nullptr) {
    v[2] = context->autodetect->netCharAverageRTT;
    v[3] = context->autodetect->netCharBaseRTT;
    v[4] = context->autodetect->netCharBandwidth;
  }
  if (context->rdp != nullptr) {
    UINT64 in = 0, out = 0, inPackets = 0, outPackets = 0;
    if (freerdp_get_stats(context->rdp, &in, &out, &inPackets, &outPackets)) {
      v[5] = static_cast<int64_t>(in);
      v[6] = static_cast<int64_t>(out);
    }
  }
  if (const rdpSettings* st = context->settings) {
    v[7] = freerdp_settings_get_bool(st, FreeRDP_GfxH264) ? 1 : 0;
    v[8] = freerdp_settings_get_bool(st, FreeRDP_GfxAVC444) ? 1 : 0;
    v[9] = freerdp_settings_get_bool(st, FreeRDP_RemoteFxCodec) ? 1 : 0;
    v[10] = freerdp_settings_get_bool(st, FreeRDP_GfxProgressive) ? 1 : 0;
    v[12] = freerdp_settings_get_uint32(st, FreeRDP_ColorDepth);
    v[13] = freerdp_settings_get_uint32(st, FreeRDP_MultitransportFlags);
    v[14] = freerdp_settings_get_bool(st, FreeRDP_RedirectClipboard) ? 1 : 0;
    v[15] = freerdp_settings_get_bool(st, FreeRDP_AudioPlayback) ? 1 : 0;
    v[16] = freerdp_settings_get_bool(st, FreeRDP_AudioCapture) ? 1 : 0;
    v[17] = freerdp_settings_get_uint32(st, FreeRDP_DeviceCount);
    v[18] = freerdp_settings_get_bool(st, FreeRDP_GatewayEnabled) ? 1 : 0;
    v[19] = freerdp_settings_get_uint32(st, FreeRDP_MonitorCount);
    v[20] = freerdp_settings_get_bool(st, FreeRDP_NetworkAutoDetect) ? 1 : 0;
  }
  const bool hooked = s->gfx.load() != nullptr;
  v[11] = hooked ? 1 : 0;
  v[21] = s->frameCounter.load();
  v[22] = hooked ? s->lastCodec.load() : -1;
  for (int i = 0; i < 8; ++i) v[23 + i] = s->codecCounters[i].load();
  if (values != nullptr && length > 0) std::memcpy(values, v, sizeof(int64_t) * static_cast<size_t>(std::min(length, 31)));
  return 31;
}

void HookGraphicsPipeline(RdpSession* session, RdpgfxClientContext* gfx) {
  SessionState* s = session->state;
  s->savedSurfaceCommand = gfx->SurfaceCommand;
  s->savedEndFrame = gfx->EndFrame;
  gfx->SurfaceCommand = GfxSurfaceCommand;
  gfx->EndFrame = GfxEndFrame;
  s->gfx.store(gfx);
}

void UnhookGraphicsPipeline(RdpSession* session, RdpgfxClientContext* gfx) {
  SessionState* s = session->state;
  if (gfx != nullptr && s->gfx.load() == gfx) {
    gfx->SurfaceCommand = s->savedSurfaceCommand;
    gfx->EndFrame = s->savedEndFrame;
  }
  s->gfx.store(nullptr);
}

namespace {

SessionState* StateOfGfx(RdpgfxClientContext* context) {
  if (context == nullptr || context->custom == nullptr) return nullptr;
  auto* gdi = static_cast<rdpGdi*>(context->custom);
  return StateOf(gdi->context);
}

}  // namespace

UINT GfxSurfaceCommand(RdpgfxClientContext* context, const RDPGFX_SURFACE_COMMAND* cmd) {
  SessionState* s = StateOfGfx(context);
  if (s == nullptr) return CHANNEL_RC_OK;
  if (cmd != nullptr) {
    s->codecCounters[CodecCounterIndex(cmd->codecId)].fetch_add(1);
    s->lastCodec.store(static_cast<int32_t>(cmd->codecId));
  }
  return s->savedSurfaceCommand != nullptr ? s->savedSurfaceCommand(context, cmd) : CHANNEL_RC_OK;
}

UINT GfxEndFrame(RdpgfxClientContext* context, const RDPGFX_END_FRAME_PDU* endFrame) {
  SessionState* s = StateOfGfx(context);
  if (s == nullptr) return CHANNEL_RC_OK;
  s->frameCounter.fetch_add(1);
  const UINT result = s->savedEndFrame != nullptr ? s->savedEndFrame(context, endFrame) : CHANNEL_RC_OK;
  const int32_t cap = s->frameCap.load();
  const uint64_t now = MonotonicUs();
  const int64_t pause = PacePauseUs(cap, s->lastFrameRelease.load(), now);
  s->lastFrameRelease.store(now + static_cast<uint64_t>(pause));
  if (pause > 0) SleepUs(pause);
  return result;
}

void SetFrameCap(RdpSession* session, int32_t fps) {
  if (session == nullptr) return;
  session->state->frameCap.exchange(ClampFrameCap(fps));
}

}  // namespace Pylonar::Rdp
