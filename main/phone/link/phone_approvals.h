// The code window's approvals by the linked phones: a request to one phone (a cancel closes
// its link, so that the wait for the answer ends at once) and the check that a phone answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/link/peer.h"
#include "main/phone/link/phone_calls.h"
#include "main/phone/link/phone_roster.h"
#include "main/phone/link/phone_tasks.h"
#include "main/phone/phone_approval.h"

namespace Pylonar::Link {

class PhoneApprovals final : public PhoneApproval {
 public:
  PhoneApprovals(PhoneRoster& roster, PhoneCalls& calls, PhoneTasks& tasks)
      : roster_(roster), calls_(calls), tasks_(tasks) {}

  std::vector<Phone> Peers() override;
  bool IsLinked(const std::string& phoneId) override { return roster_.IsLinked(phoneId); }
  void Approve(const std::string& phoneId, const std::string& kind, Cancel cancel,
               std::function<void(std::optional<bool>)> done) override;
  void Answers(const std::string& phoneId, std::function<void(bool)> done) override;
  // The same, blocking (on the caller's thread).
  std::optional<bool> ApproveNow(const Peer& peer, const std::string& request, const Cancel& cancel);
  bool AnswersNow(const Peer& peer);

 private:
  PhoneRoster& roster_;
  PhoneCalls& calls_;
  PhoneTasks& tasks_;
};

}  // namespace Pylonar::Link
