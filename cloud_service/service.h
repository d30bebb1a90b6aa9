// The service's state shared by the server and the route handlers: settings, storage, token
// keys, the route table, the hub's connections, waiting requests, rate limits and counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_service/callers.h"
#include "cloud_service/config.h"
#include "cloud_service/device_proof.h"
#include "cloud_service/http.h"
#include "cloud_service/hub.h"
#include "cloud_service/identity.h"
#include "cloud_service/metrics.h"
#include "cloud_service/password_checks.h"
#include "cloud_service/rate_limits.h"
#include "cloud_service/signin_limits.h"
#include "cloud_service/store.h"
#include "cloud_service/store_accounts.h"
#include "cloud_service/store_counts.h"
#include "cloud_service/store_devices.h"
#include "cloud_service/store_invites.h"
#include "cloud_service/store_notes.h"
#include "cloud_service/store_play.h"
#include "cloud_service/store_records.h"
#include "cloud_service/store_rooms.h"
#include "cloud_service/store_signin.h"
#include "cloud_service/store_sync.h"
#include "cloud_service/store_web.h"
#include "cloud_service/waits.h"

namespace Pylonar::CloudService {

class Service;

// Who may call a route: anyone; a signed-in account (a device header, when sent, must still
// be right); a device of the account (approved or not); an approved device; a signed-in
// account that is not a device still waiting for approval (the account's browser, or a device
// whose session or header names it approved), for what spends or changes the account's means.
enum class Auth { Open, Account, Device, Approved, AccountApproved };

struct Route {
  std::string method;
  std::vector<std::string> pattern;  // segments; "{}" takes any one segment
  Auth auth = Auth::Approved;
  std::function<Reply(Service&, Request&)> handler;
  std::string name;                  // for the metrics: the pattern as written
  bool limited = false;              // counted against the rate limit
  // The longest body taken, refused unread past it (0: the service's max_body).
  uint64_t maxBody = 0;
  // An account record the handler reads (Service::Record of the request), read in the caller
  // check's statement when that goes to the database.
  std::string record;
};

class Service {
 public:
  Service(Config config, std::unique_ptr<Store> store);
  ~Service();

  const Config& config() const { return config_; }
  Store& store() { return *store_; }
  // The store's domains: what the routes keep, in statements named for what they do.
  AccountStore& accounts() { return accounts_; }
  SignInStore& signins() { return signins_; }
  RecordStore& records() { return records_; }
  CountStore& counts() { return counts_; }
  DeviceStore& devices() { return devices_; }
  SyncStore& sync() { return sync_; }
  NoteStore& notes() { return notes_; }
  RoomStore& rooms() { return rooms_; }
  InviteStore& invites() { return invites_; }
  WebStore& web() { return web_; }
  PlayStore& play() { return play_; }
  SigningKeys& keys() { return *keys_; }
  Hub& hub() { return hub_; }
  Waits& waits() { return waits_; }
  RateLimits& limits() { return limits_; }
  Metrics& metrics() { return metrics_; }
  Callers& callers() { return callers_; }
  PasswordChecks& passwords() { return passwords_; }

  // Unix ms; tests move it forward.
  int64_t Now() const;
  void AdvanceClock(int64_t ms) { offsetMs_ += ms; }
  // Tests of a lifetime's last second hold the clock where it stands, so that only
  // AdvanceClock moves it and a busy machine's slow requests age nothing.
  void HoldClock();

  // The route for method and path (below the base path) with its {} segments, or none;
  // `pathKnown` tells whether another method has the path.
  const Route* Find(const std::string& method, const std::string& path, std::vector<std::string>& params, bool& pathKnown) const;
  // Checks who calls, runs the handler, counts the answer. A password step the handler asks
  // for is run here, unless `stepsOutside`: the server runs it where password checks run and
  // then Continue.
  Reply Handle(Request& request, bool stepsOutside = false);
  Reply Continue(Request& request, PasswordStep& step);
  // The longest body the route of `method` and `path` (below the base path, as the router reads
  // it) takes; a path no route has takes a small one.
  uint64_t BodyBound(const std::string& method, const std::string& path) const;
  // Fills request.caller from the bearer and device headers for `auth`; an error reply when
  // they do not allow the call.
  // With `record`, the check's statement also reads that account record (Caller::record).
  std::optional<Reply> Authorize(Request& request, Auth auth, const std::string& record = {});
  // False when a browser sent the request from a page of another site.
  bool OwnOrigin(const Request& request) const;

