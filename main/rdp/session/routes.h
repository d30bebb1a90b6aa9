// How a saved host is reached before a session starts: its own address, its alternative
// address when that one answers, or a relay port that the phone link opens on the loopback
// and forwards through one of the person's own PCs. No state of its own; no system routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/base/hook_slot.h"
#include "main/hosts/host.h"
#include "main/link/peer.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::Rdp {

// What route resolution and the RDP view use of the phone link. The phone link fills these
// slots when it starts; while a slot is empty the link counts as not running.
struct PhoneRelay {
  // The PCs with a live line, none when the link is not running.
  inline static Base::HookSlot<std::optional<std::vector<Link::Peer>>()> LivePeers;
  // A loopback port forwarding to (address, port) through the PC; none on failure.
  inline static Base::HookSlot<std::optional<int32_t>(const Link::Peer&, const std::string&, int32_t)> RelayPort;
  // A loopback port to the PC's own RDP service, which prepares a desktop of that size.
  inline static Base::HookSlot<std::optional<int32_t>(const Link::Peer&, int32_t, int32_t, int32_t)> PeerRdpPort;
  inline static Base::HookSlot<std::optional<Link::Peer>(const std::string&)> FindByName;
  inline static Base::HookSlot<bool(int32_t)> IsRelayPort;
  // The last note of the relay (why a PC could not be reached), and clearing it.
  inline static Base::HookSlot<std::string()> RelayNote;
  inline static Base::HookSlot<void()> ClearRelayNote;

  static bool IsRelay(int32_t port);
  static std::optional<Link::Peer> Find(const std::string& name);
  static std::string Note();
  static void ClearNote();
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
    std::optional<std::string> DirectText() const;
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
  static Route Resolve(const Hosts::Host& host);
  static std::optional<Route> ForPeer(const Link::Peer& peer, int32_t width, int32_t height, int32_t scale);
  static void RememberVia(Hosts::Vault* vault, const Hosts::Host& host, const std::optional<Route>& route);
  // The address text split at dots, each part its number or -1.
  static std::vector<int64_t> Octets(const std::string& address);

 private:
  static std::optional<Route> ViaLinkedPc(const Hosts::Host& host);
};

}  // namespace Pylonar::Rdp
