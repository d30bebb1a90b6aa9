// The notification icons of a RemoteApp session's programs, mirrored in the local notification
// area. Every mirrored icon and balloon names the host it comes from, so that a server cannot
// pass its icons off as the desktop's own. Clicks on a local icon go back to the remote program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main/rdp/remoteapp/rail_msg.h"

class QSystemTrayIcon;

namespace Pylonar::Rdp {

class RailSession;
struct RailIconPicture;

class RailTray {
 public:
  // One mirrored icon (process-wide: local ids are never reused).
  struct Icon {
    RailTray* Tray = nullptr;
    uint32_t WindowId = 0, IconId = 0;
    int32_t Version = 0;
    std::string Tooltip;
    bool Hidden = false;
    QSystemTrayIcon* Local = nullptr;
  };

  explicit RailTray(RailSession& session);
  ~RailTray();

  void Update(const RailMsg& msg, bool iconPresent, const RailIconPicture& icon);
  void Remove(uint32_t windowId, uint32_t iconId);
  void Clear();
  // A notification message on a local icon (x, y in local screen device pixels).
  static void OnTrayEvent(int32_t localId, uint32_t event, int32_t x, int32_t y);

  // Local ids of this tray's icons, by (remote window id, remote icon id).
  const std::map<std::pair<uint32_t, uint32_t>, int32_t>& LocalIds() const { return ids_; }
  static const Icon* Find(int32_t localId);

 private:
  RailSession& session_;
  std::map<std::pair<uint32_t, uint32_t>, int32_t> ids_;
};

}  // namespace Pylonar::Rdp
