/*
 * Turns FreeRDP's RemoteApp window orders, rail channel messages and window surface updates into
 * records for one user callback, and sends the client's RemoteApp commands back over the rail
 * channel. The shared state is the session's RailBridge: the window handlers reach it through the
 * context, the channel handlers through rail->custom. RailCreate has to run before
 * RailInitGraphics, which installs the surface hook only if a bridge exists. RailChannelConnected
 * then supplies the channel, and the first completed desktop sync starts the configured program.
 * Window pictures are kept under the bridge's lock, filled by RailSurfaceUpdate and read by
 * RailSize and RailCopy.
 */
#include "rdp/rail.h"

#include <freerdp/codec/color.h>
#include <freerdp/gdi/gfx.h>
#include <freerdp/rail.h>
#include <freerdp/settings.h>
#include <freerdp/window.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "rdp/guard.h"
#include "rdp/rail_record.h"
#include "rdp/session.h"

namespace Pylonar::Rdp {

namespace {

// Windows' internal-error code, the execute wrapper's answer when it has nothing to call.
constexpr UINT InternalError = 1359;
// Stands for "no cache slot" in a notification icon record, in both the cache id and the cache
// entry.
constexpr uint32_t NoIcon = 0xFFFFFFFFu;
// Bounds the scan of the application id and process image name, so that a text without a NUL is
// not read further than this.
constexpr uint32_t MaxAppIdUnits = 260;

// Null when the session has no state or no bridge; the window handlers then ignore the order and
// still report success.
RailBridge* BridgeOf(rdpContext* context) {
  SessionState* s = StateOf(context);
  return s != nullptr ? s->railBridge : nullptr;
}

// Runs the callback on the calling thread, before the buffers the record points to go away. Do not
// call it while holding the bridge's lock: the callback may call RailSize or RailCopy, which take
// the same non-recursive mutex.
void Send(RailBridge* b, const RailRecordBuilder& record) {
  const QvRailRecord& r = record.Record();
  SessionState* s = b->session->state;
  if (Calls(s) && b->callback != nullptr) b->callback(b->user, &r);
}

// The text is counted, not NUL-terminated, and its length field is in bytes, so callers halve it:
// 14 bytes are 7 units.
const uint16_t* Units(const RAIL_UNICODE_STRING& text) { return reinterpret_cast<const uint16_t*>(text.string); }

// Length in UTF-16 units of a text of at most `limit` units, up to its first NUL.
uint32_t UnitsUpTo(const WCHAR* text, uint32_t limit) {
  // The limit is tested before the unit is read, so a full array without a NUL ends the loop at
  // `limit` and is never read beyond it.
  uint32_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  // Equals `limit` when no NUL was found.
  return n;
}

// The parameter type does the work: a 16-bit position such as 0xFFF6 arrives as -10 and is then
// widened with its sign, so places left of or above the origin stay negative.
int32_t Signed16(int16_t v) { return v; }

// An icon as B, G, R, A pixels; empty when it has no colour bits, a size outside 1 to 256, or
// the conversion failed.
std::vector<uint8_t> IconPixels(const ICON_INFO& icon) {
  // Checked before allocating: the bound keeps the buffer at 256 x 256 x 4 = 262144 bytes at most
  // and lets the width and height fit the 16-bit arguments below.
  if (icon.width < 1 || icon.width > 256 || icon.height < 1 || icon.height > 256 || icon.bitsColor == nullptr ||
      icon.cbBitsColor == 0) {
    return {};
  }
  // The cast makes the product a size_t calculation. Rows are packed, width x 4 bytes each, which
  // is the stride passed to the conversion.
  std::vector<uint8_t> pixels(static_cast<size_t>(icon.width) * icon.height * 4, 0);
  if (!freerdp_image_copy_from_icon_data(pixels.data(), PIXEL_FORMAT_BGRA32, icon.width * 4, 0, 0,
                                         static_cast<UINT16>(icon.width), static_cast<UINT16>(icon.height),
                                         icon.bitsColor, static_cast<UINT16>(icon.cbBitsColor), icon.bitsMask,
                                         static_cast<UINT16>(icon.cbBitsMask), icon.colorTable,
                                         static_cast<UINT16>(icon.cbColorTable), icon.bpp)) {
    // Callers take the empty vector as "no picture", so a half-converted icon is never sent.
    return {};
  }
  return pixels;
}

// Serves both new and changed windows; WINDOW_ORDER_STATE_NEW tells them apart. Missing arguments
// still give TRUE, because FALSE would tell FreeRDP that the order failed.
BOOL OnWindowInfo(rdpContext* context, const WINDOW_ORDER_INFO* info, const WINDOW_STATE_ORDER* w) {
  RailBridge* b = BridgeOf(context);
  if (b == nullptr || info == nullptr || w == nullptr) return TRUE;
  RailRecordBuilder r(RailKind::WindowInfo, info->windowId);
  r.Order(info->fieldFlags, (info->fieldFlags & WINDOW_ORDER_STATE_NEW) != 0)
      .Window(w->ownerWindowId, w->style, w->extendedStyle, w->showState);
  // A field of the order means something only when its flag is set, so the flag is tested before
  // the pointer and its length are used.
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_TITLE) != 0 && w->titleInfo.string != nullptr)
    r.Text(Units(w->titleInfo), w->titleInfo.length / 2u);
  // A RECTANGLE_16 is four 16-bit values in the order left, top, right, bottom, so the array can
  // be handed on as plain units without a copy. The count stays in rectangles.
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_WND_RECTS) != 0 && w->windowRects != nullptr)
    r.WindowRects(reinterpret_cast<const uint16_t*>(w->windowRects), w->numWindowRects);
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_VISIBILITY) != 0 && w->visibilityRects != nullptr)
    r.VisibleRects(reinterpret_cast<const uint16_t*>(w->visibilityRects), w->numVisibilityRects);
  // Offsets and sizes go along without a flag test; the field flags given to Order above tell the
  // receiver which of them this order really carried.
  const int32_t g[8] = {w->windowOffsetX, w->windowOffsetY, static_cast<int32_t>(w->windowWidth),
                        static_cast<int32_t>(w->windowHeight), w->clientOffsetX, w->clientOffsetY,
                        static_cast<int32_t>(w->clientAreaWidth), static_cast<int32_t>(w->clientAreaHeight)};
  const int32_t h[6] = {w->visibleOffsetX, w->visibleOffsetY, static_cast<int32_t>(w->resizeMarginLeft),
                        static_cast<int32_t>(w->resizeMarginTop), static_cast<int32_t>(w->resizeMarginRight),
                        static_cast<int32_t>(w->resizeMarginBottom)};
  r.Geometry(g, h);
  Send(b, r);
  return TRUE;
}