  // Account routes use these (identity.cpp's tokens for an account session).
  nlohmann::json IssueTokens(const std::string& account, const std::string& email, const std::string& sessionId,
                             const std::string& refreshToken);
  // A new refresh session for the account: (session id, refresh token).
  std::pair<std::string, std::string> NewSession(const std::string& account);
  // Ends every session of the account (no device) or those bound to one device. Hub
  // connections opened with an ended session close at once.
  void EndSessions(const std::string& account, const std::string& device);
  // Ends one session and closes its hub connections.
  void EndSession(const std::string& account, const std::string& session);

  // Password checks and hashes, on the password checks' threads (ServiceBusy when their queue
  // is full); in a password step the server runs, where the step runs.
  bool CheckPassword(const std::string& hash, const std::string& password);
  // The same with the hash read once a check may run (a sign-in refused for want of one reads
  // nothing).
  bool CheckPassword(const std::function<std::string()>& hashOf, const std::string& password);
  std::string HashPassword(const std::string& password);
  // The sign-in's counts of wrong passwords (in this instance's memory) and the device proofs
  // that let a client the account knows past the budgets of the others.
  SignInLimits& signInLimits() { return signInLimits_; }
  const DeviceProofs& proofs() const { return *proofs_; }

  // Account records (one JSON object per name).
  nlohmann::json Record(const std::string& account, const std::string& name);
  // The caller's account record, as the caller check read it when it did (Route::record).
  nlohmann::json Record(const Request& request, const std::string& name);
  void PutRecord(const std::string& account, const std::string& name, const nlohmann::json& body);
  void DropRecord(const std::string& account, const std::string& name);
  nlohmann::json DeviceRecord(const std::string& account, const std::string& device, const std::string& name);
  void PutDeviceRecord(const std::string& account, const std::string& device, const std::string& name, const nlohmann::json& body);
  void DropDeviceRecord(const std::string& account, const std::string& device, const std::string& name);

  // With PostgreSQL: joins the other instances on the database (hub messages, wake-ups and
  // rate limits reach them); nothing with SQLite. False with why when it cannot listen.
  bool JoinInstances(std::string* why);
  // This instance's name among those on the database, once it joined them; else empty.
  std::string InstanceId() const;

  // Account management (the command line and the sign-in page).
  std::string AddAccount(const std::string& email, const std::string& password);
  // The same with the password's hash made already.
  std::string AddAccountHashed(const std::string& email, const std::string& hash);
  bool RemoveAccount(const std::string& email);
  // Carries out the deletions whose time has come: the account's data, or the whole account
  // with its devices and sessions, on this database (every instance may run it). The
  // number carried out.
  int CarryOutDeletions();
  // Drops the history older than `history_days`, keeping each document's last state from
  // before then (what a restore of the oldest day kept starts from). The rows dropped.
  int64_t PruneHistory();
  // Drops the rate-limit windows that ended and the daily counts of past days, which callers
  // without an account add to. The rows dropped.
  int64_t DropEndedCounts();
  // A mark that moves whenever an account, a sign-in session or a device may have changed,
  // whoever changed it (this instance, another, the command line).
  uint64_t CallerChangeMark();
  // Closes this instance's hub connections whose account, sign-in session or device is gone
  // (removed by another process, which cannot reach them): the device hears that it was
  // removed (4001) or signed out (4000). The number closed.
  size_t CloseGoneHubPeers();

