// The key holder's side of the six-digit comparison (SasRun) and the records of the
// comparisons it finished, which a key box for that device needs. Every member may be called
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace Pylonar::Cloud {

class Account;
class KeyStop;

class KeyCompareHolder {
 public:
  enum class SasStep : int32_t { Waiting = 0, Started = 1, CodeReady = 2, Mismatch = 3, NoKey = 5, Failed = 6 };
  struct SasView {
    SasStep Step = SasStep::Waiting;
    std::string Code;
    std::string Message;
    bool Flag = false;
    bool operator==(const SasView&) const = default;
  };
  // The start signal of a comparison: the caller sets Started, then calls Fire.
  class SasGo {
   public:
    std::atomic<bool> Started{false};
    void Fire();
    uint64_t Fired() const { return fired_.load(); }

   private:
    std::atomic<uint64_t> fired_{0};
  };
  struct SasDoneRec {
    std::string PublicKey;
    std::string Code;
    std::string Nonce;
  };

  // `heldKey` gives the account key this PC holds (none without one).
  KeyCompareHolder(Account& account, std::function<std::optional<std::string>()> heldKey);

  void SasRun(const std::string& deviceId, const std::function<void(const SasView&)>& report, SasGo& go,
              const std::shared_ptr<KeyStop>& stop);
  std::shared_ptr<const SasDoneRec> DoneRec(const std::string& deviceId) const;
  void ForgetSas(const std::string& deviceId);
  // A live-hub comparison message about a device: ends a holder's wait for the start.
  void OnSasMessage(const std::string& deviceId);

 private:
  struct Run;
  // Takes back the nonce a run sent, however the run ends.
  void EndRun(const std::string& deviceId, const std::string& path);

  Account& account_;
  std::function<std::optional<std::string>()> heldKey_;
  mutable std::mutex mu_;
  std::set<std::string> sentNonce_;
  std::map<std::string, std::deque<int64_t>> nonceTimes_;
  std::map<std::string, std::shared_ptr<const SasDoneRec>> done_;
  std::map<std::string, uint64_t> sasMessages_;
};

}  // namespace Pylonar::Cloud