// Sends the converted picture together with its cache id and entry, so that the receiver can store
// it and find it again when OnCachedIcon names the same slot.
BOOL OnWindowIcon(rdpContext* context, const WINDOW_ORDER_INFO* info, const WINDOW_ICON_ORDER* icon) {
  RailBridge* b = BridgeOf(context);
  if (b == nullptr || info == nullptr || icon == nullptr || icon->iconInfo == nullptr) return TRUE;
  const std::vector<uint8_t> pixels = IconPixels(*icon->iconInfo);
  if (pixels.empty()) return TRUE;  // nothing the caller could show
  // The builder is a temporary that lives to the end of this statement, and `pixels` outlives it,
  // so the record's pointers hold for the whole callback.
  Send(b, RailRecordBuilder(RailKind::WindowIcon, info->windowId)
              .Icon((info->fieldFlags & WINDOW_ORDER_FIELD_ICON_BIG) != 0, icon->iconInfo->cacheId,
                    icon->iconInfo->cacheEntry)
              .Pixels(pixels.data(), icon->iconInfo->width, icon->iconInfo->height));
  return TRUE;
}

// Carries no pixels, only the cache slot; the receiver has to have kept the picture from an
// earlier icon record.
BOOL OnCachedIcon(rdpContext* context, const WINDOW_ORDER_INFO* info, const WINDOW_CACHED_ICON_ORDER* cached) {
  RailBridge* b = BridgeOf(context);
  if (b == nullptr || info == nullptr || cached == nullptr) return TRUE;
  Send(b, RailRecordBuilder(RailKind::CachedIcon, info->windowId)
              .Icon((info->fieldFlags & WINDOW_ORDER_FIELD_ICON_BIG) != 0, cached->cachedIcon.cacheId,
                    cached->cachedIcon.cacheEntry));
  return TRUE;
}

BOOL OnWindowDelete(rdpContext* context, const WINDOW_ORDER_INFO* info) {
  RailBridge* b = BridgeOf(context);
  if (b == nullptr || info == nullptr) return TRUE;
  {
    // The lock covers only the removal of the stored picture and is released at the end of this
    // block, before Send runs the callback.
    std::lock_guard<std::mutex> hold(b->lock);
    auto& list = b->surfaces;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].windowId == info->windowId) {
        // The order of the list has no meaning, so the last entry fills the gap instead of
        // shifting the rest. The test avoids moving an entry onto itself when it is already the
        // last.
        if (i + 1 != list.size()) list[i] = std::move(list.back());
        list.pop_back();
        break;
      }
    }
  }
  // Sent even if no picture was stored, since a window can be deleted before it ever had a surface
  // update.
  Send(b, RailRecordBuilder(RailKind::WindowDeleted, info->windowId));
  return TRUE;
}

// Serves both new and changed notification icons. An icon is identified by the window id together
// with the notify icon id.
BOOL OnNotifyIcon(rdpContext* context, const WINDOW_ORDER_INFO* info, const NOTIFY_ICON_STATE_ORDER* n) {
  RailBridge* b = BridgeOf(context);
  if (b == nullptr || info == nullptr || n == nullptr) return TRUE;
  RailRecordBuilder r(RailKind::NotifyIcon, info->windowId);
  r.NotifyIconId(info->notifyIconId).Order(info->fieldFlags, (info->fieldFlags & WINDOW_ORDER_STATE_NEW) != 0);
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_NOTIFY_TIP) != 0 && n->toolTip.string != nullptr)
    r.Text(Units(n->toolTip), n->toolTip.length / 2u);
  // Text and title may each be absent within an info tip that was sent, so each pointer is tested
  // on its own and passed on as null.
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_NOTIFY_INFO_TIP) != 0)
    r.InfoTip(n->infoTip.text.string != nullptr ? Units(n->infoTip.text) : nullptr, n->infoTip.text.length / 2u,
              n->infoTip.title.string != nullptr ? Units(n->infoTip.title) : nullptr, n->infoTip.title.length / 2u,
              static_cast<int32_t>(n->infoTip.timeout), static_cast<int32_t>(n->infoTip.flags));
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_NOTIFY_STATE) != 0) r.NotifyState(static_cast<int32_t>(n->state));
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_NOTIFY_VERSION) != 0) r.NotifyVersion(static_cast<int32_t>(n->version));
  // Set first as the default: the branches below overwrite it only when the order names a cached
  // icon or brings a picture that could be converted.
  r.IconCache(NoIcon, NoIcon);
  // Declared outside the branches because the record only points at the pixels, which have to live
  // until Send returns.
  std::vector<uint8_t> pixels;
  if ((info->fieldFlags & WINDOW_ORDER_CACHED_ICON) != 0) {
    r.IconCache(n->cachedIcon.cacheId, n->cachedIcon.cacheEntry).IconFromCache();
  } else if ((info->fieldFlags & WINDOW_ORDER_ICON) != 0) {
    // If the conversion fails the record still goes out, with its texts and state but with NoIcon
    // as the cache slot.
    pixels = IconPixels(n->icon);
    if (!pixels.empty())
      r.Pixels(pixels.data(), n->icon.width, n->icon.height).IconCache(n->icon.cacheId, n->icon.cacheEntry);
  }
  Send(b, r);
  return TRUE;
}

