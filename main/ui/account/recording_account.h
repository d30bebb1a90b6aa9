// An account that the tests and the demo program set by hand: it records what the pages and
// questions ask of it and answers when told (or at once, as set).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/cloud/cloud_account.h"

namespace Pylonar::Tests {

class RecordingAccount : public Cloud::CloudAccount {
 public:
  bool session = true, signedIn = true, approved = true, setupPending = false, warning = false;
  State state = State::Running;
  uint64_t serial = 1;
  std::string failure, id = "acc-1";
  int retries = 0, checks = 0, drops = 0;
  std::vector<bool> resolved;
  std::optional<MergeQuestion> pending;

  // Marketing: the service's flags (answered at once unless holdMarketing), the saves.
  std::optional<MarketingFlags> flags = MarketingFlags{false, false};
  bool holdMarketing = false;
  int marketingReads = 0;
  std::vector<std::function<void(std::optional<MarketingFlags>)>> heldReads;
  bool saveOk = true;
  std::vector<bool> saved;

  bool HasSession() override { return session; }
  bool IsSignedIn() override { return signedIn; }
  State CurrentState() override { return state; }
  uint64_t StateSerial() override { return serial; }
  bool DeviceApproved() override { return approved; }
  bool SetupPending() override { return setupPending; }
  std::string FailureText() override { return failure; }
  bool FailureIsWarning() override { return warning; }
  void Retry() override { ++retries; }
  void CheckDevicesAgain() override { ++checks; }
  std::string AccountId() override { return signedIn ? id : std::string(); }
  void AskPhoneUnlock(std::function<void(PhoneAsk)> done) override { done({}); }
  void WaitPhoneUnlock(const std::string&, std::function<bool()>, std::function<void(PhoneAnswer)> done) override {
    done({});
  }
  void Marketing(std::function<void(std::optional<MarketingFlags>)> done) override {
    ++marketingReads;
    if (holdMarketing) heldReads.push_back(std::move(done));
    else done(flags);
  }
  void SetMarketing(bool consent, std::function<void(bool)> done) override {
    saved.push_back(consent);
    done(saveOk);
  }
  std::optional<MergeQuestion> PendingMerge() override { return pending; }
  void DropPendingMerge() override {
    ++drops;
    pending.reset();
  }
  void ResolveMerge(bool merge) override {
    resolved.push_back(merge);
    pending.reset();
  }
};

}  // namespace Pylonar::Tests
