// What the tray menu offers at the moment it opens, as a list of entries built from the
// program's state: the header with the account line, the way back while the main window's
// gate is up, the open sessions (six at most), the web remote's warning, the recently used
// saved computers (favourites first, six at most), five quick tiles and the action rows, Quit
// last. Plain data; the tray menu window turns each entry into a row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::UI {

class TrayMenuRows {
 public:
  static constexpr size_t MaxSessions = 6;
  static constexpr size_t MaxHosts = 6;
  static constexpr const char* SettingsPage = "general";

  struct Session {
    std::string title;
    bool ssh = false;
    bool connected = false;
    std::function<void()> activate;
  };

  // What the menu reads and what its entries do; every member may stay unset (a state reads
  // as false or empty, an action as absent).
  struct Source {
    std::function<bool()> signedIn;
    std::function<std::string()> accountName;
    std::function<bool()> waitingApproval;
    std::function<bool()> gated;  // the main window's gate overlay is up
    std::function<std::vector<Session>()> sessions;
    std::function<std::optional<std::string>()> webViewer;  // a browser viewer's name
    std::function<void()> pokeWeb;
    std::function<std::vector<Hosts::Host>()> hosts;
    std::function<bool(const std::string& hostId)> hasTab;
    std::function<std::optional<bool>(const Hosts::Host&)> reachable;
    std::function<void()> bringToFront;
    std::function<void(const Hosts::Host&)> connect;
    std::function<void()> quickOpen, addHost, openCodes, readScreen;
    std::function<void(const std::string& pageId)> openSettings;
    std::function<void()> startSupportMode, helpSomeone;
    std::function<bool()> playFriendOn;
    std::function<void()> playFriend;
    std::function<bool()> wallpaperOn;
    std::function<void()> wallpaperOff;
    std::function<bool()> displaysRestorable;
    std::function<void()> restoreDisplays;
    std::function<bool()> windowHidden;  // not visible, or minimised
    std::function<bool()> confirmQuit;
    std::function<void()> quit;
  };

  enum class Kind { Header, Separator, Section, Row, Tile };
  enum class Dots { None, Connected, Reachable, Unreachable, Unknown };
  struct Entry {
    Kind kind = Kind::Row;
    std::string id;  // return, session, web, host, quick, add, codes, read, settings, support, help, play,
                     // wallpaper, displays, show, quit
    std::string glyph, label, sub;
    std::optional<int> tone;  // a kit tone (Ui::Tones index)
    Dots dots = Dots::None;
    std::function<void()> action;
  };

  static std::vector<Entry> Build(const Source& s);
  // The saved hosts the menu offers: not gated, not made from another host, without a tab;
  // favourites first, then the most recently connected, in saved order for equal keys.
  static std::vector<Hosts::Host> RecentHosts(std::vector<Hosts::Host> hosts, const std::function<bool(const std::string&)>& hasTab);
};

}  // namespace Pylonar::UI