BOOL OnNotifyIconDelete(rdpContext* context, const WINDOW_ORDER_INFO* info) {
  RailBridge* b = BridgeOf(context);
  if (b == nullptr || info == nullptr) return TRUE;
  Send(b, RailRecordBuilder(RailKind::NotifyIconDeleted, info->windowId).NotifyIconId(info->notifyIconId));
  return TRUE;
}

// The start commands of a rail channel: the client status, the system parameters and the
// configured program (which the execute wrapper holds back while hold start is set).
UINT StartCommands(RailClientContext* rail, rdpSettings* settings) {
  // All three functions are tested before anything is sent, so a missing one cannot leave the
  // start sequence half done.
  if (rail->ClientInformation == nullptr || rail->ClientSystemParam == nullptr || rail->ClientExecute == nullptr) {
    return InternalError;
  }
  RAIL_CLIENT_STATUS_ORDER status{};
  status.flags = TS_RAIL_CLIENTSTATUS_ALLOWLOCALMOVESIZE | TS_RAIL_CLIENTSTATUS_AUTORECONNECT |
                 TS_RAIL_CLIENTSTATUS_ZORDER_SYNC | TS_RAIL_CLIENTSTATUS_WINDOW_RESIZE_MARGIN_SUPPORTED |
                 TS_RAIL_CLIENTSTATUS_APPBAR_REMOTING_SUPPORTED |
                 TS_RAIL_CLIENTSTATUS_GET_APPID_RESPONSE_EX_SUPPORTED;
  // The sequence is status, system parameters, execute; the first failure ends it and its code
  // reaches the caller in the StartResult record.
  UINT rc = rail->ClientInformation(rail, &status);
  if (rc != CHANNEL_RC_OK) return rc;
  // Limited before narrowing to 16 bits: a width of 70000 becomes 32767, where a bare cast would
  // wrap to 4464.
  const auto width = static_cast<UINT16>(std::min<UINT32>(freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth), 0x7FFF));
  const auto height = static_cast<UINT16>(std::min<UINT32>(freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight), 0x7FFF));
  // FreeRDP's rail channel sends one PDU for each parameter named in the mask.
  RAIL_SYSPARAM_ORDER p{};
  p.params = SPI_MASK_SET_HIGH_CONTRAST | SPI_MASK_TASKBAR_POS | SPI_MASK_SET_MOUSE_BUTTON_SWAP |
             SPI_MASK_SET_KEYBOARD_PREF | SPI_MASK_SET_DRAG_FULL_WINDOWS | SPI_MASK_SET_KEYBOARD_CUES |
             SPI_MASK_SET_WORK_AREA;
  p.highContrast.flags = 0x7E;
  // The work area is the whole desktop and the taskbar an empty strip on its lower edge: at 1920 x
  // 1080 they are 0,0,1920,1080 and 0,1080,1920,1080. RailWorkArea can replace the work area
  // later.
  p.workArea = RECTANGLE_16{0, 0, width, height};
  p.taskbarPos = RECTANGLE_16{0, height, width, height};
  rc = rail->ClientSystemParam(rail, &p);
  if (rc != CHANNEL_RC_OK) return rc;
  RAIL_EXEC_ORDER exec{};
  exec.flags = TS_RAIL_EXEC_FLAG_EXPAND_ARGUMENTS;
  // The setting must not be null here, as std::string cannot be built from null;
  // OnMonitoredDesktop checks that before it calls. The other two texts may be null and become
  // empty.
  std::string program = freerdp_settings_get_string(settings, FreeRDP_RemoteApplicationProgram);
  const char* dir = freerdp_settings_get_string(settings, FreeRDP_RemoteApplicationWorkingDir);
  const char* args = freerdp_settings_get_string(settings, FreeRDP_RemoteApplicationCmdLine);
  std::string workingDir = dir != nullptr ? dir : "";
  std::string arguments = args != nullptr ? args : "";
  // The order only borrows these buffers, so the strings stay in scope until ClientExecute has
  // returned.
  exec.RemoteApplicationProgram = program.data();
  exec.RemoteApplicationWorkingDir = workingDir.data();
  exec.RemoteApplicationArguments = arguments.data();
  // Goes through ExecuteWrapper once RailChannelConnected has installed it, so a held start
  // returns CHANNEL_RC_OK here and counts as a successful start.
  return rail->ClientExecute(rail, &exec);
}

// Besides reporting window order and active window, this is where the session's program is
// started: the server's "arc completed" flag marks the initial desktop sync as finished.
BOOL OnMonitoredDesktop(rdpContext* context, const WINDOW_ORDER_INFO* info, const MONITORED_DESKTOP_ORDER* d) {
  RailBridge* b = BridgeOf(context);
  if (b == nullptr || info == nullptr || d == nullptr) return TRUE;
  RailClientContext* rail = b->rail.load();
  const char* program = freerdp_settings_get_string(context->settings, FreeRDP_RemoteApplicationProgram);
  // `started` lets the sequence run once per channel connection, although the flag may arrive
  // again. Without a configured program nothing is started and no StartResult is sent.
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_DESKTOP_ARC_COMPLETED) != 0 && rail != nullptr &&
      b->started.load() == 0 && program != nullptr && program[0] != '\0') {
    // Armed before StartCommands, whose last step is the execute that ExecuteWrapper is to
    // swallow.
    b->swallowNextExecute.store(b->holdStart.load());
    b->started.store(1);
    const UINT status = StartCommands(rail, context->settings);
    // Needed when StartCommands failed before its execute: a flag left set would swallow the next
    // RailExec instead.
    b->swallowNextExecute.store(0);
    // A failed start is forgotten, so the next completed sync tries again.
    if (status != CHANNEL_RC_OK) b->started.store(0);
    Send(b, RailRecordBuilder(RailKind::StartResult).Started(status == CHANNEL_RC_OK, status));
  }
  RailRecordBuilder r(RailKind::MonitoredDesktop);
  // Window ids and active window are added only if the order carried them; the record is sent even
  // with neither.
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_DESKTOP_ZORDER) != 0 && d->numWindowIds > 0 && d->windowIds != nullptr)
    r.WindowIds(d->windowIds, d->numWindowIds);
  if ((info->fieldFlags & WINDOW_ORDER_FIELD_DESKTOP_ACTIVE_WND) != 0) r.ActiveWindow(d->activeWindowId);
  Send(b, r);
  return TRUE;
}

