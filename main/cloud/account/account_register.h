// This PC's registration with the service: the body, the kept device secret, the renewal of
// the device id on 410, the machine tag, and the device key material it announces. Every
// member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class AccountApi;
class AccountRecord;
class AnswerCache;

class DeviceRegistration {
 public:
  enum class Put : int32_t { Approved = 0, Pending = 1, Conflict = 2, Removed = 3 };
  static constexpr const char* RejoinSuffix = "?rejoin=1";
  static constexpr int64_t SecretKeepMs = 2'592'000'000;
  static constexpr const char* ApprovedKey = "approved";
  static inline std::string MachineIdFile = "/etc/machine-id";

  DeviceRegistration(AccountRecord& record, AccountApi& api, AnswerCache& cache);

  // Registers this PC. Throws InvalidOperation on 426 (translated update text) and on other
  // unexpected statuses; a 410 renews the device id once.
  Put PutDevice();
  int64_t ApprovalDeadline() const { return approvalDeadline_.load(); }
  // This PC's P-256 pair for `account` (made and stored sealed when missing).
  std::pair<std::string, std::string> DeviceKeys(const std::string& account);
  // The 32-byte comparison secret of `account` (made and stored sealed when missing).
  std::string SasSecret(const std::string& account);
  // Adds the machine tag (from the machine id) when an account id is set and the id is readable.
  void MachineTag(nlohmann::json& body);
  std::string DeviceName() const;
  static std::string RegionCode();

 private:
  AccountRecord& record_;
  AccountApi& api_;
  AnswerCache& cache_;
  std::atomic<bool> reRegistering_{false};
  std::atomic<int64_t> approvalDeadline_{0};
};

}  // namespace Pylonar::Cloud
