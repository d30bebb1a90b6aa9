// An account that the tests and the demo program set by hand: it records what the dialogs ask
// of it and answers at once, or holds the answer until told (hold = true).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/ui/syncdialogs/sync_account.h"

namespace Pylonar::Tests {

// Implements the account from plain public fields: the getters return a field as it stands, and
// requests leave a readable string in calls or raise a counter. Requests with a Done callback go
// through Answer, which replies at once or, while hold is set, parks the reply in heldAnswers
// until ReleaseHeld. Replies run on the thread of the caller, and nothing here locks. Writing a
// field raises no signal; SetState is the way to change the state and have listeners told.
class RecordingSyncAccount : public UI::SyncAccount {
 public:
  bool configured = true, signedIn = true, e2e = false, held = false, comparisonPending = false, codeConfirmed = false;
  std::string account = "ana@example.org", device = "LAB-PC";
  std::optional<UI::SyncState> state = UI::SyncState{UI::SyncState::Kind::Running};
  int64_t offset = 0, rcodeAt = 0;
  std::string publicKey;
  std::optional<std::string> code;
  std::vector<Device> devices;
  AccountIds ids;
  std::pair<int, int> hostCounts{0, 0};
  int removedCount = 0;
  std::optional<UI::SyncDeletion> deletion;
  HistoryDaysAnswer days;
  HistoryTrashAnswer trash;
  std::vector<UI::SyncAddressChange> addressChanges;
  int32_t restoredCount = 0;
  // The answer every Done-operation gives; hold keeps the callbacks in `held_`.
  Error answer;
  bool hold = false;
  std::vector<std::function<void()>> heldAnswers;

  // What was asked.
  std::vector<std::string> calls;
  int wakes = 0, signIns = 0, refreshes = 0;

  bool IsConfigured() override { return configured; }
  bool IsSignedIn() override { return signedIn; }
  std::string AccountName() override { return account; }
  std::string DeviceName() override { return device; }
  std::optional<UI::SyncState> State() override { return state; }
  int64_t ClockOffset() override { return offset; }
  void WakeSync() override { ++wakes; }
  void SignIn() override { ++signIns; }
  std::vector<Device> Devices() override { return devices; }
  // Runs done before returning, whatever hold says, and does not raise DevicesChanged.
  void RefreshDevices(std::function<void()> done) override {
    ++refreshes;
    done();
  }
  void RemoveDevice(const std::string& id, Done done) override { Answer("remove " + id, std::move(done)); }
  void ReleaseDevice(const std::string& id, Done done) override { Answer("release " + id, std::move(done)); }
  void Approve(const std::string& id, bool allow, bool temporary, Done done) override {
    // Id "a1" with allow and temporary gives "approve a1 allow temporary"; with both false it
    // gives "approve a1 decline".
    Answer("approve " + id + (allow ? " allow" : " decline") + (temporary ? " temporary" : ""), std::move(done));
  }
  bool IsHeld() override { return held; }
  void AskAgain(Done done) override { Answer("ask again", std::move(done)); }
  // Leaves no entry in calls and is not delayed by hold.
  void RcodeAt(std::function<void(int64_t)> done) override { done(rcodeAt); }
  bool E2eOn() override { return e2e; }
  std::string PendingPublicKey() override { return publicKey; }
  std::optional<std::string> ComparisonCode() override { return code; }
  bool ComparisonPending() override { return comparisonPending; }
  bool CodeConfirmed() override { return codeConfirmed; }
  AccountIds Ids() override { return ids; }
  // Ignores the ids passed in, so the counts do not follow the field ids.
  std::pair<int, int> HostCounts(const std::set<std::string>&) override { return hostCounts; }
  // Leaves signedIn and state as they were and raises no signal; a caller that wants the dialogs
  // to notice must set signedIn and then call SetState.
  void SignOutAndTell(bool tellOthers) override { calls.push_back(tellOthers ? "sign out, tell" : "sign out"); }
  int RemoveAccountData(const AccountIds&) override {
    calls.push_back("remove data");
    return removedCount;
  }
  std::optional<UI::SyncDeletion> Deletion() override { return deletion; }
  void RequestDeletion(bool wholeAccount, Done done) override {
    Answer(wholeAccount ? "delete account" : "delete data", std::move(done));
  }
  void CancelDeletion(Done done) override { Answer("cancel deletion", std::move(done)); }
  void HistoryDays(std::function<void(HistoryDaysAnswer)> done) override {
    calls.push_back("history days");
    done(days);
  }
  void HistoryTrash(std::function<void(HistoryTrashAnswer)> done) override {
    calls.push_back("history trash");
    done(trash);
  }
  void HistorySetKeep(bool on, Done done) override { Answer(on ? "keep on" : "keep off", std::move(done)); }
  // Shares answer with the Done requests but bypasses Answer, so hold does not delay it. The count
  // is passed along even when an error is set.
  void HistoryRestore(int32_t day, std::function<void(Error, int32_t)> done) override {
    calls.push_back("restore " + std::to_string(day));
    done(answer, restoredCount);
  }
  void HistoryUndelete(const UI::SyncTrashedDoc& doc, Done done) override { Answer("undelete " + doc.Id, std::move(done)); }
  std::vector<UI::SyncAddressChange> AddressChanges() override { return addressChanges; }
  void UndoAddressChange(const UI::SyncAddressChange& change, Done done) override {
    Answer("undo address " + change.HostId, std::move(done));
  }

  void SetState(std::optional<UI::SyncState> s) {
    // Assigned before the signal, so that a listener calling State() reads the new value.
    state = std::move(s);
    StateChanged();
  }
  void ReleaseHeld() {
    // Moved out first: while hold is still set, a reply that makes a new request appends to the
    // emptied member and not to the list being walked. That new reply waits for the next release.
    auto held = std::move(heldAnswers);
    heldAnswers.clear();
    for (auto& f : held) f();
  }

 private:
  void Answer(std::string call, Done done) {
    calls.push_back(std::move(call));
    // The error is copied when the request is made, so changing answer later does not alter
    // replies already held.
    if (hold) heldAnswers.push_back([done, a = answer] { done(a); });
    else done(answer);
  }
};

}  // namespace Pylonar::Tests
