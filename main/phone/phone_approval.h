// What the code window's lock uses of the phone link: the linked phones, an approval request
// sent to all of them, and the presence check of a trusted phone. Only the interface is
// declared here; the phone link implements it with its own work.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Link {

class PhoneApproval {
 public:
  struct Phone {
    std::string Id;
    std::string Name;  // shown to the person
  };
  // Set to true to stop a running request; the request then answers none.
  using Cancel = std::shared_ptr<std::atomic<bool>>;

  virtual ~PhoneApproval() = default;
  // The phones of the person that are linked now.
  virtual std::vector<Phone> Peers() = 0;
  virtual bool IsLinked(const std::string& phoneId) = 0;
  // Asks one phone to approve a request of `kind`. `done` runs once, on the UI thread, with
  // yes (approved), no (refused) or none (no answer, failure, cancelled).
  virtual void Approve(const std::string& phoneId, const std::string& kind, Cancel cancel,
                       std::function<void(std::optional<bool>)> done) = 0;
  // Checks that the phone answers; `done` runs once, on the UI thread.
  virtual void Answers(const std::string& phoneId, std::function<void(bool)> done) = 0;
};

}  // namespace Pylonar::Link
