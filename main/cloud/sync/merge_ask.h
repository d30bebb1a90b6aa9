// The merge question before a PC's first upload to an account: a PC that has never synced with
// the account (no host of it recorded, no code) and holds hosts, codes or AI keys of its own
// asks its person whether to merge them into the account or keep them on this PC only. The
// question is kept in the account record until it is answered, so that it comes again after a
// restart, and it is told once per asking.
//
// Every member may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/cloud_account.h"

namespace Pylonar::Hosts {
class Vault;
}
namespace Pylonar::Codes {
class OtpStore;
}

namespace Pylonar::Cloud {

class Account;
class SyncAiKeys;

class MergeAsk {
 public:
  using Json = nlohmann::json;
  using MergeQuestion = CloudAccount::MergeQuestion;

  // The account record's entries: the account whose question waits, and the one answered.
  static constexpr const char* PendingEntry = "mergePending";
  static constexpr const char* AnsweredEntry = "mergeAnswered";

  // What the stores of this PC hold that the account does not have.
  struct Counts {
    int hosts = 0, entries = 0;
    bool ai = false;
  };
  // The stores the sync was given so far (either may be null).
  struct Stores {
    std::function<Codes::OtpStore*()> codes;
    std::function<SyncAiKeys*()> aiKeys;
  };

  MergeAsk(Account& account, Hosts::Vault& vault, Stores stores)
      : account_(account), vault_(vault), stores_(std::move(stores)) {}

  // Asks the question when it stands for `accountId` with the documents `versions` records
  // (raising Asked once per asking); true while it waits, and the pass then stops.
  bool Ask(const std::string& accountId, const Json& versions);
  std::optional<MergeQuestion> Check(const std::string& accountId, const Json& versions);
  Counts Count(const std::string& accountId, const Json& versions);
  // The person's answer: merge, or keep what is this PC's own on it only; the loop runs again.
  void Answer(bool merge);
  std::optional<MergeQuestion> Pending();
  void DropPending();

  boost::signals2::signal<void(const MergeQuestion&)> Asked;

 private:
  Account& account_;
  Hosts::Vault& vault_;
  Stores stores_;
  std::mutex mu_;
  std::optional<MergeQuestion> pending_;
};

}  // namespace Pylonar::Cloud
