// The cloud account: its configuration, its state, the account record (account.json in the
// data folder, secrets sealed with the vault and tagged with the account they belong to), the
// request layer to the service's API (Hub, HubRaw, HubPoll) and to the identity provider
// (PostForm, Check), the GET answer cache, the server clock and the account loop. The
// account's flows (sign-in, devices, keys, sync, hub) build on these; docs/cloud.md gives the
// loop's pass order.
//
// Every member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/cloud_account.h"
#include "main/cloud/cloud_device.h"

namespace Pylonar::Hosts {
class Vault;
class ForwardStore;
}  // namespace Pylonar::Hosts

namespace Pylonar::Cloud {

// A request the service or the identity provider did not do.
class InvalidOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The service refused the call because this device still waits for approval.
class ApprovalPending : public InvalidOperation {
 public:
  using InvalidOperation::InvalidOperation;
};
// The identity provider answered 403.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// No ID token that is valid for the asked margin (and no way to get one).
class NoToken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The account state record: one kind at a time, with the fields of that kind.
struct AccountState {
  using Kind = CloudAccount::State;
  Kind kind = Kind::SignedOut;
  bool otherText = false;    // NoKey: which of its two texts
  int32_t limit = 0;         // TooManyDevices: the account's device limit
  int64_t lastSync = 0;      // Running: Unix ms
  std::string account;       // WaitingApproval, Failed, KeyPending
  std::string device;        // WaitingApproval
  int64_t deadline = 0;      // WaitingApproval: Unix ms, 0 = none
  bool offline = false;      // WaitingApproval
  nlohmann::json reason;     // Failed (empty from the sign-in)
  std::string message;       // Failed
  bool untranslated = false;  // Failed: the message is shown as it is

  static AccountState Of(Kind kind) {
    AccountState s;
    s.kind = kind;
    return s;
  }
  AccountState WithOffline(bool value) const {
    AccountState s = *this;
    s.offline = value;
    return s;
  }
  static const char* KindName(Kind kind);
};

class Account {
 public:
  // --- Fixed values of the request layer.
  static constexpr int64_t ApiTimeoutMs = 45'000;
  static constexpr int64_t IdentityTimeoutMs = 20'000;
  static constexpr int64_t RelayTimeoutMs = 20'000;
  static constexpr int64_t CacheMaxAgeMs = 20'000;
  static constexpr int64_t OffsetStepMs = 2'000;
  static constexpr const char* BearerScheme = "Bearer ";
  static constexpr const char* DeviceHeader = "X-Pylonar-Device";
  static constexpr const char* ActiveHeader = "X-Pylonar-Active";
  static constexpr const char* FlagHeader = "X-Pylonar-Flag";
  static constexpr const char* FlagValue = "1";
  static constexpr const char* ClaimHeader = "X-Pylonar-Claim";
  static constexpr const char* DevicePathPrefix = "/devices/";
  static constexpr const char* MediaType = "application/json; charset=utf-8";
  static constexpr const char* FormMediaType = "application/x-www-form-urlencoded";
  static constexpr const char* DefaultBody = "{}";
  static constexpr const char* ApprovalPendingKey = "approvalPending";
  static constexpr const char* HubFailurePrefix = "Cloud request failed: ";
  static constexpr const char* CheckFailurePrefix = "Identity request failed: HTTP ";

  // --- Account record entries. Owned entries are {"owner": account id, ...}.
  static constexpr const char* AccountIdEntry = "accountId";
  static constexpr const char* EmailEntry = "email";
  static constexpr const char* DeviceIdEntry = "deviceId";
  static constexpr const char* RefreshTokenEntry = "refreshToken";  // owner, value (sealed)
  static constexpr const char* DeviceEntry = "device";              // owner, secret (sealed)
  static constexpr const char* KeyEntry = "key";                    // owner, value (sealed Base64)
  static constexpr const char* CheckEntry = "check";                // owner, value
  // The service address the session was signed in at: a session never goes to another one.
  static constexpr const char* ServiceEntry = "service";
  static constexpr const char* OwnerMember = "owner";
  static constexpr const char* ValueMember = "value";
  static constexpr const char* SecretMember = "secret";

  // --- Activity and the account loop.
  static constexpr int64_t ActiveInputMs = 299'999;
  static constexpr int64_t TraceWindowMs = 120'000;
  static constexpr int64_t WaitHubUpMs = 21'600'000;
  static constexpr int64_t WaitActiveMs = 180'000;
  static constexpr int64_t WaitActiveIdleMs = 900'000;
  static constexpr int64_t WaitInactiveMs = 1'800'000;
  static constexpr int64_t RevealWindowMs = 600'000;
  static constexpr int RevealLimit = 3;
  static constexpr int64_t RevealPauseMs = 30'000;

