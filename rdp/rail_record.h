// The records of the RemoteApp bridge, filled through one builder: the fields every kind has
// under their own names, the shared slots of QvRailRecord (A, B, C, G, H, Text2, Text3) under
// what they mean for the record's kind. The caller's reader (main/rdp/remoteapp/rail_msg.h)
// reads them back under the same names.
#pragma once

#include <cstdint>

#include "rdp/qv_api.h"

namespace Pylonar::Rdp {

enum class RailKind : uint32_t {
  WindowInfo = 1,
  WindowDeleted = 2,
  WindowIcon = 3,
  CachedIcon = 4,
  Cloak = 5,
  MonitoredDesktop = 6,
  LocalMoveSize = 7,
  MinMaxInfo = 8,
  ExecResult = 9,
  AppId = 10,
  SurfaceUpdated = 11,
  DesktopUnmonitored = 12,
  StartResult = 13,
  NotifyIcon = 14,
  NotifyIconDeleted = 15,
};

class RailRecordBuilder {
 public:
  explicit RailRecordBuilder(RailKind kind, uint32_t windowId = 0) {
    r_.Kind = static_cast<uint32_t>(kind);
    r_.WindowId = windowId;
  }

  // The order's field flags and whether it made the window or icon.
  RailRecordBuilder& Order(uint32_t fieldFlags, bool isNew) {
    r_.Fields = fieldFlags;
    r_.New = isNew ? 1 : 0;
    return *this;
  }
  RailRecordBuilder& Window(uint32_t owner, uint32_t style, uint32_t exStyle, uint32_t showState) {
    r_.Owner = owner;
    r_.Style = style;
    r_.ExStyle = exStyle;
    r_.ShowState = showState;
    return *this;
  }
  // A window's title or an icon's tool tip (nothing for no text).
  RailRecordBuilder& Text(const uint16_t* units, uint32_t length) {
    if (units != nullptr) {
      r_.Text = units;
      r_.TextLength = length;
    }
    return *this;
  }
  RailRecordBuilder& WindowRects(const uint16_t* rects, uint32_t count) {
    r_.WindowRects = rects;
    r_.WindowRectCount = count;
    return *this;
  }
  RailRecordBuilder& VisibleRects(const uint16_t* rects, uint32_t count) {
    r_.VisibleRects = rects;
    r_.VisibleRectCount = count;
    return *this;
  }
  // Window information. G: window x, y, width, height, client x, y, width, height. H: visible
  // x, y, resize margins left, top, right, bottom.
  RailRecordBuilder& Geometry(const int32_t (&window)[8], const int32_t (&visible)[6]) {
    for (int i = 0; i < 8; ++i) r_.G[i] = window[i];
    for (int i = 0; i < 6; ++i) r_.H[i] = visible[i];
    return *this;
  }
  // An icon (A: the big one; B, C: its cache id and entry).
  RailRecordBuilder& Icon(bool big, uint32_t cacheId, uint32_t cacheEntry) {
    r_.A = big ? 1 : 0;
    return IconCache(cacheId, cacheEntry);
  }
  RailRecordBuilder& IconCache(uint32_t cacheId, uint32_t cacheEntry) {
    r_.B = cacheId;
    r_.C = cacheEntry;
    return *this;
  }
  RailRecordBuilder& Pixels(const uint8_t* pixels, uint32_t width, uint32_t height) {
    r_.Pixels = pixels;
    r_.IconWidth = width;
    r_.IconHeight = height;
    return *this;
  }
  // A cloak (A: cloaked).
  RailRecordBuilder& Cloaked(bool cloaked) {
    r_.A = cloaked ? 1 : 0;
    return *this;
  }
  // A monitored desktop: its windows in Z order, and its active window (A: told, B: the id).
  RailRecordBuilder& WindowIds(const uint32_t* ids, uint32_t count) {
    r_.WindowIds = ids;
    r_.WindowIdCount = count;
    return *this;
  }
  RailRecordBuilder& ActiveWindow(uint32_t id) {
    r_.A = 1;
    r_.B = id;
    return *this;
  }
  // An execute result (A: the result code, B: the raw result).
  RailRecordBuilder& ExecResult(uint32_t code, uint32_t raw) {
    r_.A = code;
    r_.B = raw;
    return *this;
  }
  // A start result (A: started, B: the channel status).
  RailRecordBuilder& Started(bool started, uint32_t status) {
    r_.A = started ? 1 : 0;
    r_.B = status;
    return *this;
  }
  // An application id (Text2) and the process image name (Text3).
  RailRecordBuilder& AppId(const uint16_t* units, uint32_t length) {
    r_.Text2 = units;
    r_.Text2Length = length;
    return *this;
  }
  RailRecordBuilder& ProcessImage(const uint16_t* units, uint32_t length) {
    r_.Text3 = units;
    r_.Text3Length = length;
    return *this;
  }
  // A local move or size (A: it starts, B: its type; G: x, y).
  RailRecordBuilder& MoveSize(bool start, uint32_t type, int32_t x, int32_t y) {
    r_.A = start ? 1 : 0;
    r_.B = type;
    r_.G[0] = x;
    r_.G[1] = y;
    return *this;
  }
  // Min/max information. G: maximised x, y, width, height, least track width, height, most
  // track width, height.
  RailRecordBuilder& MinMax(const int32_t (&values)[8]) {
    for (int i = 0; i < 8; ++i) r_.G[i] = values[i];
    return *this;
  }
  // A notification icon (A: its id).
  RailRecordBuilder& NotifyIconId(uint32_t id) {
    r_.A = id;
    return *this;
  }
  // A notification icon's balloon: text (Text2), title (Text3), time-out and flags (G 2, 3).
  RailRecordBuilder& InfoTip(const uint16_t* text, uint32_t textLength, const uint16_t* title, uint32_t titleLength,
                             int32_t timeout, int32_t flags) {
    if (text != nullptr) AppId(text, textLength);
    if (title != nullptr) ProcessImage(title, titleLength);
    r_.G[2] = timeout;
    r_.G[3] = flags;
    return *this;
  }
  // A notification icon's state (G 0) and version (G 1).
  RailRecordBuilder& NotifyState(int32_t state) {
    r_.G[0] = state;
    return *this;
  }
  RailRecordBuilder& NotifyVersion(int32_t version) {
    r_.G[1] = version;
    return *this;
  }
  // A notification icon shown from the icon cache (G 6).
  RailRecordBuilder& IconFromCache() {
    r_.G[6] = 1;
    return *this;
  }
  // An updated window picture: the changed rectangle (G 0-3) and the picture's size (G 6, 7).
  RailRecordBuilder& Surface(int32_t x, int32_t y, int32_t width, int32_t height, int32_t pictureWidth,
                             int32_t pictureHeight) {
    r_.G[0] = x;
    r_.G[1] = y;
    r_.G[2] = width;
    r_.G[3] = height;
    r_.G[6] = pictureWidth;
    r_.G[7] = pictureHeight;
    return *this;
  }

  const QvRailRecord& Record() const { return r_; }

 private:
  QvRailRecord r_{};
};

}  // namespace Pylonar::Rdp
