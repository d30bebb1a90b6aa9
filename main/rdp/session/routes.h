// How a saved host is reached before a session starts: its own address, its alternative
// address when that one answers, or a relay port that the phone link opens on the loopback
// and forwards through one of the person's own PCs. No state of its own; no system routes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/link/peer.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::Rdp {

// What route resolution and the RDP view use of the phone link, made by the program over its
// phone link. While a member is empty the link counts as not running.
struct PhoneRelay {
  // The PCs with a live line, none when the link is not running.
  std::function<std::optional<std::vector<Link::Peer>>()> livePeers;
  // A loopback port forwarding to (address, port) through the PC; none on failure.
  std::function<std::optional<int32_t>(const Link::Peer&, const std::string&, int32_t)> relayPort;
  // A loopback port to the PC's own RDP service, which prepares a desktop of that size.
  std::function<std::optional<int32_t>(const Link::Peer&, int32_t, int32_t, int32_t)> peerRdpPort;
  std::function<std::optional<Link::Peer>(const std::string&)> findByName;
  std::function<bool(int32_t)> isRelayPort;
  // The last note of the relay (why a PC could not be reached), and clearing it.
  std::function<std::string()> relayNote;
  std::function<void()> clearRelayNote;

  bool IsRelay(int32_t port) const;
  std::optional<Link::Peer> Find(const std::string& name) const;
  std::string Note() const;
  void ClearNote() const;
};

class Routes {
 public:
  enum class Kind { Loopback, Overlay, Lan, Internet, Link };
  static constexpr const char* Separator = ":";
  static constexpr const char* LocalHostName = "localhost";
  static constexpr const char* LocalSuffix = ".local";
  static constexpr const char* LoopbackText = "127.0.0.1";
  static constexpr int64_t AnswerMs = 700;

  struct Route {
    std::string Address;
    int32_t Port = 0;
    std::optional<std::string> Caption;
    Routes::Kind Kind = Routes::Kind::Internet;
    std::string ViaName;
    std::string ViaId;
    bool Remember = false;

    std::string Label() const;
    std::string KindText() const;
    std::string StepText() const;
    std::string ToString() const;
    bool operator==(const Route&) const = default;
  };

  static const char* KindName(Kind kind);
  static Kind KindOf(const std::string& address);
  static bool IsPrivate(const std::string& address);
  static bool IsLoopback(const std::string& address);
  static bool OnLocalSubnet(const std::string& address);
  static bool Answers(const Hosts::Host& host, const std::string& address, int32_t port);
  static Route Resolve(const Hosts::Host& host, const PhoneRelay& relay);
  static std::optional<Route> ForPeer(const PhoneRelay& relay, const Link::Peer& peer, int32_t width, int32_t height,
                                      int32_t scale);
  static void RememberVia(Hosts::Vault* vault, const Hosts::Host& host, const std::optional<Route>& route);
  // The address text split at dots, each part its number or -1.
  static std::vector<int64_t> Octets(const std::string& address);

 private:
  static std::optional<Route> ViaLinkedPc(const Hosts::Host& host, const PhoneRelay& relay);
};

}  // namespace Pylonar::Rdp
