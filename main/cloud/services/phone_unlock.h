// Unlocking the program's lock screen from a phone of the account: the service forwards an
// unlock request to the account's phones, and this PC polls it until a phone answers. An
// approval counts only when its signature verifies with a key this PC trusts for unlocking
// (the trusted-key map, a setting: phone id -> Base64 SubjectPublicKeyInfo). The signed
// message binds the request's id, a nonce this PC made for the request and the answer's time,
// so an approval of an earlier request cannot be played back by the service.
//
// An approval by a phone that this PC knows as allowed or as asking to be allowed, but does
// not trust for unlocking, is reported in the outcome marks so that the lock screen can say
// which phone tried. Such a phone counts only when its signature verifies with the key learned
// for it over the device link (KnownPhoneKey). A phone of the account that approves without
// being allowed asks, by that answer, to be allowed to unlock this PC: the person decides
// (the unlock-phone store and its approval dialog).
//
// Every member may be called from any thread; AskPhoneUnlock and WaitPhoneUnlock block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Pylonar::Cloud {

class Account;

class PhoneUnlock {
 public:
  static constexpr const char* AskPath = "/unlock";
  static constexpr const char* PollPrefix = "/unlock/";
  static constexpr const char* PollSuffix = "/answer";
  // Request and answer members.
  static constexpr const char* DeviceNameKey = "deviceName";
  static constexpr const char* NonceKey = "nonce";
  static constexpr const char* RequestIdKey = "requestId";
  static constexpr const char* PhonesKey = "phones";
  static constexpr const char* RefusedKey = "refused";
  static constexpr const char* DecisionKey = "approved";
  static constexpr const char* PhoneIdKey = "phoneId";
  static constexpr const char* SignatureKey = "signature";
  static constexpr const char* TimeKey = "time";
  // The signed message: prefix, request id, separator, nonce, separator, time, suffix.
  static constexpr const char* MessagePrefix = "pylonar-unlock/v1|";
  static constexpr const char* MessageSeparator = "|";
  static constexpr const char* MessageSuffix = "|unlock";
  // The setting that holds the trusted-key map.
  static constexpr const char* TrustedKeysSetting = "unlockPhoneKeys";

  static constexpr int64_t PollSpacingMs = 1'000;
  static constexpr int64_t FailurePauseMs = 2'000;
  static constexpr int FailureLimit = 3;
  static constexpr int64_t ExpiryGraceMs = 30'000;
  static constexpr size_t NonceBytes = 16;

  struct Ask {
    std::string requestId;
    int32_t phones = 0;    // phones asked; 0 when the service names none
    bool refused = false;  // the service will not forward the request
  };

  // The key this PC learned for a phone over the device link (none: not known).
  using KnownPhoneKey = std::function<std::optional<std::string>(const std::string& phoneId)>;

  // Without `knownPhoneKey` only the trusted-key map's phones count.
  explicit PhoneUnlock(Account* account, KnownPhoneKey knownPhoneKey = {});

  // Asks the service to forward an unlock request; none when signed out or on any failure.
  std::optional<Ask> AskPhoneUnlock();
  // Polls the request. True: a trusted phone approved it; false: a phone refused, or a phone
  // that is not trusted approved it (see the marks); none: stopped, expired more than 30 s
  // ago, unknown to the service, or three failed polls.
  std::optional<bool> WaitPhoneUnlock(const std::string& requestId, std::function<bool()> stop);

  // True when the trusted-key map holds a key for the phone that verifies the answer to a
  // request this PC asked.
  bool VerifyUnlockAnswer(const std::string& requestId, int64_t time, const std::string& phoneId,
                          const std::string& signature);
  static bool VerifyUnlockSignature(const std::string& publicKey, const std::string& requestId, const std::string& nonce,
                                    int64_t time, const std::string& signature);
  static std::string SignedMessage(const std::string& requestId, const std::string& nonce, int64_t time);

  // --- Outcome marks of the last wait (reset when a wait starts).
  bool AnsweredUntrusted() const { return answeredUntrusted_.load(); }
  bool AllowedPhone() const { return allowedPhone_.load(); }
  bool PendingPhone() const { return pendingPhone_.load(); }
  std::string AnsweringPhone() const;

 private:
  std::optional<std::string> NonceOf(const std::string& requestId) const;
  // A phone of the account that approved this PC's unlock without a key this PC trusts has
  // asked to be allowed to unlock it: its request goes to the unlock-phone store (which takes
  // it at once for the phone pre-approved by a QR sign-in). Phones already allowed and ids
  // that are not among the account's devices ask nothing.
  void AskToUnlock(const std::string& phoneId);
  bool KnownPhoneVerifies(bool allowed, const std::string& requestId, int64_t time, const std::string& phoneId,
                          const std::string& signature);

  Account* account_;
  KnownPhoneKey knownPhoneKey_;
  mutable std::mutex mu_;                     // the nonces and the answering phone
  std::map<std::string, std::string> nonces_;  // request id -> nonce
  std::string answeringPhone_;
  std::atomic<bool> answeredUntrusted_{false}, allowedPhone_{false}, pendingPhone_{false};
};

}  // namespace Pylonar::Cloud
