// The QR sign-in: pairing sessions at the service, the wait for a signed-in phone's decision,
// and the exchange of the custom token the service hands over once the phone approved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class Account;

// One report of the QR sign-in to its window.
struct QrLoginStep {
  static constexpr const char* Show = "show";
  static constexpr const char* Scanned = "scanned";
  static constexpr const char* Denied = "denied";
  static constexpr const char* Done = "done";
  static constexpr const char* Expired = "expired";
  static constexpr const char* Error = "error";

  std::string kind;
  std::string payload;      // show: what the QR code encodes
  std::string displayCode;  // show: the short code to read
  int64_t expiry = 0;       // show: Unix ms
  std::string message;      // error: a translated text
  bool operator==(const QrLoginStep&) const = default;
};

class QrPairSignIn {
 public:
  static constexpr int SessionLimit = 5;
  static constexpr int WaitFailureLimit = 5;
  static constexpr int64_t PairWaitLimitMs = 40'000;
  static constexpr int64_t BackOffCapMs = 30'000;
  // The least time between two waits the service answers at once (a "still waiting" answer
  // must not turn the wait into a burst of calls that the call guard then holds).
  static constexpr int64_t WaitFloorMs = 1'000;
  static constexpr int64_t DefaultPairLifetimeS = 120;
  static constexpr const char* PairPath = "/pair";
  static constexpr const char* PairWaitSuffix = "/wait";
  static constexpr const char* PairSecretHeader = "X-Pylonar-Pair-Secret";
  static constexpr const char* PairKind = "pc-sign-in";
  static constexpr const char* QrPrefix = "pylonar://pair/";
  static constexpr const char* PairFailurePrefix = "Pairing request failed: HTTP ";
  static constexpr const char* PairLimitMarker = "limit";

  // Stores a sign-in result (ID token, its expiry in Unix ms, account id, refresh token, e-mail,
  // the service's device proof).
  using Store =
      std::function<void(const std::string& idToken, int64_t expiresAt, const std::string& accountId,
                         const std::string& refreshToken, const std::string& email, const std::string& deviceProof)>;

  // `stopBrowser` ends a browser sign-in that runs when the QR sign-in starts.
  QrPairSignIn(Account* account, std::function<void()> stopBrowser, Store store);

  // Runs the QR sign-in on the calling thread, reporting each step; ends without a step when
  // `cancelled` says so.
  void Run(const std::function<void(const QrLoginStep&)>& step, std::function<bool()> cancelled);
  nlohmann::json PairPost(const nlohmann::json& body, std::function<bool()> cancelled);
  std::pair<nlohmann::json, int> PairWait(const std::string& code, const std::string& secret, std::function<bool()> cancelled);
  void TakeCustomToken(const std::string& customToken, const std::string& approval, const std::string& phoneId);

 private:
  // Waits `ms` of the process clock; false when cancelled first.
  static bool Pause(int64_t ms, const std::function<bool()>& cancelled);

  Account* account_;
  std::function<void()> stopBrowser_;
  Store store_;
};

}  // namespace Pylonar::Cloud
