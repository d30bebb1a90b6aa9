// The service's state shared by the server and the route handlers: settings, storage, token
// keys, the route table, the hub's connections, waiting requests, rate limits and counters.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_service/config.h"
#include "cloud_service/device_proof.h"
#include "cloud_service/http.h"
#include "cloud_service/identity.h"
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

// One hub connection as the hub sees it; the server implements it.
class HubPeer {
 public:
  virtual ~HubPeer() = default;
  virtual void Send(std::string text) = 0;
  virtual void Close(int code, const std::string& reason) = 0;
  // The first message of the connection: what Send queued before it goes out after it.
  virtual void Welcome(std::string text) { Send(std::move(text)); }
  // The sign-in session the connection was opened with: it ends with that session.
  std::string account, device, session;
  // The device secret's hash it was opened with: it ends when the secret is replaced.
  std::string secretHash;
  // Where its join stands among every instance's joins (Hub::NumberJoins), under the hub's
  // lock; 0 where joins go unnumbered.
  int64_t joined = 0;
};

class Hub {
 public:
  void Join(const std::shared_ptr<HubPeer>& peer);
  // `peer` joins in place of its device's other connections, here and on the other instances:
  // a device holds one connection. With numbered joins, of a device's connections the one that
  // joined last stays, whichever instance hears of which join first.
  void JoinReplacing(const std::shared_ptr<HubPeer>& peer);
  void Leave(const std::shared_ptr<HubPeer>& peer);
  // To every connection of the account but those of `exceptDevice`.
  void ToAccount(const std::string& account, const nlohmann::json& message, const std::string& exceptDevice = {});
  // With `wake`, the other instances also wake the requests waiting on that key, told in the
  // message's one notification (the caller wakes those here, Waits::SignalHere).
  void ToDevice(const std::string& account, const std::string& device, const nlohmann::json& message, const std::string& wake = {});
  // The same to this instance's connections alone, the others having heard of it already.
  void ToDeviceHere(const std::string& account, const std::string& device, const std::string& text) { SendHere(account, device, {}, text); }
  void CloseAccount(const std::string& account, int code, const std::string& reason);
  void CloseDevice(const std::string& account, const std::string& device, int code, const std::string& reason);
  // Closes the connections opened with one sign-in session, on every instance.
  void CloseSession(const std::string& account, const std::string& session, int code, const std::string& reason);
  // The account's open connections here; of one device when `device` is set.
  size_t Count(const std::string& account, const std::string& device = {});
  bool Online(const std::string& account, const std::string& device);
  size_t Connections();
  // With other instances on one database: `relay` takes what this hub sends or closes, for
  // them; Deliver does here what one of them relayed.
  void SetRelay(std::function<void(const nlohmann::json&)> relay) { relay_ = std::move(relay); }
  void Deliver(const nlohmann::json& event);
  // With other instances: `next` numbers each join in the order of every instance's (it may
  // throw, and that join goes unnumbered).
  void NumberJoins(std::function<int64_t()> next) { numbers_ = std::move(next); }
  // Closes every connection of this instance (not the others'), as when messages of the
  // other instances may have been missed: the devices connect again and read everything.
  void CloseAllHere(int code, const std::string& reason);
  // Every open connection of this instance.
  std::vector<std::shared_ptr<HubPeer>> AllHere();

 private:
  std::vector<std::shared_ptr<HubPeer>> Peers(const std::string& account, const std::string& device, const std::string& session = {});
  void SendHere(const std::string& account, const std::string& device, const std::string& exceptDevice, const std::string& text);
  void CloseHere(const std::string& account, const std::string& device, const std::string& session, int code, const std::string& reason);
  // Closes the connections here of `device` that joined before `number`, and keeps `number`
  // for a join of it still being numbered.
  void CloseJoinedBefore(const std::string& account, const std::string& device, int64_t number, const std::shared_ptr<HubPeer>& except,
                         int code, const std::string& reason);
  std::function<void(const nlohmann::json&)> relay_;
  std::function<int64_t()> numbers_;
  std::mutex mu_;
  std::multimap<std::string, std::weak_ptr<HubPeer>> byAccount_;
  // The latest join number heard of, by account and device, for the devices connected here.
  std::map<std::pair<std::string, std::string>, int64_t> latestJoin_;
};

// Requests held until something changes: a handler names a key; Signal wakes whoever waits
// on it. The generation lets the server see a signal that came while the handler ran.
class Waits {
 public:
  uint64_t Generation(const std::string& key);
  void Signal(const std::string& key);
  // Signals `key` on this instance alone: the other instances hear of it in a hub message that
  // names it (Hub::ToDevice's `wake`).
  void SignalHere(const std::string& key);
  // Calls `wake` once, at the next signal of `key` after `generation` (at once when it came
  // already). The returned id drops the call (Forget) when the wait ends otherwise.
  uint64_t OnSignal(const std::string& key, uint64_t generation, std::function<void()> wake);
  void Forget(const std::string& key, uint64_t id);
  // How many requests wait on `key` now.
  size_t Held(const std::string& key);
  // With other instances on one database: `relay` takes every signal for them; Deliver is
  // a signal one of them relayed; WakeAll wakes every wait, as after signals that were lost.
  void SetRelay(std::function<void(const nlohmann::json&)> relay) { relay_ = std::move(relay); }
  void Deliver(const std::string& key);
  void WakeAll();
  // The store whose transactions a signal given inside one waits for (set before serving).
  void UseStore(Store* store) { store_ = store; }

