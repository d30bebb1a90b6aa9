// What the end-to-end key windows read and ask of the account. The program implements it over
// its cloud account; the tests over a recording fake. Calls that take `done` run off the UI
// thread and may call it from any thread; the windows post it back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/ui/approval/approval_account.h"

namespace Pylonar::UI {

class KeyAccount {
 public:
  // Null when done, else a translated text.
  using Error = std::optional<std::string>;
  using Done = std::function<void(Error)>;

  // A key request of another device of the account that waits for a person here.
  struct Ask {
    std::string id, name;
  };
  // The last hand-over this PC made (or that the service holds) for the notice.
  struct Sent {
    std::string id, name, code;
    bool failed = false;   // the service holds the device: the other PC has to confirm first
    bool waiting = false;  // shown again from the held table
    bool shown = false;
  };
  // The account's wipe request as the windows show it.
  struct Wipe {
    bool present = false, askedHere = false, running = false;
    int64_t deadline = 0;  // Unix ms
    std::string device;
    std::string supportLink;  // the service's support page for this request, when it gave one
  };

  virtual ~KeyAccount() = default;

  virtual bool IsSignedIn() = 0;
  virtual bool E2eOn() = 0;
  // This PC holds the account key.
  virtual bool HasKey() = 0;

  // --- The key holder's side.
  virtual std::vector<Ask> Asks() = 0;
  virtual void HideAsk(const std::string& id) = 0;
  // The comparison with the device that asks, as the approval dialog runs it.
  virtual void SasRun(const std::string& id, std::function<void(const ApprovalSasView&)> report,
                      std::shared_ptr<ApprovalSasControl> control) = 0;
  // The code of the finished comparison with `id` (empty without one).
  virtual std::string ComparedCode(const std::string& id) = 0;
  virtual void GiveKey(const std::string& id, Done done) = 0;
  virtual Sent SentInfo() = 0;
  virtual void MarkSentShown() = 0;

  // --- The waiting side.
  // The comparison code shown on this PC (empty without one).
  virtual std::string PendingCode() = 0;
  // A received key waits for the person's confirmation of the code.
  virtual bool ComparisonPending() = 0;
  virtual bool CodeConfirmed() = 0;
  virtual void ConfirmCode() = 0;
  virtual void RejectCode() = 0;

  // --- Recovery codes and the wipe.
  virtual void Recover(const std::string& code, Done done) = 0;
  // A new recovery code wraps the key (the code for the person to keep, or an error).
  virtual void NewRecoveryCode(std::function<void(Error, std::string code)> done) = 0;
  virtual Wipe WipeState() = 0;
  virtual void WipeAsk(Done done) = 0;
  virtual void WipeCancel(Done done) = 0;
  virtual void WipeJoin(Done done) = 0;
  // --- Protection itself (this PC holds the key).
  // Turns protection on with a new recovery code (the code for the person to keep, or an
  // error; devices that cannot take a key box are named in the error).
  virtual void TurnOn(std::function<void(Error, std::string code)> done) = 0;
  // Turns protection off: the service holds the key again.
  virtual void TurnOff(Done done) = 0;
  // Replaces the account key with a new one under a new recovery code (the code, or an error).
  virtual void ResetKey(std::function<void(Error, std::string code)> done) = 0;
  // Deletes the account's recovery code.
  virtual void DropRecoveryCode(Done done) = 0;
  // Asks the service for support with the wipe request: the support page's link, or an error.
  virtual void WipeSupport(std::function<void(Error, std::string link)> done) = 0;
};

}  // namespace Pylonar::UI
