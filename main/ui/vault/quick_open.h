// The quick-open palette: type part of a saved host's name, address, group, user or tag, move
// through the best eight with the arrow keys and open one with Enter or a click.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"

class QWidget;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class Modal;
class VaultOwner;

class QuickOpen {
 public:
  static constexpr size_t Limit = 8;
  static constexpr int Width = 640;
  // Builds the palette (not shown); none while the window's cover is shown (the window then
  // comes to the front).
  static Modal* Make(VaultOwner* owner, Hosts::Vault& vault);
  static std::optional<bool> Show(VaultOwner* owner, Hosts::Vault& vault);
};

}  // namespace Pylonar::UI
