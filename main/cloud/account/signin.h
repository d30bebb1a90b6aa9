// Signing the account in: by the system browser (here), by a QR code that a signed-in phone
// approves (QrPairSignIn, signin_qr.h), and the ID token's refresh with the stored refresh
// token (TokenRefresh, signin_refresh.h); AccountSignIn holds the three for the account.
//
// The browser sign-in at a service of the person's own is the native apps' loopback flow with
// a proof key: the program keeps a code verifier and asks the service over TLS for a sign-in
// of its S256 challenge, its state, its listener's port and the PC's name; the service's page
// serves only a sign-in asked for so, names the PC, and hands the loopback listener a one-time
// code, never a token; the program redeems the code with its verifier over TLS at the service
// it follows, taking only the tokens of that exchange. With the identity provider the listener
// serves the program's page, which posts the provider's tokens back, and they count once the
// provider has proved them (a refresh over TLS). The browser opens a random address of the
// listener, which redirects it to the page, so that nothing of the sign-in but that address
// stands on a command line. The listener (SignInListener, signin_listener.h) serves only this
// user's connections on one thread and takes the posts of the page it expects; it hands each
// to the sign-in's redeeming thread, which asks the service or the provider and answers the
// post, one post after the other. A post it does not take leaves the sign-in waiting for the
// person's.
//
// One AccountSignIn serves one Account and makes itself the account's token refresher.
// Every member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/signin_listener.h"
#include "main/cloud/account/signin_qr.h"
#include "main/cloud/account/signin_refresh.h"
#include "main/network/http_client.h"
#include "platform/cancel.h"

namespace Pylonar::Cloud {

class Account;

class AccountSignIn {
 public:
  static constexpr int64_t BrowserWaitMs = 300'000;
  static constexpr int64_t BrowserTokenLifetimeMs = 3'000'000;
  static constexpr const char* PageResource = "signin.html";
  // The own service's code exchange and its request of a sign-in, below its address.
  static constexpr const char* CodePath = "/identity/code";
  static constexpr const char* AskPath = "/identity/signin-request";
  // The own service's health route, at the top of its address.
  static constexpr const char* HealthPath = "/healthz";
  static constexpr const char* SecondEmailClaim = "firebase_email";
  // The page's word that the service takes no password from devices the account does not know
  // for now (`{"heldBack": "unknown-clients"}`), and the Failed state's reason member then.
  static constexpr const char* HeldBackReason = "heldBack";
  static constexpr const char* HeldBackUnknownClients = "unknown-clients";
  // The account record's entry of the service's device proof: {service, value (sealed)}. It
  // outlives a sign-out, so that this PC's next sign-in is known to the account.
  static constexpr const char* DeviceProofEntry = "deviceProof";

  // Opens the page address in the person's browser; throws when no browser starts.
  using Browser = std::function<void(const std::string& url)>;

  // Unset `browser`: the desktop's browser; unset `peerOwner`: the kernel names the user of a
  // connection to the listener.
  explicit AccountSignIn(Account* account, Browser browser = {}, SignInListener::PeerOwner peerOwner = {});
  ~AccountSignIn();
  AccountSignIn(const AccountSignIn&) = delete;
  AccountSignIn& operator=(const AccountSignIn&) = delete;

  // Starts a browser sign-in in the background (nothing when the cloud is not configured); a
  // running one is cancelled and ends silently. Success shows as the account's later states,
  // failure as Failed.
  void SignIn();
  // Cancels the running background sign-in (it ends without a state).
  void Cancel();
  // Waits until every background sign-in has ended.
  void WaitIdle();
  // Reaches an own service before its page opens; throws InvalidOperation with the words of
  // a failure to reach it (ServiceProblem).
  void CheckService();
  // Whether the service's certificate is one the authorities of `caFile` vouch for (empty:
  // the system's, which the browser trusts as well): where they do, the browser opens the
  // service's page without a warning.
  static bool ServiceTrustedBy(const std::string& caFile);
  // Serves the page and waits for its result (uid, email, idToken, refreshToken). Throws
  // OperationCancelled when `cancelled` says so, InvalidOperation for a page error or the
  // time-out (translated texts), and what the listener or the browser opener throw.
  nlohmann::json BrowserSignIn(std::function<bool()> cancelled);

