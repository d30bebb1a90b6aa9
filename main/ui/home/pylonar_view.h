// Helpers for saved hosts that stand for one of the person's linked PCs.
#pragma once

#include <optional>
#include <string>

#include "main/hosts/host.h"

namespace Pylonar::UI {

class PylonarView {
 public:
  // The option-bag key under which a saved host that stands for a linked PC keeps the peer's
  // device identifier.
  static constexpr const char* LinkedPcKey = Hosts::Host::LinkedRouteKey;
  // Longest wait of ProbeAsync, name look-up included.
  static constexpr int64_t ProbeMs = 900;

  // The device identifier of the linked PC the host stands for: the bag's value under
  // LinkedPcKey when it is a non-empty text, else none.
  static std::optional<std::string> ExtraText(const Hosts::Host& host);
  // Whether a TCP connection to the host's address and connect port opens within ProbeMs.
  // Blocks its caller for up to that long: never call it on the UI thread.
  static bool ProbeAsync(const Hosts::Host& host);
};

}  // namespace Pylonar::UI
