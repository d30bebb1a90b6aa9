// Approval of this PC by another device of the account, and the approving side's held devices.
//
// A PC that registered as pending waits in AwaitApproval: it shows the WaitingApproval state,
// learns whether end-to-end protection is on (and then runs the waiting side of the comparison
// codes beside the wait), and polls its own device entry until the entry says approved, the
// entry is gone (declined or removed: this PC signs out), or the wait is cancelled. The poll
// backs off with time and with the person's absence; a wake of the account loop (a hub message,
// the window becoming active) polls at once, and so does the decision on this PC, which the
// service's decision wait, held between the polls, tells at once.
//
// Decide and ShowHeld belong to the approving side: Decide sends this PC's decision on another
// device's request, and a device this PC allowed that the service still holds gets its key
// hand-over shown again, or is forgotten once the service no longer holds it.
//
// The calls block; Install makes AwaitApproval the account loop's Approval step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/keys/account_keys.h"

namespace Pylonar::Cloud {

class DeviceApproval {
 public:
  static constexpr const char* HoldSuffix = "/hold";
  static constexpr const char* ApproveSuffix = "/approve";
  static constexpr const char* AllowMember = "allow";
  static constexpr const char* TemporaryMember = "temporary";
  static constexpr const char* HeldMember = "held";
  static constexpr const char* CheckMember = "check";
  static constexpr const char* DeadlineMember = "deadline";
  // The service's wait for the decision on this PC, below its device path.
  static constexpr const char* DecisionSuffix = "/decision";
  static constexpr int64_t DecisionWaitMs = 25'000;
  // A "not yet" sooner than this after the wait was asked is no held wait.
  static constexpr int64_t DecisionFloorMs = 1'000;
  static constexpr const char* ApprovedNoticeKind = "cloud-approved";
  // Poll periods (ms): while the person is active at the open window, and otherwise.
  static constexpr int64_t ActiveFastMs = 10'000, ActiveMidMs = 30'000, ActiveSlowMs = 60'000;
  static constexpr int64_t AwayFastMs = 60'000, AwaySlowMs = 300'000;
  static constexpr int64_t FastForMs = 120'000, MidForMs = 600'000;
  static constexpr int64_t IdleLimitMs = 300'000;

  // The comparison code shown for a device this PC allowed, and the check text the service
  // reports while it holds the device.
  struct HeldRec {
    std::string Code;
    std::string Check;
  };

  DeviceApproval(Account& account, AccountKeys& keys);
  ~DeviceApproval();
  DeviceApproval(const DeviceApproval&) = delete;
  DeviceApproval& operator=(const DeviceApproval&) = delete;

  // Makes the wait the account loop's Approval step (it runs while the state is WaitingApproval).
  void Install();

  bool AwaitApproval(const std::shared_ptr<KeyStop>& cancel);
  // Polls until approved; `wake` is the wake count seen before the last answer that said no.
  bool AwaitApprovalLoop(const std::shared_ptr<KeyStop>& cancel, uint64_t wake);
  // The poll period after `elapsedMs` of waiting.
  static int64_t PollPeriod(int64_t elapsedMs, bool activeAtWindow);

  // Sends the decision on another device's request (POST /devices/<id>/approve {allow,
  // temporary}); null when the service took it, else a translated text. An allow the service
  // answers by holding the device ({held: true, check}) goes into the held table with the
  // comparison code shown for it, and its hand-over is shown. Blocks.
  std::optional<std::string> Decide(const std::string& id, bool allow, bool temporary);
  bool ShowHeld(const std::string& deviceId);
  // The held table: filled when the service answers this PC's allow by holding the device.
  void Hold(const std::string& deviceId, HeldRec rec);
  std::shared_ptr<const HeldRec> Held(const std::string& deviceId) const;

  // Raised with a translated reason when the service ended this PC's sign-in.
  boost::signals2::signal<void(const std::string&)> ForcedSignOut;

  // Waits of the poll begun so far (for the tests, which move the clock once a wait began).
  uint64_t Waits() const { return waits_.load(); }

 private:
  // Waits `ms` of the process clock; a wake after `wakeSeen` or the cancel ends it early. With
  // `heldAt` (the decision wait's path) the service's wait for the decision on this PC is held
  // meanwhile, and a decision ends it early too.
  void Sleep(int64_t ms, uint64_t wakeSeen, const std::shared_ptr<KeyStop>& cancel, const std::string& heldAt = {});
  // Holds the service's decision wait at `path` until `stopped` or the time `until` (tick ms):
  // true once the service says this PC is decided; false when it cannot hold the wait (a
  // failure, another answer), and the plain wait goes on.
  bool HoldDecision(const std::string& path, int64_t until, const std::function<bool()>& stopped);
  void Wake();

  Account& account_;
  AccountKeys& keys_;
  std::mutex waitMu_;
  std::condition_variable waitCv_;
  std::atomic<uint64_t> wake_{0}, waits_{0};
  std::shared_ptr<KeyStop> loopStop_;

  mutable std::mutex heldMu_;
  std::map<std::string, std::shared_ptr<const HeldRec>> held_;
  boost::signals2::scoped_connection woke_, stopping_;
};

}  // namespace Pylonar::Cloud