BOOL OnNonMonitoredDesktop(rdpContext* context, const WINDOW_ORDER_INFO*) {
  RailBridge* b = BridgeOf(context);
  if (b == nullptr) return TRUE;
  Send(b, RailRecordBuilder(RailKind::DesktopUnmonitored));
  return TRUE;
}

// rail->custom is set by RailChannelConnected and cleared by RailChannelDisconnected, so channel
// messages outside that span find no bridge and are dropped.
RailBridge* BridgeOfRail(RailClientContext* rail) {
  return rail != nullptr ? static_cast<RailBridge*>(rail->custom) : nullptr;
}

// Stands in for the channel's own execute function, so that the program start can be held back
// without leaving out the status and system parameters before it.
UINT ExecuteWrapper(RailClientContext* rail, const RAIL_EXEC_ORDER* exec) {
  RailBridge* b = BridgeOfRail(rail);
  if (b == nullptr || b->savedExecute == nullptr) return InternalError;
  // The exchange reads and clears the flag in one atomic step, so one arming swallows at most one
  // execute. The caller is told it succeeded.
  if (b->swallowNextExecute.exchange(0) != 0) return CHANNEL_RC_OK;
  return b->savedExecute(rail, exec);
}

UINT OnExecResult(RailClientContext* rail, const RAIL_EXEC_RESULT_ORDER* result) {
  RailBridge* b = BridgeOfRail(rail);
  if (b == nullptr || result == nullptr) return CHANNEL_RC_OK;
  Send(b, RailRecordBuilder(RailKind::ExecResult).ExecResult(result->execResult, result->rawResult));
  return CHANNEL_RC_OK;
}

UINT OnAppId(RailClientContext* rail, const RAIL_GET_APPID_RESP_ORDER* answer) {
  RailBridge* b = BridgeOfRail(rail);
  if (b == nullptr || answer == nullptr) return CHANNEL_RC_OK;
  Send(b, RailRecordBuilder(RailKind::AppId, answer->windowId)
              .AppId(reinterpret_cast<const uint16_t*>(answer->applicationId),
                     UnitsUpTo(answer->applicationId, MaxAppIdUnits)));
  return CHANNEL_RC_OK;
}

// Produces the same record kind as OnAppId, with the process image name added.
UINT OnAppIdExtended(RailClientContext* rail, const RAIL_GET_APPID_RESP_EX* answer) {
  RailBridge* b = BridgeOfRail(rail);
  if (b == nullptr || answer == nullptr) return CHANNEL_RC_OK;
  Send(b, RailRecordBuilder(RailKind::AppId, answer->windowID)
              .AppId(reinterpret_cast<const uint16_t*>(answer->applicationID),
                     UnitsUpTo(answer->applicationID, MaxAppIdUnits))
              .ProcessImage(reinterpret_cast<const uint16_t*>(answer->processImageName),
                            UnitsUpTo(answer->processImageName, MaxAppIdUnits)));
  return CHANNEL_RC_OK;
}

UINT OnLocalMoveSize(RailClientContext* rail, const RAIL_LOCALMOVESIZE_ORDER* m) {
  RailBridge* b = BridgeOfRail(rail);
  if (b == nullptr || m == nullptr) return CHANNEL_RC_OK;
  Send(b, RailRecordBuilder(RailKind::LocalMoveSize, m->windowId)
              .MoveSize(m->isMoveSizeStart, m->moveSizeType, Signed16(m->posX), Signed16(m->posY)));
  return CHANNEL_RC_OK;
}

// The eight values travel in the order maximized position, maximized size, smallest tracking size,
// largest tracking size.
UINT OnMinMaxInfo(RailClientContext* rail, const RAIL_MINMAXINFO_ORDER* m) {
  RailBridge* b = BridgeOfRail(rail);
  if (b == nullptr || m == nullptr) return CHANNEL_RC_OK;
  const int32_t g[8] = {m->maxPosX,         m->maxPosY,          m->maxWidth,      m->maxHeight,
                        m->minTrackWidth,   m->minTrackHeight,   m->maxTrackWidth, m->maxTrackHeight};
  Send(b, RailRecordBuilder(RailKind::MinMaxInfo, m->windowId).MinMax(g));
  return CHANNEL_RC_OK;
}

UINT OnCloak(RailClientContext* rail, const RAIL_CLOAK* cloak) {
  RailBridge* b = BridgeOfRail(rail);
  if (b == nullptr || cloak == nullptr) return CHANNEL_RC_OK;
  Send(b, RailRecordBuilder(RailKind::Cloak, cloak->windowId).Cloaked(cloak->cloak));
  return CHANNEL_RC_OK;
}

// Answers success to server messages that produce no record.
UINT Accept(RailClientContext*, const void*) { return CHANNEL_RC_OK; }