  // Milliseconds since the person's last input.
  using InputIdle = std::function<int64_t()>;

  // Unset `inputIdleMs`: the X session's idle time.
  Account(Hosts::Vault* vault, Hosts::ForwardStore* forwards, InputIdle inputIdleMs = {});
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // --- Configuration (the identity pair read once, at construction). An own service's
  // address alone configures the account (Endpoints::OwnService).
  bool IsConfigured() const { return Endpoints::OwnService() || (!config_.first.empty() && !config_.second.empty()); }
  const std::pair<std::string, std::string>& Config() const { return config_; }

  // --- State.
  AccountState CurrentState() const;
  // Replaces the state, logs its kind and raises StateChanged on the calling thread.
  void SetState(AccountState state);
  boost::signals2::signal<void(const AccountState&)> StateChanged;

  // --- The account record.
  std::string AccountId() const;
  std::string AccountName() const;
  std::string DeviceId() const;
  bool IsSignedIn() const;
  // The opened device secret of the signed-in account; none when missing, of another account
  // or unreadable.
  std::optional<std::string> DeviceSecret() const;
  // "<device id>:<device secret>" for the identity header; none without both.
  std::optional<std::string> DeviceHeaderValue() const;
  // The account key (bytes) of the signed-in account; none when missing or of another account.
  std::optional<std::string> LocalKey() const;
  void StoreKey(std::string_view key);
  // The stored key check value when its owner is the signed-in account.
  std::optional<std::string> StoredCheck() const;
  // Writes an owned entry holding `member` sealed with the vault (owner = the account id);
  // nothing without an account id. Does not save.
  void PutSealed(const std::string& entry, const std::string& member, std::string_view plain);
  // Opens an owned sealed member: none when the entry, the owner match or the value is
  // missing or does not open.
  std::optional<std::string> OpenSealed(const std::string& entry, const std::string& member) const;
  // Edits the record under its lock (the sign-in and registration flows write through it).
  void EditRecord(const std::function<void(nlohmann::json&)>& edit);
  nlohmann::json RecordCopy() const;
  // The text member `name` of a JSON object; empty when missing or not a text.
  static std::string TextOf(const nlohmann::json& object, const char* name);
  // The number member `name` as a whole number (a fraction is cut off); `missing` when absent,
  // not a number or outside the 64-bit range.
  static int64_t WholeOf(const nlohmann::json& object, const char* name, int64_t missing = 0);
  // Writes the whole record, indented, to its file (0600, atomically).
  void SaveAccount();

  // --- The ID token.
  // The held ID token when it stays valid for `marginMs` more; else the refresher's (set by
  // the sign-in); throws NoToken without either.
  std::string Token(int64_t marginMs);
  bool SessionMoved() const;
  void SetIdToken(std::string token, int64_t expiresAtUnixMs);
  void SetTokenRefresher(std::function<std::string(int64_t marginMs)> refresher);
  // The JSON claims of an ID token (its middle part, Base64url); an empty object otherwise.
  static nlohmann::json TokenClaims(std::string_view token);
  // The held ID token when it stays valid for `marginMs` more; none otherwise (nothing is sent).
  std::optional<std::string> HeldToken(int64_t marginMs);

  // --- Signing out (account_session.cpp).
  // Stops the loop; forgets the held ID token and the pairing approval value; removes the
  // signed-in account's entries from the record (the key too unless `keepKey`), saves it and
  // sets SignedOut (Unavailable when the cloud is not configured).
  void SignOut(bool keepKey, bool tellOthers);
  // Sends through the identity client (the guard admits it first).
  Network::HttpResponse SendIdentity(Network::HttpRequest request);
  // Sends to the service's API without the bearer or identity headers (pairing).
  Network::HttpResponse SendOpen(Network::HttpRequest request);
  // Sends through the relay client (20 000 ms), as it is given.
  Network::HttpResponse SendRelay(Network::HttpRequest request) { return relayClient_->Send(std::move(request)); }

  // --- Requests to the service's API.
  // The answer's text; none on 404. Throws ApprovalPending (403 with the approval-pending
  // member), InvalidOperation (any other status outside 200-299), and what the client, the
  // guard or Token throw.
  std::optional<std::string> Hub(const std::string& method, const std::string& path,
                                 const nlohmann::json* body = nullptr);
  // (text, status) for every status; `flag` adds the flag header.
  std::pair<std::string, int> HubRaw(const std::string& method, const std::string& path,
                                     const nlohmann::json* body = nullptr, bool flag = false);
  // A GET that `cancel` (polled) ends with Network::HttpError of kind Cancelled. No cache, no
  // server time.
  std::pair<std::string, int> HubPoll(const std::string& path, std::function<bool()> cancel);
  // The pairing approval value sent on this device's registration PUT until it is answered.
  void SetPendingClaim(std::optional<std::string> claim);

