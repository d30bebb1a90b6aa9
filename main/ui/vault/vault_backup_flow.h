// The backup of the saved computers from the panel's view menu: every saved host with its
// passwords and keys and every port-forward rule written to one file under a password the
// person chooses, and such a file read back here or on another PC.
#pragma once

#include <cstddef>

#include <QString>

#include "main/cloud/account/vault_backup.h"

class QWidget;

namespace Pylonar::Hosts {
class Vault;
class ForwardStore;
}  // namespace Pylonar::Hosts

namespace Pylonar::UI {

class VaultBackupFlow {
 public:
  // Asks for the password (twice) and the file, then writes the backup away from the UI
  // thread; a message says how it went. forwards may be null (no rules to save).
  static void Export(QWidget* owner, Hosts::Vault& vault, Hosts::ForwardStore* forwards);
  // Asks for the file and its password, reads it away from the UI thread and takes its
  // contents over; a wrong password or another kind of file is said so.
  static void Import(QWidget* owner, Hosts::Vault& vault, Hosts::ForwardStore* forwards);
  // A host of a saved identifier replaces it, the others are added; the rules go to the
  // store the same way. The number of hosts taken.
  static size_t TakeOver(Hosts::Vault& vault, Hosts::ForwardStore* forwards, const Cloud::VaultBackup::Contents& contents);
  // What the last export or import told the person.
  static QString LastMessage();
};

}  // namespace Pylonar::UI
