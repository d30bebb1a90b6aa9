// The account loop's own steps of a pass: the session check (this PC's device id made once,
// the token read), the registration of this PC with its outcomes, the device list, and the
// pass's end, which says Running, sends the counts that wait and starts the live hub. The
// approval wait, the access check, the key and the documents are their parts' own steps.
#pragma once

#include "main/cloud/account/account_loop.h"

namespace Pylonar::Cloud {

class Account;
class UsageCounts;
class HubRun;
class SignOuts;

class PassSteps {
 public:
  PassSteps(Account& account, UsageCounts& usage, HubRun& hub, SignOuts& signOuts);
  PassSteps(const PassSteps&) = delete;
  PassSteps& operator=(const PassSteps&) = delete;

  // Makes these the loop's Session, Register, Devices and Finish steps.
  void Install();

  AccountLoop::StepResult SessionStep();
  AccountLoop::StepResult RegisterStep();
  AccountLoop::StepResult DevicesStep();
  AccountLoop::StepResult FinishStep();

 private:
  Account& account_;
  UsageCounts& usage_;
  HubRun& hub_;
  SignOuts& signOuts_;
};

}  // namespace Pylonar::Cloud