 private:
  void AddRoutes();
  // Runs `body` for the route, answering what it throws; counts the answer.
  Reply Guarded(const std::string& route, const std::function<Reply()>& body);
  void RemoveAccountId(const std::string& id, int closeCode, const std::string& reason);
  void DeleteData(const std::string& id);
  Config config_;
  std::unique_ptr<Store> store_;
  AccountStore accounts_{*store_};
  SignInStore signins_{*store_};
  RecordStore records_{*store_};
  CountStore counts_{*store_};
  DeviceStore devices_{*store_};
  SyncStore sync_{*store_};
  NoteStore notes_{*store_};
  RoomStore rooms_{*store_};
  InviteStore invites_{*store_};
  WebStore web_{*store_};
  PlayStore play_{*store_};
  // A connection of its own for the hub's check of removed callers, which runs each second:
  // its reads are no request's. Opened at its first check.
  std::unique_ptr<Store> watch_;
  std::unique_ptr<SigningKeys> keys_;
  std::vector<Route> routes_;
  Hub hub_;
  Waits waits_;
  RateLimits limits_;
  Metrics metrics_;
  Callers callers_;
  PasswordChecks passwords_{config_.passwordMemoryMb, config_.passwordCost};
  SignInLimits signInLimits_;
  std::unique_ptr<DeviceProofs> proofs_;
  bool countsCallers_ = false;  // SQLite's triggers count changed callers (JoinInstances)
  std::atomic<int64_t> offsetMs_{0};
  std::atomic<int64_t> heldMs_{0};
  std::unique_ptr<class Fanout> fanout_;  // last: it calls into the members above

  friend void AddIdentityRoutes(Service&, std::vector<Route>&);
};

// Route groups, one file each.
void AddIdentityRoutes(Service& s, std::vector<Route>& routes);
void AddDeviceRoutes(std::vector<Route>& routes);
void AddKeyRoutes(std::vector<Route>& routes);
void AddSyncRoutes(std::vector<Route>& routes);
void AddNoteRoutes(std::vector<Route>& routes);
void AddAccountRoutes(std::vector<Route>& routes);
void AddRelayRoutes(std::vector<Route>& routes);
void AddRoomRoutes(std::vector<Route>& routes);

// TURN credentials for an account, after counting the relayed bytes it reports; a refusal
// ("relay-off", "relay-quota") in place of servers when there is none to give.
struct RelayGrant {
  nlohmann::json iceServers = nlohmann::json::array();
  int64_t ttl = 0;
  std::string refusal;
};
RelayGrant GrantRelay(Service& s, const std::string& account, int64_t reportedBytes);
// The relay answer of a room or a share, always given with 200: {iceServers, lifetime}, or
// {iceServers: [], refusal} when the account (none: empty) has no relay to give.
nlohmann::json RelayAnswer(Service& s, const std::string& account);

// Rooms, invites, shares and browser sessions.
void AddInviteRoutes(std::vector<Route>& routes);
void AddWebRoutes(std::vector<Route>& routes);
// The browser pages and their calls (routes_pages.cpp).
void AddPageRoutes(std::vector<Route>& routes);
void AddPlayRoutes(std::vector<Route>& routes);
void AddShareRoutes(std::vector<Route>& routes);
// What a friend invite's and a support room's polls wait on, signalled once a change of it
// committed (a removed device's invites and rooms end in the transaction that removes it).
std::string InviteWaitKey(const std::string& id);
std::string RoomWaitKey(const std::string& id);
// Wakes the polls of the rooms whose helper's account was removed, once each; how many.
size_t WakeRoomsOfRemovedHelpers(Service& s);
// The text member `key` of a request body; 400 (BadRequest) when longer than `max` bytes.
std::string BoundedText(const nlohmann::json& body, const char* key, size_t max);
// The UTC day's count of `key`, raised by one first when `raise`.
int64_t DailyCount(Service& s, const std::string& key, bool raise);
// 429 {"error":"daily-limit"} with Retry-After.
Reply DailyLimitReply();
// The play saves' part of the hub: the welcome's `play` and `webMinutes`, and the play kinds
// a device sends (true when `type` was one of them).
void PlayWelcome(Service& s, const std::string& account, nlohmann::json& welcome);
bool PlaySaid(Service& s, HubPeer& peer, const std::string& type, const nlohmann::json& message);

// Tells of a note just stored (`size`: its text's length): the requests waiting on it wake,
// and an addressee other than the writer hears `msg` on the hub, with the note as the mailbox
// lists it when that is small.
void TellNoteStored(Service& s, const std::string& account, const std::string& name, const std::string& writer, const std::string& owner,
                    const nlohmann::json& body, size_t size);

// Helpers of the route files.
nlohmann::json DeviceEntry(const StoredDevice& device);
std::string Day(int64_t unixMs);             // yyyy-MM-dd (UTC)
std::string FormatUtc(int64_t unixMs, const char* strftimeFormat);
std::string HttpDate(int64_t unixMs);  // a Date header's value

}  // namespace Pylonar::CloudService
