// Multi-connect: named bundles of saved hosts kept in one setting, and the dialog that ticks
// several hosts (or picks a bundle) and opens them together.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/ui/vault/vault_rules.h"

class QWidget;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class Modal;
class VaultOwner;

class MultiConnect {
 public:
  static constexpr int Width = 640;
  static constexpr int ListHeight = 380;
  static std::vector<Bundle> LoadBundles();
  // Stores the bundles and tells the owner.
  static void SaveBundles(VaultOwner* owner, const std::vector<Bundle>& bundles);
  // Asks for a name and saves the ids as a bundle first in the list.
  static void SaveAs(VaultOwner* owner, QWidget* dialogOwner, const std::vector<std::string>& ids,
                     const std::string& suggested);
  // Writes a desktop entry that opens the bundle (into `folder`, the desktop when empty).
  static void MakeShortcut(VaultOwner* owner, const Bundle& bundle, std::filesystem::path folder = {});

  // The dialog; `group` none selects every group, an empty text the hosts without a group.
  struct State;
  static Modal* Make(VaultOwner* owner, Hosts::Vault& vault, std::optional<std::string> group,
                     std::shared_ptr<State>* state = nullptr);
  static std::optional<bool> Show(VaultOwner* owner, Hosts::Vault& vault, std::optional<std::string> group);

  // The dialog's state, for tests.
  struct State {
    std::vector<Hosts::Host> eligible;
    std::string filterKey;
    std::vector<std::string> selected;
    std::vector<std::string> Visible(const std::string& search) const;
    bool IsSelected(const std::string& id) const;
    void Toggle(const std::string& id);
    std::vector<Hosts::Host> SelectedHosts() const;
    // Selects every visible host, or clears them all when they are all selected already.
    void SelectAll(const std::string& search);
  };
  static constexpr const char* AllGroups = "\x01" "all";
  static constexpr const char* NoGroup = "\x01" "none";
};

}  // namespace Pylonar::UI