// The rail channel of a session with a bridge, or none.
RailClientContext* ChannelOf(RdpSession* session, RailBridge** bridge = nullptr) {
  // The bridge is handed out even when no channel is connected, because hold start and the stored
  // pictures do not depend on the channel. The returned channel is null before connecting and
  // after disconnecting.
  RailBridge* b = session->state != nullptr ? session->state->railBridge : nullptr;
  if (bridge != nullptr) *bridge = b;
  return b != nullptr ? b->rail.load() : nullptr;
}

// 1 means that the channel took the order, not that the server carried it out.
int32_t Sent(UINT rc) { return rc == CHANNEL_RC_OK ? 1 : 0; }

// The surface id is enough here: the changed area is read from the surface's own invalid region,
// so the rectangles passed in are not used.
UINT OnUpdateSurfaceArea(RdpgfxClientContext* gfx, UINT16 surfaceId, UINT32, const RECTANGLE_16*) {
  return Catching<UINT>(CHANNEL_RC_OK, [&]() -> UINT {
    if (gfx == nullptr || gfx->custom == nullptr || gfx->GetSurfaceData == nullptr) return CHANNEL_RC_OK;
    auto* gdi = static_cast<rdpGdi*>(gfx->custom);
    RailBridge* b = BridgeOf(gdi->context);
    auto* surface = static_cast<gdiGfxSurface*>(gfx->GetSurfaceData(gfx, surfaceId));
    // Window id 0 means the surface is not mapped to a RemoteApp window, so there is no window
    // picture to update.
    if (b == nullptr || surface == nullptr || surface->windowId == 0) return CHANNEL_RC_OK;
    RailSurfaceUpdate(b, surface->data, surface->scanline, surface->format, surface->width, surface->height,
                      surface->mappedWidth, surface->mappedHeight, &surface->invalidRegion, surface->windowId);
    return CHANNEL_RC_OK;
  });
}

}  // namespace

int32_t RailCreate(RdpSession* session, qv_rail_fn callback) {
  SessionState* s = session->state;
  if (s == nullptr) return 0;
  // A second call succeeds but changes nothing: the first callback stays in place.
  if (s->railBridge != nullptr) return 1;
  if (callback == nullptr) return 0;
  // A failed allocation becomes the return value 0 instead of an exception.
  auto* b = new (std::nothrow) RailBridge();
  if (b == nullptr) return 0;
  b->session = session;
  b->callback = callback;
  b->user = s->user;
  rdpWindowUpdate* window = session->common.context.update->window;
  // The lambdas capture nothing, so they convert to the plain function pointers FreeRDP stores;
  // the bridge is looked up from the context at each call.
  window->WindowCreate = [](rdpContext* c, const WINDOW_ORDER_INFO* i, const WINDOW_STATE_ORDER* w) {
    return Catching<BOOL>(TRUE, [&] { return OnWindowInfo(c, i, w); });
  };
  window->WindowUpdate = window->WindowCreate;
  window->WindowIcon = [](rdpContext* c, const WINDOW_ORDER_INFO* i, const WINDOW_ICON_ORDER* o) {
    return Catching<BOOL>(TRUE, [&] { return OnWindowIcon(c, i, o); });
  };
  window->WindowCachedIcon = [](rdpContext* c, const WINDOW_ORDER_INFO* i, const WINDOW_CACHED_ICON_ORDER* o) {
    return Catching<BOOL>(TRUE, [&] { return OnCachedIcon(c, i, o); });
  };
  window->WindowDelete = [](rdpContext* c, const WINDOW_ORDER_INFO* i) {
    return Catching<BOOL>(TRUE, [&] { return OnWindowDelete(c, i); });
  };
  window->NotifyIconCreate = [](rdpContext* c, const WINDOW_ORDER_INFO* i, const NOTIFY_ICON_STATE_ORDER* n) {
    return Catching<BOOL>(TRUE, [&] { return OnNotifyIcon(c, i, n); });
  };
  window->NotifyIconUpdate = window->NotifyIconCreate;
  window->NotifyIconDelete = [](rdpContext* c, const WINDOW_ORDER_INFO* i) {
    return Catching<BOOL>(TRUE, [&] { return OnNotifyIconDelete(c, i); });
  };
  window->MonitoredDesktop = [](rdpContext* c, const WINDOW_ORDER_INFO* i, const MONITORED_DESKTOP_ORDER* d) {
    return Catching<BOOL>(TRUE, [&] { return OnMonitoredDesktop(c, i, d); });
  };
  window->NonMonitoredDesktop = [](rdpContext* c, const WINDOW_ORDER_INFO* i) {
    return Catching<BOOL>(TRUE, [&] { return OnNonMonitoredDesktop(c, i); });
  };
  // Set last: until then BridgeOf returns null and the handlers installed above do nothing.
  s->railBridge = b;
  return 1;
}

// The rail channel has to be disconnected before this, since rail->custom would otherwise still
// point at the deleted bridge. The window handlers stay installed but find no bridge. Calling it
// twice does no harm.
void RailFree(SessionState* s) {
  if (s == nullptr || s->railBridge == nullptr) return;
  delete s->railBridge;
  s->railBridge = nullptr;
}

// Forgets the pictures but keeps the bridge. The next update of a window makes a new entry and
// therefore copies the whole window again.
void RailClearSurfaces(SessionState* s) {
  if (s == nullptr || s->railBridge == nullptr) return;
  std::lock_guard<std::mutex> hold(s->railBridge->lock);
  s->railBridge->surfaces.clear();
}

