// How a saved RDP host that is also one of the person's linked PCs is reached: directly, through
// the device link, or by the device's screen. The person's preference is kept in the host's
// option bag; without one the way is chosen from what the device reports and a short probe.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "main/hosts/host.h"
#include "main/link/peer.h"

class QWidget;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class ConnectWay {
 public:
  enum class Way { Auto, Direct, Link, Screen };

  // The option-bag key (one the saved-host file keeps) and the stored texts: saved hosts carry
  // them, so they never change.
  static constexpr const char* OptionKey = Hosts::Host::KeptCKey;
  static constexpr const char* DirectText = "direct";
  static constexpr const char* LinkText = "link";
  static constexpr const char* ScreenText = "screen";

  // The stored way; anything that is not one of the three texts reads as Auto.
  static Way Saved(const Hosts::Host& host);
  // Stores the way on the vault's record of the host (the given host when the vault has none);
  // Auto removes the entry.
  static void Remember(Hosts::Vault& vault, const Hosts::Host& host, Way way);
  static QString Label(Way way);
  static QString Description(Way way);
  static const char* Name(Way way);
  // The chooser dialog; returns when it closes.
  static void Ask(QWidget* owner, Hosts::Vault& vault, const Hosts::Host& host);

  // The way to use now. The probe (a TCP connection within 900 ms) runs only when the device
  // does not say whether it is directly reachable: call off the UI thread.
  using Probe = std::function<bool(const Hosts::Host&)>;
  static Way Choose(const Hosts::Host& host, const std::optional<Link::Peer>& device, const Probe& probe = {});

  // What the choice reads of the device: whether it is directly reachable (unknown when it has
  // not said) and whether RDP can be carried through its link.
  static std::optional<bool> DirectReachable(const Link::Peer& device) { return device.LiveFlagB; }
  static bool CarriesRdp(const Link::Peer& device) { return device.LiveFlagC; }
};

}  // namespace Pylonar::UI
