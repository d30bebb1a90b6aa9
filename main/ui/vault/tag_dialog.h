// The dialog that edits the tags of one saved host and writes the host back to the vault.
#pragma once

#include <optional>

#include "main/hosts/host.h"

class QWidget;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class Modal;
class TagEditor;

class TagDialog {
 public:
  static constexpr int Width = 440;
  // Builds the dialog (not shown); `editor` receives its tags editor.
  static Modal* Make(QWidget* owner, Hosts::Vault& vault, const Hosts::Host& host, TagEditor** editor = nullptr);
  static std::optional<bool> Show(QWidget* owner, Hosts::Vault& vault, const Hosts::Host& host);
};

}  // namespace Pylonar::UI