void RailChannelConnected(RdpSession* session, RailClientContext* rail) {
  RailBridge* b = session->state != nullptr ? session->state->railBridge : nullptr;
  if (b == nullptr || rail == nullptr) return;
  b->rail.store(rail);
  // A new connection has to send the start commands again, so a reconnect begins as not started.
  b->started.store(0);
  rail->custom = b;
  // Without this test a second call for the same channel could save the wrapper as the original,
  // and the wrapper would then call itself without end.
  if (rail->ClientExecute != ExecuteWrapper) {
    if (b->savedExecute == nullptr) b->savedExecute = rail->ClientExecute;
    rail->ClientExecute = ExecuteWrapper;
  }
  rail->ServerExecuteResult = [](RailClientContext* c, const RAIL_EXEC_RESULT_ORDER* o) {
    return Catching<UINT>(CHANNEL_RC_OK, [&] { return OnExecResult(c, o); });
  };
  rail->ServerGetAppIdResponse = [](RailClientContext* c, const RAIL_GET_APPID_RESP_ORDER* o) {
    return Catching<UINT>(CHANNEL_RC_OK, [&] { return OnAppId(c, o); });
  };
  rail->ServerGetAppidResponseExtended = [](RailClientContext* c, const RAIL_GET_APPID_RESP_EX* o) {
    return Catching<UINT>(CHANNEL_RC_OK, [&] { return OnAppIdExtended(c, o); });
  };
  rail->ServerLocalMoveSize = [](RailClientContext* c, const RAIL_LOCALMOVESIZE_ORDER* o) {
    return Catching<UINT>(CHANNEL_RC_OK, [&] { return OnLocalMoveSize(c, o); });
  };
  rail->ServerMinMaxInfo = [](RailClientContext* c, const RAIL_MINMAXINFO_ORDER* o) {
    return Catching<UINT>(CHANNEL_RC_OK, [&] { return OnMinMaxInfo(c, o); });
  };
  rail->ServerCloak = [](RailClientContext* c, const RAIL_CLOAK* o) {
    return Catching<UINT>(CHANNEL_RC_OK, [&] { return OnCloak(c, o); });
  };
  rail->ServerSystemParam = [](RailClientContext* c, const RAIL_SYSPARAM_ORDER* o) { return Accept(c, o); };
  rail->ServerLanguageBarInfo = [](RailClientContext* c, const RAIL_LANGBAR_INFO_ORDER* o) { return Accept(c, o); };
  rail->ServerZOrderSync = [](RailClientContext* c, const RAIL_ZORDER_SYNC* o) { return Accept(c, o); };
}

// Ignores a channel that is not the current one, so a late disconnect of an old channel cannot cut
// off its successor. The hold start setting is kept for the next connection.
void RailChannelDisconnected(RdpSession* session, RailClientContext* rail) {
  RailBridge* b = session->state != nullptr ? session->state->railBridge : nullptr;
  if (b == nullptr || rail == nullptr || b->rail.load() != rail) return;
  rail->custom = nullptr;
  b->rail.store(nullptr);
  b->started.store(0);
}

// With a bridge, FreeRDP's graphics pipeline also reports surface updates to OnUpdateSurfaceArea;
// without one it is set up as for a plain desktop.
void RailInitGraphics(RdpSession* session, rdpGdi* gdi, RdpgfxClientContext* gfx) {
  if (gdi == nullptr || gfx == nullptr) return;
  if (session->state != nullptr && session->state->railBridge != nullptr) {
    gdi_graphics_pipeline_init_ex(gdi, gfx, nullptr, nullptr, OnUpdateSurfaceArea);
  } else {
    gdi_graphics_pipeline_init(gdi, gfx);
  }
}

