// Deletions the sync holds back: a pass that would delete at least MassDeleteMin documents of
// one collection and more than half of what this PC has synced of it sends none of them until
// the person confirms (Confirm, which lets the next such pass through once); neither does a
// pass while the one-time-code store failed to load (a store that did not load looks just like
// one emptied). Each held count is told once, until it changes.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class Account;

class HeldDeletions {
 public:
  static constexpr int MassDeleteMin = 5;

  explicit HeldDeletions(Account& account) : account_(account) {}

  // Takes the deletions (uploads marked DocSync::LocalDeletion) out of `uploads` when they
  // are held; `synced` documents of the collection are recorded on this PC.
  void Hold(const std::string& collection, std::vector<nlohmann::json>& uploads, size_t synced, bool storeFailed);
  // The person confirmed the held deletions: the next pass sends them.
  void Confirm();

  // Deletions held back: the collection and how many.
  boost::signals2::signal<void(const std::string&, int)> Held;

 private:
  Account& account_;
  std::atomic<bool> confirmed_{false};
  std::mutex mu_;
  std::map<std::string, int> reported_;
};

}  // namespace Pylonar::Cloud
