// What the program's libraries read of the cloud account's service configuration. The account
// fills the slot when it has read its configuration text; until then (and in a build without
// the account) every value reads as empty, which the readers take as "not configured".
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace Pylonar::Cloud {

class CloudConfig {
 public:
  // (first, second): the rest of the first line of the service configuration that starts
  // with the respective fixed key and one separator character; empty when no line matches.
  // The remote feature flags build their request address from them.
  using FlagSourceFn = std::function<std::pair<std::string, std::string>()>;

  static std::pair<std::string, std::string> FlagSource() {
    FlagSourceFn fn;
    {
      std::lock_guard lock(mu_);
      fn = flagSource_;
    }
    return fn ? fn() : std::pair<std::string, std::string>{};
  }
  // Set by the cloud account at start-up; nullptr empties the slot.
  static void SetFlagSource(FlagSourceFn fn) {
    std::lock_guard lock(mu_);
    flagSource_ = std::move(fn);
  }

  // Where an own service of the deployment answers the remote flags, and the CA file its
  // certificate is checked with; an empty address: the flags' address comes from FlagSource.
  struct FlagsAddress {
    std::string url;
    std::string caFile;
  };
  using FlagsAddressFn = std::function<FlagsAddress()>;
  static FlagsAddress OwnFlags() {
    FlagsAddressFn fn;
    {
      std::lock_guard lock(mu_);
      fn = flagsAddress_;
    }
    return fn ? fn() : FlagsAddress{};
  }
  static void SetOwnFlags(FlagsAddressFn fn) {
    std::lock_guard lock(mu_);
    flagsAddress_ = std::move(fn);
  }

 private:
  static inline std::mutex mu_;
  static inline FlagSourceFn flagSource_;
  static inline FlagsAddressFn flagsAddress_;
};

}  // namespace Pylonar::Cloud