  // --- Requests to the identity provider.
  // Form POST through the identity client, checked with Check, parsed as a JSON object.
  nlohmann::json PostForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);
  // The body of a success answer; throws Refused on 403 and InvalidOperation on any other
  // failure status (the provider's error message, else the prefix and the status).
  static std::string Check(const Network::HttpResponse& answer);
  // RFC 3986 escaping of a form value or a path segment (unreserved characters stay).
  static std::string Escape(std::string_view text);

  // --- The GET answer cache.
  struct CachedAnswer {
    bool found = false;
    std::string text;
    int status = 0;
  };
  CachedAnswer CachedGet(const std::string& path);
  // Milliseconds since the signed-in account's entry for `path` was stored; INT64_MAX without one.
  int64_t CachedAge(const std::string& path);
  void DropCachedGets();
  void DropCachedGet(const std::string& path);
  uint64_t CacheGeneration();
  // Stores an answer for the signed-in account when the generation has not moved since
  // `generation` was read; false when it was not stored.
  bool StoreCachedGet(const std::string& path, std::string text, int status, uint64_t generation);

  // --- The server clock.
  // Keeps server minus local time as the offset when it differs from the kept one by more
  // than OffsetStepMs.
  void NoteServerTime(int64_t serverUnixMs);
  int64_t ClockOffset() const { return clockOffset_.load(); }

  // --- Activity.
  void SetActive(bool active);
  void SetShown(bool shown);
  void SetHubConnected(bool connected) { hubConnected_ = connected; }
  bool HubConnected() const { return hubConnected_.load(); }
  // True (noting the tick as the last activity report) when the main window is active and the
  // last input is at most ActiveInputMs old.
  bool MarkActive();
  // The window is active and the last input is at most ActiveInputMs old (nothing noted).
  bool IsActiveNow() const;
  // The tick of the last activity report (0: none yet).
  int64_t LastActivityReport() const { return lastActivityReport_.load(); }
  // The identity header, and the activity header when MarkActive says so.
  void Authorize(Network::HttpRequest& request);

  // --- The account loop.
  // The steps of one pass, run in this order (docs/cloud.md).
  enum class PassStep { Session, Register, Approval, Access, Key, Devices, Documents, Finish };
  enum class StepResult { Continue, EndPass, StopLoop };
  void SetStep(PassStep step, std::function<StepResult()> run);
  // Cancels the running loop and starts a new one.
  void Start();
  // Cancels the running loop and waits for it.
  void Stop();
  // Raised by Start and Stop before they cancel the running loop, so that a step that waits
  // long (the key wait) ends first.
  boost::signals2::signal<void()> LoopStopping;
  // Sets the pass-requested flag and wakes the loop.
  void Nudge(const std::string& reason);
  // Wakes the loop (a pass starts at once).
  void WakeSync();
  // Raised by WakeSync (and so by Nudge) after the loop was woken, on the waking thread; the
  // waits that run inside a pass (the approval poll) listen to it.
  boost::signals2::signal<void()> Woke;
  // The full-pass request of the live hub (a full resync); taking it clears it.
  void RequestFullPass() { fullPassRequested_ = true; }
  bool TakeFullPassRequest() { return fullPassRequested_.exchange(false); }
  // How long the loop waits after a pass.
  int64_t LoopWaitMs();
  // Passes run so far.
  uint64_t Passes() const { return passes_.load(); }
  // Writes to the app log during the first TraceWindowMs after construction only.
  void Trace(const std::string& text);

  // --- Back-off helpers of the comparison flows.
  // min(2^min(n-1, 5) * 3000, 60000) * (0.8 + 0.4 * u), truncated; u uniform in [0, 1).
  static int64_t RetryDelay(int attempt, double u);
  static int64_t RetryDelay(int attempt);
  void NoteReveal();
  // Time until RevealPauseMs after the oldest reveal when RevealLimit or more happened within
  // RevealWindowMs; else 0.
  int64_t RevealWait();