// Copies the changed parts of a window's surface into the bridge's own BGRA picture, then reports
// the rectangle that encloses them. The copy lets the caller fetch pixels later, when the surface
// may already have changed or gone.
void RailSurfaceUpdate(RailBridge* b, const uint8_t* data, uint32_t stride, uint32_t format, uint32_t surfaceWidth,
                       uint32_t surfaceHeight, uint32_t mappedWidth, uint32_t mappedHeight, REGION16* invalid,
                       uint64_t windowId) {
  if (b == nullptr || data == nullptr) return;
  // A mapped size of 0 means the whole surface, and a larger one is cut to the surface so that no
  // source pixel outside it is read: mapped 1000 of 1024 gives 1000, mapped 1100 gives 1024.
  const uint32_t width = std::min(mappedWidth != 0 ? mappedWidth : surfaceWidth, surfaceWidth);
  const uint32_t height = std::min(mappedHeight != 0 ? mappedHeight : surfaceHeight, surfaceHeight);
  const auto id = static_cast<uint32_t>(windowId);
  bool copied = false;
  // Start values for growing the enclosing rectangle: the first copied rectangle replaces all
  // four.
  uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
  uint32_t entryWidth = 0, entryHeight = 0;
  if (width > 0 && height > 0) {
    std::lock_guard<std::mutex> hold(b->lock);
    RailSurface* entry = nullptr;
    for (auto& e : b->surfaces) {
      if (e.windowId == id) entry = &e;
    }
    try {
      if (entry == nullptr) {
        // Room for 16 windows is taken once, so the first windows do not make the vector
        // reallocate. `entry` stays valid below because nothing is added after it is set.
        if (b->surfaces.capacity() == 0) b->surfaces.reserve(16);
        b->surfaces.push_back(RailSurface{id, 0, 0, {}});
        entry = &b->surfaces.back();
      }
      std::vector<RECTANGLE_16> rects;
      // A new or resized picture has no usable old content, so the whole window is copied whatever
      // the invalid region says.
      if (entry->pixels.empty() || entry->width != width || entry->height != height) {
        // The new buffer is allocated before the entry is touched: if that fails, an existing
        // picture keeps its old pixels and matching size.
        std::vector<uint8_t> fresh(static_cast<size_t>(width) * height * 4, 0);
        entry->pixels.swap(fresh);
        entry->width = width;
        entry->height = height;
        // Rectangle fields are 16 bits wide, hence the limit before the cast.
        rects.push_back(RECTANGLE_16{0, 0, static_cast<UINT16>(std::min<uint32_t>(width, 0xFFFF)),
                                     static_cast<UINT16>(std::min<uint32_t>(height, 0xFFFF))});
      } else if (invalid != nullptr) {
        // The returned array belongs to the region, so it is copied here; the region is cleared
        // further down.
        UINT32 count = 0;
        const RECTANGLE_16* r = region16_rects(invalid, &count);
        if (r != nullptr) rects.assign(r, r + count);
      }
      for (const RECTANGLE_16& r : rects) {
        // Right and bottom are exclusive. Clipping to the picture keeps both the copy and the
        // alpha loop within the buffer, and a rectangle wholly outside is skipped.
        const uint32_t x1 = std::min<uint32_t>(r.right, width);
        const uint32_t y1 = std::min<uint32_t>(r.bottom, height);
        if (r.left >= x1 || r.top >= y1) continue;
        const uint32_t w = x1 - r.left, h = y1 - r.top;
        // Source and picture use the same coordinates, and the copy converts from the surface's
        // format to BGRA. A rectangle that fails is left out while the others still count.
        if (!freerdp_image_copy(entry->pixels.data(), PIXEL_FORMAT_BGRA32, width * 4, r.left, r.top, w, h, data,
                                format, stride, r.left, r.top, nullptr, FREERDP_FLIP_NONE)) {
          continue;
        }
        for (uint32_t y = r.top; y < y1; ++y) {
          uint8_t* p = entry->pixels.data() + (static_cast<size_t>(y) * width + r.left) * 4;
          for (uint32_t x = 0; x < w; ++x, p += 4) {
            // Pixels with any colour are made opaque, whereas pure black keeps the alpha the copy
            // gave it: B, G, R of 0, 0, 1 gets alpha 255, but 0, 0, 0 is left alone.
            if (p[0] != 0 || p[1] != 0 || p[2] != 0) p[3] = 255;
          }
        }
        copied = true;
        // Grows the enclosing rectangle: 0,0,10,10 and 50,20,60,40 are reported together as 0,0
        // with size 60 x 40.
        left = std::min<uint32_t>(left, r.left);
        top = std::min<uint32_t>(top, r.top);
        right = std::max(right, x1);
        bottom = std::max(bottom, y1);
      }
      // Read while the lock is held, as another thread could change the entry before the record is
      // built.
      entryWidth = entry->width;
      entryHeight = entry->height;
    } catch (const std::bad_alloc&) {
      // The update is dropped; a later one that can allocate copies the whole window.
      if (entry != nullptr && entry->pixels.empty()) entry->width = entry->height = 0;
      copied = false;
    }
  }
  // Done even if nothing was copied, so that areas already handled do not pile up into the next
  // update.
  if (invalid != nullptr) region16_clear(invalid);
  if (!copied) return;
  // Sent after the lock is released, so the callback may call RailCopy at once. The picture size
  // in the record is what RailCopy expects as its expected width and height.
  Send(b, RailRecordBuilder(RailKind::SurfaceUpdated, id)
              .Surface(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                       static_cast<int32_t>(bottom - top), static_cast<int32_t>(entryWidth),
                       static_cast<int32_t>(entryHeight)));
}

// Works without a channel. The value is read when the desktop sync completes, so it has to be set
// before then, and it also applies after a reconnect.
int32_t RailHoldStart(RdpSession* session, int32_t value) {
  RailBridge* b = nullptr;
  ChannelOf(session, &b);
  if (b == nullptr) return 0;
  b->holdStart.store(value);
  return 1;
}

// Starts a further program, or the one that hold start kept back. It passes through
// ExecuteWrapper, which forwards it because the swallow flag is cleared once the start sequence
// ends.
int32_t RailExec(RdpSession* session, const char* program, const char* arguments) {
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientExecute == nullptr || program == nullptr || program[0] == '\0') return 0;
  std::string p = program, dir, args = arguments != nullptr ? arguments : "";
  RAIL_EXEC_ORDER exec{};
  // Unlike StartCommands, this does not ask the server to expand the arguments.
  exec.flags = 0;
  exec.RemoteApplicationProgram = p.data();
  exec.RemoteApplicationWorkingDir = dir.data();
  exec.RemoteApplicationArguments = args.data();
  return Sent(rail->ClientExecute(rail, &exec));
}

int32_t RailActivate(RdpSession* session, uint32_t windowId, int32_t enabled) {
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientActivate == nullptr) return 0;
  RAIL_ACTIVATE_ORDER o{};
  o.windowId = windowId;
  o.enabled = enabled != 0 ? TRUE : FALSE;
  return Sent(rail->ClientActivate(rail, &o));
}

int32_t RailCommand(RdpSession* session, uint32_t windowId, int32_t command) {
  // Only these commands are let through, and the test uses the full 32-bit value: 0x1F060 is
  // refused, although the later cast to 16 bits would turn it into 0xF060.
  switch (command) {
    case 0xF000: case 0xF010: case 0xF020: case 0xF030: case 0xF060: case 0xF100: case 0xF120:
      break;
    default:
      return 0;
  }
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientSystemCommand == nullptr) return 0;
  RAIL_SYSCOMMAND_ORDER o{};
  o.windowId = windowId;
  o.command = static_cast<UINT16>(command);
  return Sent(rail->ClientSystemCommand(rail, &o));
}

int32_t RailAppId(RdpSession* session, uint32_t windowId) {
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientGetAppIdRequest == nullptr) return 0;
  RAIL_GET_APPID_REQ_ORDER o{};
  o.windowId = windowId;
  return Sent(rail->ClientGetAppIdRequest(rail, &o));
}

int32_t RailLanguage(RdpSession* session, int32_t languageId, int32_t keyboardLayout) {
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientLanguageIMEInfo == nullptr) return 0;
  RAIL_LANGUAGEIME_INFO_ORDER o{};
  o.ProfileType = 2;  // keyboard layout
  o.LanguageID = static_cast<UINT16>(languageId);
  o.KeyboardLayout = static_cast<UINT32>(keyboardLayout);
  return Sent(rail->ClientLanguageIMEInfo(rail, &o));
}

