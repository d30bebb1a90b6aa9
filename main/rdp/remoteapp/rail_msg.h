// One RemoteApp message of the native session, copied out of the library's record so that it
// can travel to the UI thread (the record itself is gone when the library's callback returns).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Rdp {

// The library's record, as it lays it out (192 bytes, little-endian).
struct RailRecord {
  const char16_t* Text;
  const uint16_t* WindowRects;
  const uint16_t* VisibleRects;
  const uint8_t* Pixels;
  const uint32_t* WindowIds;
  const char16_t* Text2;
  const char16_t* Text3;
  uint32_t Kind, WindowId, Fields, New, Owner, Style, ExStyle, ShowState, TextLength;
  int32_t G[8];
  int32_t H[6];
  uint32_t WindowRectCount, VisibleRectCount, A, B, C, IconWidth, IconHeight, WindowIdCount, Text2Length,
      Text3Length, Reserved;
  // An updated window picture: the changed rectangle and the picture's size.
  int32_t SurfaceX() const { return G[0]; }
  int32_t SurfaceY() const { return G[1]; }
  int32_t SurfaceWidth() const { return G[2]; }
  int32_t SurfaceHeight() const { return G[3]; }
  int32_t PictureWidth() const { return G[6]; }
  int32_t PictureHeight() const { return G[7]; }
};
static_assert(sizeof(RailRecord) == 192, "the library's record is 192 bytes");

struct RailRect {
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const RailRect&) const = default;
};

struct RailMsg {
  enum Kinds : int32_t {
    WindowInfo = 1, WindowDeleted = 2, WindowIcon = 3, WindowCachedIcon = 4, WindowCloak = 5, DesktopInfo = 6,
    LocalMoveSize = 7, MinMaxInfo = 8, ExecResult = 9, AppId = 10, SurfaceUpdated = 11, DesktopUnmonitored = 12,
    StartResult = 13, NotifyIcon = 14, NotifyIconDeleted = 15
  };
  std::optional<std::u16string> Text;
  std::vector<RailRect> WindowRects;
  std::vector<uint8_t> Pixels;
  std::vector<uint32_t> WindowIds;
  std::optional<std::u16string> Text2, Text3;
  int32_t Kind = 0;
  uint32_t WindowId = 0, Fields = 0, Owner = 0, Style = 0, ExStyle = 0, ShowState = 0;
  int32_t G[8] = {};
  int32_t H[6] = {};
  uint32_t A = 0, B = 0, C = 0;
  int32_t IconWidth = 0, IconHeight = 0;
  bool New = false;

  // Everything the record points to is copied; trailing NULs of the title are dropped.
  static RailMsg FromRecord(const RailRecord& r);

  // The shared slots (A, B, C, G, H, Text2, Text3) under what they mean for the kind, the names
  // the library's builder (rdp/rail_record.h) fills them by.
  // Window information: the window's and the client area's place and size, the resize margins.
  int32_t WindowX() const { return G[0]; }
  int32_t WindowY() const { return G[1]; }
  int32_t WindowWidth() const { return G[2]; }
  int32_t WindowHeight() const { return G[3]; }
  int32_t MarginLeft() const { return H[2]; }
  int32_t MarginTop() const { return H[3]; }
  int32_t MarginRight() const { return H[4]; }
  int32_t MarginBottom() const { return H[5]; }
  // Icons: the big one, its cache id and entry; a notification icon shown from the cache.
  bool BigIcon() const { return A != 0; }
  uint32_t IconCacheId() const { return B; }
  uint32_t IconCacheEntry() const { return C; }
  bool IconFromCache() const { return G[6] == 1; }
  bool Cloaked() const { return A != 0; }
  // A monitored desktop's active window (none told: HasActiveWindow false).
  bool HasActiveWindow() const { return A != 0; }
  uint32_t ActiveWindow() const { return B; }
  uint32_t ExecCode() const { return A; }
  uint32_t ExecRaw() const { return B; }
  bool Started() const { return A != 0; }
  uint32_t StartStatus() const { return B; }
  const std::optional<std::u16string>& AppIdText() const { return Text2; }
  const std::optional<std::u16string>& ProcessImage() const { return Text3; }
  // Notification icons: the id, state and version, the balloon's text, title and flags.
  uint32_t NotifyIconId() const { return A; }
  int32_t NotifyState() const { return G[0]; }
  int32_t NotifyVersion() const { return G[1]; }
  const std::optional<std::u16string>& TipText() const { return Text2; }
  const std::optional<std::u16string>& TipTitle() const { return Text3; }
  int32_t TipFlags() const { return G[3]; }
};

}  // namespace Pylonar::Rdp
