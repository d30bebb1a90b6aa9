// The RemoteApp bridge of a session: what the server says about its windows, notification
// icons and desktop becomes one stream of QvRailRecord for the caller; every remote window
// that has a graphics surface keeps a pixel copy here; the qv_rail_ exports send the client's
// RemoteApp orders on the rail channel.
#pragma once

#include <freerdp/client/rail.h>
#include <freerdp/client/rdpgfx.h>
#include <freerdp/codec/region.h>
#include <freerdp/gdi/gdi.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "rdp/qv_api.h"

struct RdpSession;

namespace Pylonar::Rdp {

struct SessionState;

// The pixel copy of one remote window: B, G, R, A, rows top-down, stride width x 4.
struct RailSurface {
  uint32_t windowId = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

struct RailBridge {
  RdpSession* session = nullptr;
  std::atomic<RailClientContext*> rail{nullptr};
  qv_rail_fn callback = nullptr;
  void* user = nullptr;
  std::atomic<int32_t> started{0};
  std::atomic<int32_t> holdStart{0};
  std::atomic<int32_t> swallowNextExecute{0};
  pcRailClientExecute savedExecute = nullptr;
  std::mutex lock;  // over the surface list and its pixels
  std::vector<RailSurface> surfaces;
};

// Bridge life: made by qv_on_rail, freed with the session.
int32_t RailCreate(RdpSession* session, qv_rail_fn callback);
void RailFree(SessionState* s);
// Every connection, reconnections too, starts without window pictures.
void RailClearSurfaces(SessionState* s);

// The rail channel came or went.
void RailChannelConnected(RdpSession* session, RailClientContext* rail);
void RailChannelDisconnected(RdpSession* session, RailClientContext* rail);
// Connects the graphics pipeline to the renderer; with a bridge, window surfaces come to it.
void RailInitGraphics(RdpSession* session, rdpGdi* gdi, RdpgfxClientContext* gfx);

// One update of a surface mapped to a window (the graphics layer's callback hands it on).
void RailSurfaceUpdate(RailBridge* bridge, const uint8_t* data, uint32_t stride, uint32_t format, uint32_t width,
                       uint32_t height, uint32_t mappedWidth, uint32_t mappedHeight, REGION16* invalid,
                       uint64_t windowId);

// The exports' bodies; the session is not null.
int32_t RailHoldStart(RdpSession* session, int32_t value);
int32_t RailExec(RdpSession* session, const char* program, const char* arguments);
int32_t RailActivate(RdpSession* session, uint32_t windowId, int32_t enabled);
int32_t RailCommand(RdpSession* session, uint32_t windowId, int32_t command);
int32_t RailAppId(RdpSession* session, uint32_t windowId);
int32_t RailLanguage(RdpSession* session, int32_t languageId, int32_t keyboardLayout);
int32_t RailWorkArea(RdpSession* session, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t RailMoved(RdpSession* session, uint32_t windowId, int32_t left, int32_t top, int32_t right, int32_t bottom);
int32_t RailSystemMenu(RdpSession* session, uint32_t windowId, int32_t x, int32_t y);
int32_t RailNotifyEvent(RdpSession* session, uint32_t windowId, uint32_t iconId, uint32_t message);
int32_t RailSize(RdpSession* session, uint32_t windowId, int32_t* width, int32_t* height);
int32_t RailCopy(RdpSession* session, uint32_t windowId, void* dst, int32_t stride, int32_t expectedWidth,
                 int32_t expectedHeight, int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace Pylonar::Rdp