int32_t RailWorkArea(RdpSession* session, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // An empty or reversed area is refused before the limits below are applied.
  if (right <= left || bottom <= top) return 0;
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientSystemParam == nullptr) return 0;
  RAIL_SYSPARAM_ORDER o{};
  o.param = SPI_SET_WORK_AREA;
  // The mask names only the work area, so the other system parameters sent at the start are not
  // repeated.
  o.params = SPI_MASK_SET_WORK_AREA;
  // The fields are unsigned: a left edge of -8 becomes 0 instead of wrapping to 65528.
  o.workArea.left = static_cast<UINT16>(std::max(left, 0));
  o.workArea.top = static_cast<UINT16>(std::max(top, 0));
  o.workArea.right = static_cast<UINT16>(right);
  o.workArea.bottom = static_cast<UINT16>(bottom);
  return Sent(rail->ClientSystemParam(rail, &o));
}

// Takes edges, not a size. The order has signed 16-bit fields, so positions left of or above the
// origin are possible, and values must lie within -32768 to 32767.
int32_t RailMoved(RdpSession* session, uint32_t windowId, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientWindowMove == nullptr) return 0;
  RAIL_WINDOW_MOVE_ORDER o{};
  o.windowId = windowId;
  o.left = static_cast<INT16>(left);
  o.top = static_cast<INT16>(top);
  o.right = static_cast<INT16>(right);
  o.bottom = static_cast<INT16>(bottom);
  return Sent(rail->ClientWindowMove(rail, &o));
}

int32_t RailSystemMenu(RdpSession* session, uint32_t windowId, int32_t x, int32_t y) {
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientSystemMenu == nullptr) return 0;
  RAIL_SYSMENU_ORDER o{};
  o.windowId = windowId;
  o.left = static_cast<INT16>(x);
  o.top = static_cast<INT16>(y);
  return Sent(rail->ClientSystemMenu(rail, &o));
}

// The window id and icon id must be the pair reported in the notification icon record; the message
// is passed on unchanged.
int32_t RailNotifyEvent(RdpSession* session, uint32_t windowId, uint32_t iconId, uint32_t message) {
  RailClientContext* rail = ChannelOf(session);
  if (rail == nullptr || rail->ClientNotifyEvent == nullptr) return 0;
  RAIL_NOTIFY_EVENT_ORDER o{};
  o.windowId = windowId;
  o.notifyIconId = iconId;
  o.message = message;
  return Sent(rail->ClientNotifyEvent(rail, &o));
}

// Without a stored picture both outputs are set to 0 and the result is 0. The size can change
// right after the call, which is why RailCopy checks it again.
int32_t RailSize(RdpSession* session, uint32_t windowId, int32_t* width, int32_t* height) {
  if (width == nullptr || height == nullptr) return 0;
  RailBridge* b = nullptr;
  ChannelOf(session, &b);
  int32_t w = 0, h = 0;
  if (b != nullptr) {
    std::lock_guard<std::mutex> hold(b->lock);
    for (const auto& e : b->surfaces) {
      if (e.windowId == windowId && !e.pixels.empty()) {
        w = static_cast<int32_t>(e.width);
        h = static_cast<int32_t>(e.height);
      }
    }
  }
  *width = w;
  *height = h;
  return w > 0 ? 1 : 0;
}

// The destination is laid out as a picture of the whole window: the area goes to the same x and y
// it has in the source. It therefore needs expectedHeight rows of `stride` bytes, each with room
// for expectedWidth x 4.
int32_t RailCopy(RdpSession* session, uint32_t windowId, void* dst, int32_t stride, int32_t expectedWidth,
                 int32_t expectedHeight, int32_t x, int32_t y, int32_t width, int32_t height) {
  RailBridge* b = nullptr;
  ChannelOf(session, &b);
  if (b == nullptr || dst == nullptr || stride <= 0) return 0;
  // Held through the whole copy, so an update cannot resize or free the pixels meanwhile.
  std::lock_guard<std::mutex> hold(b->lock);
  const RailSurface* e = nullptr;
  for (const auto& s : b->surfaces) {
    if (s.windowId == windowId) e = &s;
  }
  // The caller sized its buffer for the expected size, so after a resize nothing is written and 0
  // is returned; the caller has to ask for the size again.
  if (e == nullptr || e->pixels.empty() || static_cast<int64_t>(e->width) != expectedWidth ||
      static_cast<int64_t>(e->height) != expectedHeight) {
    return 0;
  }
  // 64-bit values keep the sums below from overflowing for any 32-bit arguments.
  int64_t x0 = x, y0 = y, w = width, h = height;
  // The part left of the picture is cut off the width: x -5 with width 20 becomes x 0 with width
  // 15.
  if (x0 < 0) {
    w += x0;
    x0 = 0;
  }
  if (y0 < 0) {
    h += y0;
    y0 = 0;
  }
  // The same on the right: x 90 with width 20 in a picture 100 wide leaves 10. An area wholly
  // outside ends at zero or less, and the loop below then copies nothing.
  if (x0 + w > expectedWidth) w = expectedWidth - x0;
  if (y0 + h > expectedHeight) h = expectedHeight - y0;
  if (w < 0) w = 0;
  auto* out = static_cast<uint8_t*>(dst);
  for (int64_t r = 0; r < h && w > 0; ++r) {
    // Source rows are packed at the picture's width x 4 bytes, while destination rows are `stride`
    // apart, so each row is copied separately.
    std::memcpy(out + (y0 + r) * stride + x0 * 4, e->pixels.data() + ((y0 + r) * e->width + x0) * 4,
                static_cast<size_t>(w) * 4);
  }
  // Also 1 when clipping left nothing to copy; 0 is kept for bad arguments, a missing picture or a
  // size that no longer matches.
  return 1;
}

}  // namespace Pylonar::Rdp