 private:
  void SignalNow(const std::string& key);
  Store* store_ = nullptr;
  std::function<void(const nlohmann::json&)> relay_;
  std::mutex mu_;
  // Generations by a hash of the key, in a table of fixed size: keys that callers without an
  // account name (a join code, a room) must not grow it. Two keys that share a slot only wake
  // each other's waits once more, and those read again and wait on.
  static constexpr size_t Slots = 4096;
  std::vector<uint64_t> generations_ = std::vector<uint64_t>(Slots, 0);
  std::map<std::string, std::map<uint64_t, std::function<void()>>> waiting_;
  uint64_t next_ = 1;
};

// The callers' checks that passed, each kept a few seconds while nothing it read can have
// changed unheard. With PostgreSQL its triggers tell every instance of a change to an account,
// its sessions or its devices, whoever made it; with SQLite triggers count every such change
// in the database, whatever connection makes it, and each request reads the count. This
// instance's own changes count as they commit (Store::CallerChanges). While the instance
// does not listen nothing is kept.
class Callers {
 public:
  static constexpr size_t MaxKept = 8192;
  static constexpr int64_t KeptMs = 5000;
  // What a row read after it is stamped with.
  struct Mark {
    uint64_t changes = 0, account = 0, listening = 0, counted = 0;
    bool on = false;
  };
  // `counted`: the database's count of changes, where it keeps one.
  Mark Now(const std::string& account, uint64_t storeChanges, uint64_t counted = 0);
  // The caller kept under `key` while `mark` still holds for it.
  std::optional<CallerRecord> Find(const std::string& key, const Mark& mark, int64_t nowMs);
  void Keep(const std::string& key, const Mark& mark, const CallerRecord& caller, int64_t nowMs);
  // A kept caller's device was seen at `atMs`.
  void Seen(const std::string& key, int64_t atMs);
  // The database told of a change to the account's callers.
  void Changed(const std::string& account);
  // Whether every change is heard: off while the instance's listener is lost.
  void Listening(bool on);
  // How many changes were told so far, of any account (a listener lost and found counts).
  uint64_t Told();

 private:
  static size_t Slot(const std::string& account) { return std::hash<std::string>{}(account) % Slots; }
  struct Kept {
    CallerRecord caller;
    Mark mark;
    int64_t at;
  };
  std::mutex mu_;
  bool on_ = false;
  uint64_t listening_ = 0, told_ = 0;
  static constexpr size_t Slots = 4096;
  std::vector<uint64_t> accounts_ = std::vector<uint64_t>(Slots, 0);
  std::map<std::string, Kept, std::less<>> kept_;
};

// A fixed window per key: at most `limit` calls per minute. A long key is kept as its hash,
// and the table holds at most MaxWindows windows, so that callers without an account cannot
// make it grow. A window that limits its key now is never given up for a new one: a new key
// takes the place of a window that ended, else of the oldest window still under its limit;
// when every window limits its key, new keys share one of OverflowWindows windows (by a hash
// of the key), which a flood of new keys soon fills, but which holds no one's own window.
class RateLimits {
 public:
  static constexpr size_t MaxKey = 128, MaxWindows = CountStore::MaxWindows, OverflowWindows = CountStore::OverflowWindows;
  // 0 when the call may go on, else the seconds until it may.
  int64_t Take(const std::string& key, int limit, int64_t nowMs);
  size_t Windows();
  // Keeps the windows in the database, so that every instance on it counts the same calls.
  void Share(Store* store) { shared_.emplace(*store); }

 private:
  struct Window {
    int64_t start = 0;
    int count = 0, limit = 0;
    bool Limits() const { return count >= limit; }
  };
  using Order = std::set<std::pair<int64_t, std::string>>;  // (start, key)
  Order& OrderOf(const Window& w) { return w.Limits() ? limiting_ : open_; }
  void Drop(std::string key);
  std::optional<CountStore> shared_;
  std::mutex mu_;
  std::map<std::string, Window> windows_;
  Order open_, limiting_;  // the windows under their limit, and those at it
};

// The password checks and hashes running at once, at most `slots`: each takes the password
// cost's memory. One more waits up to `waitMs` for a slot, then gives up.
class PasswordGate {
 public:
  void SetSlots(int64_t most) { slots_ = most; }
  int64_t Slots() const { return slots_; }
  // False when no slot came free in time.
  bool Take(int64_t waitMs);
  void Give();
  int64_t Running();
  // Checks and hashes begun so far.
  int64_t Begun() const { return begun_.load(); }
  // For tests: called on the checking thread as each check or hash begins, in its slot.
  void OnBegin(std::function<void()> hook);
  void Began();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int64_t slots_ = 1, running_ = 0;
  std::atomic<int64_t> begun_{0};
  std::function<void()> onBegin_;
};

// Thrown where a request cannot be served now (the password checks all taken): answered 503
// with Retry-After.
struct ServiceBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Metrics {
 public:
  void Count(const std::string& route, int status);
  std::string Text(Service& service);

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, int>, int64_t> requests_;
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
  PasswordGate& passwords() { return passwords_; }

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

  // Password checks and hashes through the gate (ServiceBusy when none may run now).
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
  // Inside a transaction: holds the record (made empty when there is none) until the commit,
  // so that a count read from it and written back is not raced by another request on any
  // instance.
  void HoldRecord(const std::string& account, const std::string& name);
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
  PasswordGate passwords_;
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
// A removed device's friend invites and the support rooms it helps in end with it, at once
// (their codes and tokens are refused from then on). Run inside the removal's transaction;
// the wait keys returned are signalled once it committed.
std::vector<std::string> EndInvitesOf(Service& s, const std::string& account, const std::string& device);
std::vector<std::string> EndRoomsOf(Service& s, const std::string& account, const std::string& device);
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

}  // namespace Pylonar::CloudService
