// An account that the tests and the demo program set by hand: it records what the windows ask
// of it and answers at once, or holds the approval until told (holdApprove = true).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/ui/approval/approval_account.h"

namespace Pylonar::Tests {

// Works without threads or timers: answers come from the public fields, and most callbacks run
// inside the call that passes them. The code and QR sign-ins are the exception, as they only store
// their callbacks, which the test then calls to play each step.
class RecordingApprovalAccount : public UI::ApprovalAccount {
 public:
  bool signedIn = true, needsCodes = false, holdApprove = false;
  std::string account = "ana@example.org";
  int64_t offset = 0;
  std::vector<Device> devices;
  std::map<std::string, std::string> recent;
  std::set<std::string> held;
  Error approveAnswer;
  struct Decision {
    std::string id;
    bool allow, temporary;
  };
  std::vector<Decision> decisions;
  // Filled only while holdApprove is set. Nothing here runs these callbacks, so the test must call
  // them, with whatever error it wants to return.
  std::vector<std::function<void(Error)>> pendingApprovals;
  int refreshes = 0, showHelds = 0;
  std::function<void(const UI::ApprovalSasView&)> sasReport;
  std::shared_ptr<UI::ApprovalSasControl> sasControl;
  std::function<void(const UI::QrLoginStep&)> qrStep;
  // Gets one flag per QrSignIn call, in order, shared with the caller, so a test can see which
  // attempts were cancelled. qrStep keeps only the newest callback.
  std::vector<std::shared_ptr<std::atomic<bool>>> qrAttempts;

  bool IsSignedIn() override { return signedIn; }
  std::string AccountName() override { return account; }
  int64_t ClockOffset() override { return offset; }
  std::vector<Device> Devices() override { return devices; }
  void RefreshDevices(std::function<void()> done) override {
    // Counted before the callback, which therefore already sees the new number.
    ++refreshes;
    done();
  }
  std::map<std::string, std::string> RecentNames() override { return recent; }
  // Even with needsCodes set, approved devices, the current one and those of kind "web" need no
  // codes.
  bool NeedsCodes(const Device& d) override { return needsCodes && !d.Approved && !d.IsCurrent && d.Kind != "web"; }
  void Approve(const std::string& id, bool allow, bool temporary, std::function<void(Error)> done) override {
    // The decision is recorded in both modes, so a held approval is already visible here before it
    // is answered.
    decisions.push_back({id, allow, temporary});
    if (holdApprove) pendingApprovals.push_back(std::move(done));
    else done(approveAnswer);
  }
  std::string Explain(const std::string& id, bool allowed) override {
    return (allowed ? "allowed elsewhere: " : "declined elsewhere: ") + id;
  }
  bool IsHeld(const std::string& id) override { return held.count(id) > 0; }
  void ShowHeld(const std::string&, std::function<void(std::optional<bool>)> done) override {
    ++showHelds;
    done(true);
  }
  void SasRun(const std::string&, std::function<void(const UI::ApprovalSasView&)> report,
              std::shared_ptr<UI::ApprovalSasControl> control) override {
    sasReport = std::move(report);
    sasControl = std::move(control);
  }
  void QrSignIn(std::function<void(const UI::QrLoginStep&)> step, std::shared_ptr<std::atomic<bool>> cancelled) override {
    qrStep = std::move(step);
    qrAttempts.push_back(std::move(cancelled));
  }
};

}  // namespace Pylonar::Tests
