// The sync history dialog: keeping of history on or off, restoring the synced data as it was
// at the end of a past day, and bringing back deleted documents. Every change reloads the
// whole list from the service. UI thread only.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "main/ui/syncdialogs/sync_account.h"

class QWidget;

namespace Pylonar::UI {

class SyncHistoryDialog {
 public:
  static constexpr const char* DatePattern = "yyyy-MM-dd";
  // The kind whose documents have fixed ids, and the error texts the service's history calls
  // give (the first one is not shown as a failure).
  static constexpr const char* FixedKind = "other";
  static constexpr const char* NotSignedIn = "not signed in";
  static constexpr const char* NoKey = "no account key on this PC";
  static constexpr const char* TooLarge = "too large";
  static constexpr const char* NotFound = "HTTP 404";
  static constexpr const char* AddressMoved = "changed";  // the host has another address by now

  // The history of `account`'s synced data (none: nothing is read).
  static std::optional<bool> Show(QWidget* owner, SyncAccount* account);
  static QString DayText(const std::string& label);
  static QString DocLabel(const SyncTrashedDoc& doc);
  static QString ResultText(const std::optional<std::string>& error);
};

}  // namespace Pylonar::UI