  // The ID token for `marginMs` more, refreshed when needed (TokenRefresh).
  std::string Token(int64_t marginMs) { return refresh_.Token(marginMs); }
  // Raised (on the refreshing thread) after a refresh found the session revoked.
  boost::signals2::signal<void()> SessionEnded;

  // Runs the QR sign-in on the calling thread, reporting each step; ends without a step when
  // `cancelled` says so. A running browser sign-in is cancelled first.
  void QrSignIn(const std::function<void(const QrLoginStep&)>& step, std::function<bool()> cancelled) {
    qr_.Run(step, std::move(cancelled));
  }

  // Stores a sign-in result: the held ID token until `expiresAt`, the account id, the sealed
  // refresh token and the e-mail address, then saves the record.
  void StoreResult(const std::string& idToken, int64_t expiresAt, const std::string& accountId,
                   const std::string& refreshToken, const std::string& email);
  // The page with its placeholders filled.
  std::string Page(const std::string& state) const;
  // A new code verifier (43 characters of base64url) and its S256 challenge.
  static std::pair<std::string, std::string> NewVerifier();
  static std::string ChallengeOf(const std::string& verifier);
  // Redeems a code of the own service's page with the verifier, for the sign-in of `state`
  // and the listener's `port`: the exchange's answer (uid, email, idToken, refreshToken).
  // Throws CodeRefused when the service refuses the code, InvalidOperation in words when the
  // service cannot be reached or answers otherwise.
  struct CodeRefused;
  nlohmann::json RedeemCode(const std::string& code, const std::string& verifier, const std::string& state, int port,
                            std::function<bool()> cancelled);
  // The account id (user_id, else sub) and the e-mail address (email, else SecondEmailClaim)
  // an ID token's claims name.
  static std::pair<std::string, std::string> AccountOfToken(const std::string& idToken);
  // The device proof the service at the current address gave this PC (empty: none), and
  // keeping a new one (nothing for an empty one).
  std::string KeptProof() const;
  void KeepProof(const std::string& proof);
  struct HeldBack;

 private:
  struct Context;
  void RunSignIn(const std::shared_ptr<Sys::CancelSource>& source);
  // The redeeming thread of a sign-in: the posts the listener took, one after the other, until
  // the listener ended and none is left, or the sign-in was cancelled.
  static void Redeem(const std::shared_ptr<Context>& context);
  static void TakeResult(Context& context, TakenPost& post);
  // Posts `body` to the own service's `path` (identity client); a failure to reach it throws
  // InvalidOperation in ServiceProblem's words.
  Network::HttpResponse PostToService(const char* path, const nlohmann::json& body, std::function<bool()> cancelled);
  // Asks the own service for the browser sign-in before the browser opens; throws
  // InvalidOperation in words when it cannot be reached or does not take the request.
  void AskService(const std::string& challenge, const std::string& state, int port, std::function<bool()> cancelled);
  // The provider's proof of a refresh token the page posted (in `post`): the answer as
  // RedeemCode's, of the provider's refresh; throws CodeRefused when the provider refuses it.
  nlohmann::json ProveTokens(const std::string& refreshToken, const nlohmann::json& post);

  Account* account_;
  Browser browser_;
  SignInListener::PeerOwner peerOwner_;
  TokenRefresh refresh_;
  QrPairSignIn qr_;
  std::mutex mu_;
  std::shared_ptr<Sys::CancelSource> current_;
  std::vector<std::thread> workers_;
};

}  // namespace Pylonar::Cloud
