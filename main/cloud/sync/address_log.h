// The addresses of saved hosts that a synced document changed while end-to-end protection was
// off, kept in the account record (newest first, at most MaxChanges) for the sync history.
// The pass notes a change as it applies the document; Undo puts the old address back, when the
// host still has the new one, and wakes the account loop to sync it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::Cloud {

class Account;

class AddressLog {
 public:
  static constexpr size_t MaxChanges = 20;
  // The account record's entry of the list.
  static constexpr const char* Entry = "syncAddressChanges";
  // Undo's answer for a host whose address is no longer the one the document gave it.
  static constexpr const char* MovedText = "changed";

  struct AddressChange {
    std::string HostId, Name, From, To;
    int64_t At = 0;  // Unix ms
    bool operator==(const AddressChange&) const = default;
  };

  AddressLog(Account& account, Hosts::Vault& vault) : account_(account), vault_(vault) {}

  std::vector<AddressChange> Changes() const;
  void Note(const AddressChange& change);
  // Null when the address is back, else MovedText; the change leaves the list either way.
  std::optional<std::string> Undo(const AddressChange& change);

 private:
  void Drop(const AddressChange& change);

  Account& account_;
  Hosts::Vault& vault_;
};

}  // namespace Pylonar::Cloud
