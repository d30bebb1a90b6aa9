// The main window as a device's PC-control requests see it: the saved hosts, the session tabs
// and their views, notices and thumbnails. Every member runs on the UI thread; the
// application hands in the program's main window.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/serve/neighbours/desk_neighbours.h"
#include "main/hosts/host.h"

namespace Pylonar::Companion {

class DeskWindow {
 public:
  // A session of the main window as the sessions list shows it to a paired device.
  struct SessionRow {
    std::string id;
    bool rdp = false;
    std::string name;     // the tab's title, else the host's
    std::string display;  // the title the view reports
    // RDP and SSH views: 0 connecting, 1 connected, 2 ended; none for views of other kinds.
    std::optional<int> state;
    bool controllable = false;  // an RDP view of a Windows (or other) host
  };

  virtual ~DeskWindow() = default;
  // Every session view in the main window's order, docked tabs first.
  virtual std::vector<SessionRow> SessionRows() { return {}; }
  // A special key for the RDP session of that id (made the current tab); false when the
  // session is not RDP or the key name is unknown.
  virtual bool SessionKey(const std::string& sessionId, const std::string& key) = 0;
  // The saved hosts in their stored order.
  virtual std::vector<Hosts::Host> SavedHosts() = 0;
  virtual void Connect(const Hosts::Host& host) = 0;
  virtual void ConnectMany(const std::vector<Hosts::Host>& hosts) = 0;
  virtual void CloseSession(const std::string& sessionId) = 0;
  virtual bool FocusSession(const std::string& sessionId) = 0;
  virtual void Reconnect(const std::string& sessionId) = 0;
  // Shows those sessions side by side; false when fewer than two of them exist.
  virtual bool ShowSideBySide(const std::vector<std::string>& sessionIds) = 0;
  // (session id, view) of every open session, docked or detached.
  virtual std::vector<std::pair<std::string, std::shared_ptr<DeskView>>> SessionViews() = 0;
  // The saved host of the session with that id; none when there is no such session.
  virtual std::optional<Hosts::Host> SessionHost(const std::string& sessionId) = 0;
  virtual void Notify(const std::string& text, const std::string& glyph, int durationMs) = 0;
  // Closes the session in its detached window or its tab.
  virtual void CloseSessionEverywhere(const std::string& sessionId) = 0;
  // Brings the main window to the foreground.
  virtual void Activate() = 0;
  // The pictures of the RDP sessions whose thumbnail changed since the digest kept in
  // `digests` (session id -> digest), each under ThumbnailLimit bytes; the digests are updated.
  static constexpr size_t ThumbnailLimit = 400'000;
  virtual std::vector<std::pair<std::string, std::vector<uint8_t>>> Thumbnails(
      std::map<std::string, std::string>& digests) = 0;
};

}  // namespace Pylonar::Companion
