// What the sync dialog, its pages and the history dialog read and ask of the cloud account.
// The application hands the dialogs one object (SyncDialog::SetAccount); while it hands none
// the dialogs show the account as not signed in and not configured.
//
// Operations that wait for the service take a callback, which may run on any thread (the
// dialogs move the answer to the UI thread themselves). An error text is a text for the person
// (already translated); none means done.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/cloud/cloud_account.h"
#include "main/cloud/cloud_device.h"

namespace Pylonar::UI {

// The account's state record, with the fields of its kind.
struct SyncState {
  using Kind = Cloud::CloudAccount::State;
  Kind kind = Kind::SignedOut;
  bool otherText = false;     // NoKey: which of its two texts
  int32_t limit = 0;          // TooManyDevices: the device limit
  int64_t lastSync = 0;       // Running: Unix ms
  std::string device;         // WaitingApproval: this PC's name as the request shows it
  int64_t deadline = 0;       // WaitingApproval: Unix ms, 0 = none
  bool offline = false;       // WaitingApproval: the last poll failed for a network reason
  std::string message;        // Failed
  bool untranslated = false;  // Failed: the message is shown alone, as a warning
  std::string deviceId;       // WaitingApproval: this PC's device id (its mark tells it apart)
};

// A day of the sync history and a document of its bin.
struct SyncHistoryDay {
  int32_t Day = 0;
  std::string Label;  // yyyy-MM-dd
  int32_t Docs = 0, Codes = 0;
};
struct SyncTrashedDoc {
  std::string Collection, Id, Kind, Title;
  int64_t DeletedAt = 0;  // Unix ms
};

// A saved host's address that a synced document changed (kept on this PC).
struct SyncAddressChange {
  std::string HostId, Name, From, To;
  int64_t At = 0;  // Unix ms
};

// A deletion the service holds for the account.
struct SyncDeletion {
  bool dataOnly = true;
  int64_t deletesAt = 0;    // Unix ms
  int64_t requestedAt = 0;  // Unix ms: the start of the deletion period
};

class SyncAccount {
 public:
  using Device = Cloud::CloudDevice;
  using Error = std::optional<std::string>;
  using Done = std::function<void(Error)>;

  // The ids of what came from the account: saved hosts and one-time-code entries.
  struct AccountIds {
    std::set<std::string> hosts, codes;
  };
  struct HistoryDaysAnswer {
    std::optional<std::vector<SyncHistoryDay>> days;
    Error error;
    bool keep = false;
  };
  struct HistoryTrashAnswer {
    std::optional<std::vector<SyncTrashedDoc>> docs;
    Error error;
  };

  virtual ~SyncAccount() = default;

  // --- State.
  virtual bool IsConfigured() = 0;
  virtual bool IsSignedIn() = 0;
  virtual std::string AccountName() = 0;
  virtual std::string DeviceName() = 0;
  // None while the account has no state yet.
  virtual std::optional<SyncState> State() = 0;
  // Milliseconds to add to the local Unix time to get the service's time.
  virtual int64_t ClockOffset() = 0;
  virtual void WakeSync() = 0;
  // Starts the browser sign-in and returns at once.
  virtual void SignIn() = 0;

  // --- Devices.
  virtual std::vector<Device> Devices() = 0;
  virtual void RefreshDevices(std::function<void()> done) = 0;
  virtual void RemoveDevice(const std::string& id, Done done) = 0;
  virtual void ReleaseDevice(const std::string& id, Done done) = 0;
  virtual void Approve(const std::string& id, bool allow, bool temporary, Done done) = 0;
  // This PC's own entry is held.
  virtual bool IsHeld() = 0;

  // --- Waiting for approval and the end-to-end key.
  virtual void AskAgain(Done done) = 0;
  // When the account's recovery code was made (Unix ms; 0 or less: none, or unknown).
  virtual void RcodeAt(std::function<void(int64_t)> done) = 0;
  virtual bool E2eOn() = 0;
  // This PC's public key while it holds no account key, else empty.
  virtual std::string PendingPublicKey() = 0;
  // The comparison code of the running key hand-over, when there is one.
  virtual std::optional<std::string> ComparisonCode() = 0;
  virtual bool ComparisonPending() = 0;
  virtual bool CodeConfirmed() = 0;

  // --- Signing out and deletion.
  virtual AccountIds Ids() = 0;
  // (saved hosts whose id is in `hosts`, saved hosts that are not).
  virtual std::pair<int, int> HostCounts(const std::set<std::string>& hosts) = 0;
  // Signs out; `tellOthers` tells the account's other devices.
  virtual void SignOutAndTell(bool tellOthers) = 0;
  // Removes from this PC what came from the account; the number of items removed.
  virtual int RemoveAccountData(const AccountIds& ids) = 0;
  virtual std::optional<SyncDeletion> Deletion() = 0;
  virtual void RequestDeletion(bool wholeAccount, Done done) = 0;
  virtual void CancelDeletion(Done done) = 0;

  // --- History.
  virtual void HistoryDays(std::function<void(HistoryDaysAnswer)> done) = 0;
  virtual void HistoryTrash(std::function<void(HistoryTrashAnswer)> done) = 0;
  virtual void HistorySetKeep(bool on, Done done) = 0;
  virtual void HistoryRestore(int32_t day, std::function<void(Error, int32_t restored)> done) = 0;
  virtual void HistoryUndelete(const SyncTrashedDoc& doc, Done done) = 0;
  // Newest first; undo puts the old address back when the host still has the new one.
  virtual std::vector<SyncAddressChange> AddressChanges() = 0;
  virtual void UndoAddressChange(const SyncAddressChange& change, Done done) = 0;

  // Raised on any thread.
  boost::signals2::signal<void()> StateChanged;
  boost::signals2::signal<void()> DevicesChanged;
};

}  // namespace Pylonar::UI