  // --- The device list (account_devices.cpp).
  using Device = CloudDevice;
  static constexpr const char* DeviceListPath = "/devices";
  static constexpr const char* ReleaseSuffix = "/release";
  static constexpr const char* RemoveSeparator = "/by/";
  static constexpr const char* DeviceFailurePrefix = "Device request failed: HTTP ";
  static constexpr const char* HeldNoticeKind = "cloud-held";
  // Reads the list, orders it (this PC first, then the latest seen), keeps it and raises
  // DevicesChanged. 410 gives an empty list and keeps the cached one; 404 is an empty list;
  // other statuses, and an answer that repeats a device id, throw InvalidOperation.
  std::vector<Device> ReadDevices();
  // The devices of a list answer's text, ordered; `self` marks this PC, public keys are kept
  // only with end-to-end protection on. An answer that repeats a device id throws
  // InvalidOperation; one that is no list is an empty list.
  static std::vector<Device> ParseDevices(const std::string& text, const std::string& self, bool e2e);
  void RefreshDevices();
  // Null when done, else a translated text for the person.
  std::optional<std::string> ReleaseDevice(const std::string& id);
  std::optional<std::string> RemoveDevice(const std::string& id);
  std::shared_ptr<const std::vector<Device>> CachedDevices() const;
  boost::signals2::signal<void()> DevicesChanged;
  // This PC's own entry is held at service time.
  bool IsHeld() const;
  std::string HoldText() const;
  // One notice per other device still held, unless this PC is held itself.
  void NoteHeldDevices(const std::vector<Device>& devices);
  // Whether end-to-end protection is on for the account (device public keys are read only then).
  void SetE2e(bool on) { e2eOn_ = on; }
  bool E2eOn() const { return e2eOn_.load(); }

  // --- Registration (account_register.cpp).
  enum class Put : int32_t { Approved = 0, Pending = 1, Conflict = 2, Removed = 3 };
  static constexpr const char* RejoinSuffix = "?rejoin=1";
  static constexpr const char* SecretKeptEntry = "secretKeptAt";
  static constexpr const char* PreviousDeviceIdEntry = "previousDeviceId";
  static constexpr const char* DeviceKeysEntry = "deviceKeys";  // owner, public, private and sas (sealed)
  static constexpr int64_t SecretKeepMs = 2'592'000'000;
  static constexpr const char* RefusedKey = "refused";
  static constexpr const char* ApprovedKey = "approved";
  // The features this PC announces; devices announcing the first two have HasFeatures.
  static constexpr std::array<const char*, 3> Features{"e2e-box", "sas-commit", "link-secret"};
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
  static inline std::string MachineIdFile = "/etc/machine-id";
  std::string DeviceName() const;
  static std::string RegionCode();

  // False for CallHeldException; true for HTTP, socket, cancellation and I/O failures; else
  // the answer for the nested failure.
  static bool IsNetworkError(std::exception_ptr error);

 private:
  struct Run;
  struct CacheEntry {
    std::string text;
    int status = 0;
    int64_t storedAt = 0;
    std::string accountId;
  };
  void LoadRecord();
  std::string AccountIdLocked() const;
  const nlohmann::json* OwnedLocked(const std::string& entry) const;
  Network::HttpRequest BuildRequest(const std::string& method, const std::string& path, const nlohmann::json* body,
                                    bool withContent);
  void RunLoop(const std::shared_ptr<Run>& run);
  bool WaitForWake(const std::shared_ptr<Run>& run, int64_t ms);
  int64_t IdleNow() const;

  Hosts::Vault* vault_;
  Hosts::ForwardStore* forwards_;
  InputIdle inputIdleMs_;
  std::pair<std::string, std::string> config_;
  int64_t builtTick_;

  std::shared_ptr<GuardedClient> apiClient_, identityClient_, relayClient_;

  mutable std::mutex stateMu_;
  AccountState state_;

  mutable std::mutex recordMu_;
  nlohmann::json record_ = nlohmann::json::object();

  std::mutex tokenMu_;
  std::string idToken_;
  int64_t idTokenExpires_ = 0;
  std::function<std::string(int64_t)> refresher_;
  std::optional<std::string> pendingClaim_;

  std::mutex cacheMu_;
  std::map<std::string, CacheEntry> cache_;
  uint64_t cacheGeneration_ = 0;

  std::atomic<int64_t> clockOffset_{0};
  std::atomic<bool> active_{false}, shown_{true}, hubConnected_{false};
  std::atomic<int64_t> lastActivityReport_{0}, lastActiveRelease_{0};
  bool activeReleased_ = false;

  std::mutex revealMu_;
  std::deque<int64_t> reveals_;

  // Devices and registration.
  mutable std::mutex devicesMu_;
  std::shared_ptr<const std::vector<Device>> devices_ = std::make_shared<const std::vector<Device>>();
  std::atomic<bool> e2eOn_{false}, reRegistering_{false};
  std::atomic<int64_t> approvalDeadline_{0};

  // The loop.
  std::mutex loopMu_;
  std::condition_variable wakeCv_;
  bool woken_ = false;
  std::atomic<int> passRequested_{0};
  std::atomic<bool> fullPassRequested_{false};
  std::atomic<uint64_t> passes_{0};
  std::shared_ptr<Run> run_;
  std::vector<std::thread> retired_;
  std::array<std::function<StepResult()>, 8> steps_;
};

}  // namespace Pylonar::Cloud
