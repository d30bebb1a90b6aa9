#include "cloud_service/service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <limits>
#include <sstream>

#include "cloud_service/fanout.h"
#include "cloud_service/log.h"
#include "cloud_service/store_feed.h"
#include "main/base/json_fields.h"
#include "platform/text.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

// ---- hub -----------------------------------------------------------------------------------

void Hub::Join(const std::shared_ptr<HubPeer>& peer) {
  std::lock_guard lock(mu_);
  byAccount_.emplace(peer->account, peer);
}

namespace {
// The number of a join being numbered: no word of another join closes it until it has its own.
constexpr int64_t Numbering = std::numeric_limits<int64_t>::max();
}  // namespace

void Hub::JoinReplacing(const std::shared_ptr<HubPeer>& peer) {
  const std::string account = peer->account, device = peer->device;
  if (!numbers_ || device.empty()) {
    CloseDevice(account, device, 1000, "replaced");
    Join(peer);
    return;
  }
  // Joined before it is numbered: word of a later join that comes meanwhile is kept for it.
  {
    std::lock_guard lock(mu_);
    peer->joined = Numbering;
    byAccount_.emplace(account, peer);
  }
  int64_t number = 0;
  try {
    number = numbers_();
  } catch (const std::exception& e) {
    Log::Warn(std::string("hub: a join went unnumbered: ") + e.what());
  }
  if (number <= 0) {
    {
      std::lock_guard lock(mu_);
      peer->joined = 0;
    }
    for (auto& p : Peers(account, device))
      if (p != peer) p->Close(1000, "replaced");
    if (relay_) relay_({{"k", "close"}, {"a", account}, {"d", device}, {"c", 1000}, {"r", "replaced"}});
    return;
  }
  CloseJoinedBefore(account, device, number, peer, 1000, "replaced");
  if (relay_) relay_({{"k", "close"}, {"a", account}, {"d", device}, {"c", 1000}, {"r", "replaced"}, {"j", number}});
}

void Hub::CloseJoinedBefore(const std::string& account, const std::string& device, int64_t number, const std::shared_ptr<HubPeer>& except,
                            int code, const std::string& reason) {
  std::vector<std::shared_ptr<HubPeer>> before;
  bool outdated = false;
  {
    std::lock_guard lock(mu_);
    bool here = false;
    auto [a, b] = byAccount_.equal_range(account);
    for (auto it = a; it != b; ++it) {
      auto p = it->second.lock();
      if (!p || p->device != device) continue;
      here = true;
      if (p != except && p->joined < number) before.push_back(std::move(p));
    }
    if (here) {
      int64_t& latest = latestJoin_[{account, device}];
      // A join numbered before one already heard of is the one replaced.
      if (except) {
        outdated = latest > number;
        except->joined = number;
      }
      latest = std::max(latest, number);
    }
  }
  for (auto& p : before) p->Close(code, reason);
  if (outdated) except->Close(code, reason);
}

void Hub::Leave(const std::shared_ptr<HubPeer>& peer) {
  std::lock_guard lock(mu_);
  bool deviceHere = false;
  auto [a, b] = byAccount_.equal_range(peer->account);
  for (auto it = a; it != b;) {
    auto p = it->second.lock();
    if (!p || p == peer) {
      it = byAccount_.erase(it);
    } else {
      deviceHere = deviceHere || p->device == peer->device;
      ++it;
    }
  }
  if (!deviceHere) latestJoin_.erase({peer->account, peer->device});
}

std::vector<std::shared_ptr<HubPeer>> Hub::Peers(const std::string& account, const std::string& device, const std::string& session) {
  std::vector<std::shared_ptr<HubPeer>> out;
  std::lock_guard lock(mu_);
  auto [a, b] = byAccount_.equal_range(account);
  for (auto it = a; it != b; ++it)
    if (auto p = it->second.lock(); p && (device.empty() || p->device == device) && (session.empty() || p->session == session))
      out.push_back(std::move(p));
  return out;
}

void Hub::SendHere(const std::string& account, const std::string& device, const std::string& exceptDevice, const std::string& text) {
  for (auto& p : Peers(account, device))
    if (exceptDevice.empty() || p->device != exceptDevice) p->Send(text);
}

void Hub::CloseHere(const std::string& account, const std::string& device, const std::string& session, int code, const std::string& reason) {
  for (auto& p : Peers(account, device, session)) p->Close(code, reason);
}

void Hub::ToAccount(const std::string& account, const nlohmann::json& message, const std::string& exceptDevice) {
  const std::string text = message.dump();
  SendHere(account, {}, exceptDevice, text);
  if (relay_) relay_({{"k", "to"}, {"a", account}, {"x", exceptDevice}, {"t", text}});
}

void Hub::ToDevice(const std::string& account, const std::string& device, const nlohmann::json& message, const std::string& wake) {
  if (device.empty()) return;
  const std::string text = message.dump();
  SendHere(account, device, {}, text);
  if (!relay_) return;
  nlohmann::json event = {{"k", "to"}, {"a", account}, {"d", device}, {"t", text}};
  if (!wake.empty()) event["w"] = wake;
  relay_(event);
}

void Hub::CloseAccount(const std::string& account, int code, const std::string& reason) {
  CloseHere(account, {}, {}, code, reason);
  if (relay_) relay_({{"k", "close"}, {"a", account}, {"c", code}, {"r", reason}});
}

void Hub::CloseDevice(const std::string& account, const std::string& device, int code, const std::string& reason) {
  if (device.empty()) return;
  CloseHere(account, device, {}, code, reason);
  if (relay_) relay_({{"k", "close"}, {"a", account}, {"d", device}, {"c", code}, {"r", reason}});
}

void Hub::CloseSession(const std::string& account, const std::string& session, int code, const std::string& reason) {
  if (session.empty()) return;
  CloseHere(account, {}, session, code, reason);
  if (relay_) relay_({{"k", "close"}, {"a", account}, {"s", session}, {"c", code}, {"r", reason}});
}

size_t Hub::Count(const std::string& account, const std::string& device) { return Peers(account, device).size(); }

void Hub::CloseAllHere(int code, const std::string& reason) {
  std::vector<std::shared_ptr<HubPeer>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [account, weak] : byAccount_)
      if (auto p = weak.lock()) all.push_back(std::move(p));
  }
  for (auto& p : all) p->Close(code, reason);
}

std::vector<std::shared_ptr<HubPeer>> Hub::AllHere() {
  std::vector<std::shared_ptr<HubPeer>> all;
  std::lock_guard lock(mu_);
  for (auto& [account, weak] : byAccount_)
    if (auto p = weak.lock()) all.push_back(std::move(p));
  return all;
}

void Hub::Deliver(const nlohmann::json& event) {
  const std::string kind = JF::Text(event, "k"), account = JF::Text(event, "a"), device = JF::Text(event, "d");
  if (account.empty()) return;
  if (kind == "to") SendHere(account, device, JF::Text(event, "x"), JF::Text(event, "t"));
  if (kind != "close") return;
  // Word of a numbered join closes only the device's connections that joined before it.
  if (const int64_t joined = JF::Int(event, "j", 0); joined > 0 && !device.empty()) {
    CloseJoinedBefore(account, device, joined, nullptr, JF::Int(event, "c", 4000), JF::Text(event, "r"));
    return;
  }
  CloseHere(account, device, JF::Text(event, "s"), JF::Int(event, "c", 4000), JF::Text(event, "r"));
}

bool Hub::Online(const std::string& account, const std::string& device) { return !device.empty() && !Peers(account, device).empty(); }

size_t Hub::Connections() {
  std::lock_guard lock(mu_);
  return byAccount_.size();
}

// ---- callers ---------------------------------------------------------------------------------

Callers::Mark Callers::Now(const std::string& account, uint64_t storeChanges, uint64_t counted) {
  std::lock_guard lock(mu_);
  return {storeChanges, accounts_[Slot(account)], listening_, counted, on_};
}

std::optional<CallerRecord> Callers::Find(const std::string& key, const Mark& mark, int64_t nowMs) {
  if (!mark.on) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = kept_.find(key);
  if (it == kept_.end()) return std::nullopt;
  const Kept& k = it->second;
  if (k.mark.changes != mark.changes || k.mark.account != mark.account || k.mark.listening != mark.listening ||
      k.mark.counted != mark.counted || nowMs - k.at >= KeptMs ||
      nowMs < k.at) {
    kept_.erase(it);
    return std::nullopt;
  }
  return k.caller;
}

void Callers::Keep(const std::string& key, const Mark& mark, const CallerRecord& caller, int64_t nowMs) {
  if (!mark.on) return;
  std::lock_guard lock(mu_);
  if (kept_.size() >= MaxKept) kept_.clear();
  kept_[key] = {caller, mark, nowMs};
}

void Callers::Seen(const std::string& key, int64_t atMs) {
  std::lock_guard lock(mu_);
  if (auto it = kept_.find(key); it != kept_.end()) it->second.caller.lastSeen = atMs;
}

void Callers::Changed(const std::string& account) {
  std::lock_guard lock(mu_);
  ++accounts_[Slot(account)];
  ++told_;
}

void Callers::Listening(bool on) {
  std::lock_guard lock(mu_);
  on_ = on;
  ++listening_;
  ++told_;
  kept_.clear();
}

uint64_t Callers::Told() {
  std::lock_guard lock(mu_);
  return told_;
}

// ---- waits ---------------------------------------------------------------------------------

uint64_t Waits::Generation(const std::string& key) {
  std::lock_guard lock(mu_);
  return generations_[std::hash<std::string>{}(key) % Slots];
}

void Waits::Signal(const std::string& key) {
  // A wait woken inside the change's transaction could read what was there before, wait on
  // and miss the change until its hold ends: the signal goes once the change is committed.
  if (store_) return store_->AfterCommit([this, key] { SignalNow(key); });
  SignalNow(key);
}

void Waits::SignalHere(const std::string& key) {
  if (store_) return store_->AfterCommit([this, key] { Deliver(key); });
  Deliver(key);
}

void Waits::SignalNow(const std::string& key) {
  Deliver(key);
  if (relay_) relay_({{"k", "signal"}, {"key", key}});
}

void Waits::WakeAll() {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, waiting] : waiting_) keys.push_back(key);
  }
  for (const std::string& key : keys) Deliver(key);
}

void Waits::Deliver(const std::string& key) {
  std::map<uint64_t, std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    ++generations_[std::hash<std::string>{}(key) % Slots];
    if (auto it = waiting_.find(key); it != waiting_.end()) {
      wake.swap(it->second);
      waiting_.erase(it);
    }
  }
  for (auto& [id, f] : wake) f();
}

uint64_t Waits::OnSignal(const std::string& key, uint64_t generation, std::function<void()> wake) {
  {
    std::lock_guard lock(mu_);
    if (generations_[std::hash<std::string>{}(key) % Slots] == generation) {
      const uint64_t id = next_++;
      waiting_[key].emplace(id, std::move(wake));
      return id;
    }
  }
  wake();
  return 0;
}

size_t Waits::Held(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = waiting_.find(key);
  return it == waiting_.end() ? 0 : it->second.size();
}

void Waits::Forget(const std::string& key, uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = waiting_.find(key);
  if (it == waiting_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) waiting_.erase(it);
}

// ---- rate limits ---------------------------------------------------------------------------

int64_t RateLimits::Take(const std::string& rawKey, int limit, int64_t nowMs) {
  const std::string key = rawKey.size() <= MaxKey ? rawKey : "#" + Sha256Hex(rawKey);
  if (shared_) {
    const auto [started, calls] = shared_->TakeWindow(key, nowMs, limit);
    if (calls <= limit) return 0;
    return std::max<int64_t>(1, (started + 60000 - nowMs + 999) / 1000);
  }
  std::lock_guard lock(mu_);
  std::string slot = key;
  auto it = windows_.find(slot);
  if (it == windows_.end() && windows_.size() >= MaxWindows) {
    if (!limiting_.empty() && nowMs - limiting_.begin()->first >= 60000) {
      Drop(limiting_.begin()->second);  // it ended, and limits no one now
    } else if (!open_.empty()) {
      Drop(open_.begin()->second);
    } else {
      slot = "~" + std::to_string(std::hash<std::string>{}(key) % OverflowWindows);
    }
    it = windows_.find(slot);
  }
  if (it == windows_.end()) {
    it = windows_.emplace(slot, Window{nowMs, 0, limit}).first;
    open_.emplace(nowMs, slot);
  }
  Window& w = it->second;
  if (nowMs - w.start >= 60000 || w.limit != limit) {
    OrderOf(w).erase({w.start, slot});
    if (nowMs - w.start >= 60000) {
      w.start = nowMs;
      w.count = 0;
    }
    w.limit = limit;
    OrderOf(w).emplace(w.start, slot);
  }
  if (w.Limits()) return std::max<int64_t>(1, (w.start + 60000 - nowMs + 999) / 1000);
  ++w.count;
  if (w.Limits()) {
    open_.erase({w.start, slot});
    limiting_.emplace(w.start, slot);
  }
  return 0;
}

void RateLimits::Drop(std::string key) {
  auto it = windows_.find(key);
  if (it == windows_.end()) return;
  OrderOf(it->second).erase({it->second.start, key});
  windows_.erase(it);
}

size_t RateLimits::Windows() {
  std::lock_guard lock(mu_);
  return windows_.size();
}

// ---- password checks -------------------------------------------------------------------------

bool PasswordGate::Take(int64_t waitMs) {
  std::unique_lock lock(mu_);
  if (!freed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return running_ < slots_; })) return false;
  ++running_;
  return true;
}

void PasswordGate::Give() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  freed_.notify_one();
}

int64_t PasswordGate::Running() {
  std::lock_guard lock(mu_);
  return running_;
}

void PasswordGate::OnBegin(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onBegin_ = std::move(hook);
}

void PasswordGate::Began() {
  ++begun_;
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = onBegin_;
  }
  if (hook) hook();
}

namespace {

// How long a password check waits for a slot before its request is answered 503.
constexpr int64_t PasswordSlotWaitMs = 1000;

// The memory one check of the cost takes, in MiB (the smallest counts as one).
int64_t PasswordCostMb(const std::string& cost) {
  if (cost == "interactive") return 64;
  if (cost == "sensitive") return 1024;
  if (cost == "min") return 1;
  return 256;
}

class PasswordSlot {
 public:
  explicit PasswordSlot(PasswordGate& gate) : gate_(gate) {
    if (!gate_.Take(PasswordSlotWaitMs)) throw ServiceBusy("every password check is taken");
    try {
      gate_.Began();
    } catch (...) {
      gate_.Give();
      throw;
    }
  }
  ~PasswordSlot() { gate_.Give(); }
  PasswordSlot(const PasswordSlot&) = delete;
  PasswordSlot& operator=(const PasswordSlot&) = delete;

 private:
  PasswordGate& gate_;
};

}  // namespace

bool Service::CheckPassword(const std::string& hash, const std::string& password) {
  PasswordSlot slot(passwords_);
  return ::Pylonar::CloudService::CheckPassword(hash, password);
}

bool Service::CheckPassword(const std::function<std::string()>& hashOf, const std::string& password) {
  PasswordSlot slot(passwords_);
  return ::Pylonar::CloudService::CheckPassword(hashOf(), password);
}

std::string Service::HashPassword(const std::string& password) {
  PasswordSlot slot(passwords_);
  return ::Pylonar::CloudService::HashPassword(password, config_.passwordCost);
}

// ---- metrics -------------------------------------------------------------------------------

void Metrics::Count(const std::string& route, int status) {
  std::lock_guard lock(mu_);
  ++requests_[{route, status}];
}

std::string Metrics::Text(Service& service) {
  std::ostringstream out;
  out << "# HELP pylonar_cloud_requests_total Requests answered, by route and status.\n"
         "# TYPE pylonar_cloud_requests_total counter\n";
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, n] : requests_)
      out << "pylonar_cloud_requests_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} " << n << "\n";
  }
  out << "# HELP pylonar_cloud_hub_connections Open hub connections.\n# TYPE pylonar_cloud_hub_connections gauge\n"
      << "pylonar_cloud_hub_connections " << service.hub().Connections() << "\n"
      << "# HELP pylonar_cloud_db_seconds_total Time spent in the database.\n# TYPE pylonar_cloud_db_seconds_total counter\n"
      << "pylonar_cloud_db_seconds_total " << static_cast<double>(service.store().BusyMicros()) / 1e6 << "\n"
      << "# HELP pylonar_cloud_db_statements_total Statements run.\n# TYPE pylonar_cloud_db_statements_total counter\n"
      << "pylonar_cloud_db_statements_total " << service.store().Statements() << "\n";
  return out.str();
}

// ---- service -------------------------------------------------------------------------------

Service::Service(Config config, std::unique_ptr<Store> store)
    : config_(std::move(config)),
      store_(std::move(store)),
      keys_(std::make_unique<SigningKeys>(config_.stateDir)),
      proofs_(std::make_unique<DeviceProofs>(config_.stateDir)) {
  waits_.UseStore(store_.get());
  passwords_.SetSlots(std::max<int64_t>(1, config_.passwordMemoryMb / PasswordCostMb(config_.passwordCost)));
  AddRoutes();
}

Service::~Service() = default;

bool Service::JoinInstances(std::string* why) {
  if (!countsCallers_) {
    try {
      if (accounts_.CountCallerChanges()) {
        countsCallers_ = true;
        callers_.Listening(true);
      }
    } catch (const StoreError& e) {
      // Without the count every request checks its caller in the database.
      Log::Warn(std::string("the database cannot count changed callers: ") + e.what());
    }
  }
  if (!store_->Notifies() || fanout_) return true;
  try {
    fanout_ = std::make_unique<Fanout>(*this, config_.database);
  } catch (const StoreError& e) {
    *why = e.what();
    return false;
  }
  auto relay = [this](const nlohmann::json& event) {
    if (fanout_) fanout_->Publish(event);
  };
  hub_.SetRelay(relay);
  hub_.NumberJoins([this] { return NextHubJoin(*store_); });
  waits_.SetRelay(relay);
  limits_.Share(store_.get());
  return true;
}

std::string Service::InstanceId() const { return fanout_ ? fanout_->Instance() : std::string(); }

namespace {
int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

int64_t Service::Now() const {
  const int64_t held = heldMs_.load();
  return (held != 0 ? held : SystemNowMs()) + offsetMs_.load();
}

void Service::HoldClock() { heldMs_ = SystemNowMs(); }

std::string FormatUtc(int64_t unixMs, const char* format) {
  std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string Day(int64_t unixMs) { return FormatUtc(unixMs, "%Y-%m-%d"); }

void Service::AddRoutes() {
  AddIdentityRoutes(*this, routes_);
  AddDeviceRoutes(routes_);
  AddKeyRoutes(routes_);
  AddSyncRoutes(routes_);
  AddNoteRoutes(routes_);
  AddAccountRoutes(routes_);
  AddRelayRoutes(routes_);
  AddRoomRoutes(routes_);
  AddInviteRoutes(routes_);
  AddWebRoutes(routes_);
  AddPageRoutes(routes_);
  AddPlayRoutes(routes_);
  AddShareRoutes(routes_);
  // A path of fixed segments wins over a pattern that would also take it (/devices/link
  // before /devices/{}).
  std::stable_sort(routes_.begin(), routes_.end(), [](const Route& a, const Route& b) {
    return std::count(a.pattern.begin(), a.pattern.end(), "{}") < std::count(b.pattern.begin(), b.pattern.end(), "{}");
  });
  for (Route& r : routes_) {
    std::string name;
    for (const auto& seg : r.pattern) name += "/" + seg;
    r.name = name.empty() ? "/" : name;
    // What anyone may send is read up to what its body holds.
    if (r.auth == Auth::Open && r.maxBody == 0) r.maxBody = MaxSmallBody;
  }
}

uint64_t Service::BodyBound(const std::string& method, const std::string& path) const {
  std::vector<std::string> params;
  bool known = false;
  const Route* route = Find(method, path, params, known);
  if (!route) return MaxSmallBody;
  return route->maxBody > 0 ? route->maxBody : static_cast<uint64_t>(config_.maxBody);
}

namespace {

std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  if (path.empty() || path[0] != '/') return out;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    out.push_back(PercentDecode(path.substr(start, end - start), false));
    start = end + 1;
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

const Route* Service::Find(const std::string& method, const std::string& path, std::vector<std::string>& params, bool& pathKnown) const {
  const auto segs = Segments(path);
  pathKnown = false;
  for (const Route& r : routes_) {
    if (r.pattern.size() != segs.size()) continue;
    std::vector<std::string> got;
    bool match = true;
    for (size_t i = 0; i < segs.size() && match; ++i) {
      if (r.pattern[i] == "{}") {
        if (segs[i].empty()) match = false;
        got.push_back(segs[i]);
      } else if (r.pattern[i] != segs[i]) {
        match = false;
      }
    }
    if (!match) continue;
    pathKnown = true;
    if (r.method != method) continue;
    params = std::move(got);
    return &r;
  }
  return nullptr;
}

std::optional<Reply> Service::Authorize(Request& req, Auth auth, const std::string& record) {
  req.caller.recordName.clear();
  req.caller.record.reset();
  if (auth == Auth::Open) return std::nullopt;
  const std::string header = req.Header("authorization");
  const std::string prefix = "Bearer ";
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) return ErrorReply(401, "unauthorized");
  auto claims = keys_->Verify(header.substr(prefix.size()));
  const int64_t nowS = Now() / 1000;
  if (!claims || JF::Text(*claims, "iss") != config_.Issuer() || JF::Text(*claims, "aud") != "pylonar" ||
      JF::Int64(*claims, "exp", 0) <= nowS)
    return ErrorReply(401, "unauthorized");
  const std::string account = JF::Text(*claims, "sub"), session = JF::Text(*claims, "sid");
  const std::string device = req.Header("x-pylonar-device");
  const size_t colon = device.find(':');
  const std::string id = device.substr(0, colon), secret = colon == std::string::npos ? std::string() : device.substr(colon + 1);
  // One statement: the account, the token's session, the device the header names, the
  // device the session is bound to and the record the route reads; a caller that may pass is
  // kept for the next requests while nothing it holds can have changed (without the record,
  // which the handler then reads itself).
  const std::string kept = account + '\n' + session + '\n' + id;
  // The count is read before the caller, so that a caller read after a change never carries
  // the count from before it.
  // The record the route reads comes with the first statement of the two.
  uint64_t counted = 0;
  if (countsCallers_ && !record.empty()) {
    counted = accounts_.CallerChangeCount(account, record, &req.caller.record);
    req.caller.recordName = record;
  } else if (countsCallers_) {
    counted = accounts_.CallerChangeCount();
  }
  const Callers::Mark mark = callers_.Now(account, store_->CallerChanges(), counted);
  std::optional<CallerRecord> found = callers_.Find(kept, mark, Now());
  if (!found) {
    const bool withRecord = !record.empty() && req.caller.recordName.empty();
    found = accounts_.Caller(account, session, id, withRecord ? record : std::string());
    if (found && withRecord) {
      req.caller.recordName = record;
      req.caller.record = std::move(found->record);
    }
    if (found) found->record.reset();
    if (found && found->session && (id.empty() || found->device)) callers_.Keep(kept, mark, *found, Now());
  }
  // A token of an ended session (signed out, password changed, device removed) no longer
  // counts, though its own time has not run out.
  if (!found) return ErrorReply(401, "unauthorized");
  const CallerRecord& caller = *found;
  if (!caller.session) {
    // The session ended with its device's removal: the device hears that it was removed.
    if (!id.empty() && caller.device && caller.removed) return ErrorReply(401, "refused", {{"refused", true}});
    return ErrorReply(401, "unauthorized");
  }
  req.caller.account = account;
  req.caller.email = caller.email;
  req.caller.session = session;
  req.caller.expiresAt = JF::Int64(*claims, "exp", 0);

  if (device.empty()) {
    if (auth == Auth::Account) return std::nullopt;
    if (auth == Auth::AccountApproved) {
      // A bearer alone: the account's browser, or a device's session (bound to it when it
      // registered), which counts only once the device is approved.
      if (!caller.sessionDevice.empty() && !caller.sessionDeviceLetIn)
        return ErrorReply(403, "approval-pending", {{"approvalPending", true}});
      return std::nullopt;
    }
    return ErrorReply(401, "device", {{"device", true}});
  }
  if (!caller.device || caller.removed || secret.empty() || !SameText(caller.secretHash, Sha256Hex(secret)))
    return ErrorReply(401, "refused", {{"refused", true}});
  req.caller.device = id;
  req.caller.approved = caller.approved;
  const int64_t now = Now();
  if (now - caller.lastSeen > 60000) {
    devices_.Seen(account, id, now);
    callers_.Seen(kept, now);
  }
  if ((auth == Auth::Approved || auth == Auth::AccountApproved) && !req.caller.approved)
    return ErrorReply(403, "approval-pending", {{"approvalPending", true}});
  return std::nullopt;
}

namespace {

std::string LowerText(std::string s) { return Sys::AsciiLower(s); }

// scheme://host[:port] of a URL.
std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  return LowerText(url.substr(0, url.find('/', scheme + 3)));
}

}  // namespace

bool Service::OwnOrigin(const Request& req) const {
  // The program never sends an Origin; a browser sends its page's, which is the service's own
  // for its pages. Another site's page spends nothing here in its visitor's name.
  const std::string origin = req.Header("origin");
  if (origin.empty()) return true;
  // With the service's public address set, that address alone is the service's own: the Host
  // header is the client's to say (a page on another name that resolves here names its own).
  const std::string o = LowerText(origin);
  if (!config_.publicUrl.empty()) return o == OriginOf(config_.publicUrl);
  const std::string host = req.Header("host");
  return !host.empty() && o == "https://" + LowerText(host);
}

Reply Service::Handle(Request& req, bool stepsOutside) {
  std::vector<std::string> params;
  bool known = false;
  const Route* route = Find(req.method, req.path, params, known);
  if (!route) {
    Reply r = ErrorReply(known ? 405 : 404, known ? "method not allowed" : "not found");
    metrics_.Count("unknown", r.status);
    return r;
  }
  if (!OwnOrigin(req)) {
    metrics_.Count(route->name, 403);
    return ErrorReply(403, "origin");
  }
  req.params = std::move(params);
  Reply reply = Guarded(route->name, [&] {
    if (auto refused = Authorize(req, route->auth, route->record)) return *refused;
    if (int64_t wait = route->limited ? limits_.Take(route->name + "|" + (req.caller.account.empty() ? req.remote : req.caller.account),
                                                     config_.rateLimitPerMinute, Now())
                                      : 0;
        wait > 0) {
      Reply r = ErrorReply(429, "limit", {{"retryAfter", wait}});
      r.headers.emplace_back("Retry-After", std::to_string(wait));
      return r;
    }
    return route->handler(*this, req);
  });
  if (reply.password) reply.password->route = route->name;
  while (!stepsOutside && reply.password) {
    const std::shared_ptr<PasswordStep> step = reply.password;
    step->Run();
    reply = Continue(req, *step);
  }
  return reply;
}

Reply Service::Continue(Request&, PasswordStep& step) {
  Reply reply = Guarded(step.route, [&] {
    if (step.failed) std::rethrow_exception(step.failed);
    return step.then();
  });
  if (reply.password) reply.password->route = step.route;
  return reply;
}

Reply Service::Guarded(const std::string& route, const std::function<Reply()>& body) {
  Reply reply;
  try {
    reply = body();
  } catch (const BadRequest& e) {
    reply = ErrorReply(400, "bad-request", {{"detail", e.what()}});
  } catch (const ServiceBusy&) {
    reply = ErrorReply(503, "busy", {{"retryAfter", 1}});
    reply.headers.emplace_back("Retry-After", "1");
  } catch (const StoreError& e) {
    Log::Error(std::string("database: ") + e.what());
    reply = ErrorReply(503, "unavailable");
  } catch (const std::exception& e) {
    Log::Error(route + ": " + e.what());
    reply = ErrorReply(500, "internal");
  }
  if (reply.waitKey.empty() && !reply.password) metrics_.Count(route, reply.status);
  return reply;
}

// ---- sessions and tokens --------------------------------------------------------------------

std::pair<std::string, std::string> Service::NewSession(const std::string& account) {
  const std::string id = RandomHex(16), token = RandomToken(32);
  const int64_t now = Now();
  accounts_.AddSession(id, account, Sha256Hex(token), now);
  return {id, token};
}

nlohmann::json Service::IssueTokens(const std::string& account, const std::string& email, const std::string& sessionId,
                                    const std::string& refreshToken) {
  const int64_t nowS = Now() / 1000;
  const nlohmann::json claims = {{"iss", config_.Issuer()}, {"aud", "pylonar"}, {"sub", account}, {"user_id", account},
                                 {"email", email},          {"sid", sessionId}, {"iat", nowS},     {"exp", nowS + config_.tokenLifetimeS}};
  return {{"idToken", keys_->Sign(claims)}, {"refreshToken", refreshToken}, {"expiresIn", std::to_string(config_.tokenLifetimeS)},
          {"localId", account},             {"email", email}};
}

void Service::EndSessions(const std::string& account, const std::string& device) {
  if (device.empty()) {
    accounts_.EndSessions(account);
    // Every session ended: the program connects again with its new sign-in, or learns it has none.
    hub_.CloseAccount(account, 4000, "signed out");
  } else {
    // The device's removal closes its connections itself, after telling it.
    accounts_.EndSessionsOfDevice(account, device);
  }
}

void Service::EndSession(const std::string& account, const std::string& session) {
  accounts_.EndSession(account, session);
  hub_.CloseSession(account, session, 4000, "signed out");
}

// ---- records -------------------------------------------------------------------------------

nlohmann::json Service::Record(const std::string& account, const std::string& name) {
  const std::optional<std::string> body = records_.Get(account, name);
  if (!body) return nullptr;
  return ParseLimited(*body);
}

nlohmann::json Service::Record(const Request& req, const std::string& name) {
  if (req.caller.recordName != name) return Record(req.caller.account, name);
  return req.caller.record ? ParseLimited(*req.caller.record) : nlohmann::json();
}

void Service::PutRecord(const std::string& account, const std::string& name, const nlohmann::json& body) {
  records_.Put(account, name, body.dump(), Now());
}

void Service::HoldRecord(const std::string& account, const std::string& name) { records_.Hold(account, name, Now()); }

void Service::DropRecord(const std::string& account, const std::string& name) { records_.Drop(account, name); }

nlohmann::json Service::DeviceRecord(const std::string& account, const std::string& device, const std::string& name) {
  const std::optional<std::string> body = records_.GetOfDevice(account, device, name);
  if (!body) return nullptr;
  return ParseLimited(*body);
}

void Service::PutDeviceRecord(const std::string& account, const std::string& device, const std::string& name, const nlohmann::json& body) {
  records_.PutOfDevice(account, device, name, body.dump(), Now());
}

void Service::DropDeviceRecord(const std::string& account, const std::string& device, const std::string& name) {
  records_.DropOfDevice(account, device, name);
}

// ---- accounts ------------------------------------------------------------------------------

std::string Service::AddAccount(const std::string& email, const std::string& password) { return AddAccountHashed(email, HashPassword(password)); }

std::string Service::AddAccountHashed(const std::string& email, const std::string& hash) {
  const std::string id = RandomHex(14);
  accounts_.Add(id, email, hash, Now());
  return id;
}

bool Service::RemoveAccount(const std::string& email) {
  const std::optional<std::string> id = accounts_.IdOf(email);
  if (!id) return false;
  RemoveAccountId(*id, 1008, "account removed");
  return true;
}

void Service::RemoveAccountId(const std::string& id, int closeCode, const std::string& reason) {
  accounts_.Remove(id);
  hub_.CloseAccount(id, closeCode, reason);
}

void Service::DeleteData(const std::string& id) {
  // What the account keeps here goes; the account, its devices and its sign-ins stay.
  accounts_.DeleteData(id);
  // Every device reads everything again, and finds it gone.
  hub_.CloseAccount(id, 4000, "data deleted");
}

int Service::CarryOutDeletions() {
  const int64_t now = Now();
  int done = 0;
  for (const NamedRecord& r : records_.Named("deletion")) {
    const nlohmann::json d = ParseLimited(r.body);
    const int64_t at = d.is_object() ? JF::Int64(d, "deletesAt", 0) : 0;
    if (at <= 0 || at > now) continue;
    const std::string& id = r.account;
    if (JF::Text(d, "kind") == "account") {
      RemoveAccountId(id, 4001, "account deleted");
      Log::Info("account " + id + " deleted as asked");
    } else {
      DeleteData(id);
      Log::Info("the data of account " + id + " deleted as asked");
    }
    ++done;
  }
  return done;
}

uint64_t Service::CallerChangeMark() {
  // A database in memory is this store's alone: nobody else changes it.
  const bool shared = config_.database.find(":memory:") == std::string::npos && config_.database.find("mode=memory") == std::string::npos;
  if (!watch_ && shared) watch_ = OpenStore(config_.database, 1);
  const uint64_t counted = countsCallers_ && watch_ ? AccountStore(*watch_).CallerChangeCount() : 0;
  return counted + store_->CallerChanges() + callers_.Told();
}

size_t Service::CloseGoneHubPeers() {
  size_t closed = 0;
  for (const auto& peer : hub_.AllHere()) {
    const std::optional<Presence> r = AccountStore(watch_ ? *watch_ : *store_).PresenceOf(peer->account, peer->session, peer->device);
    const bool accountGone = !r;
    const bool deviceGone = !accountGone && !peer->device.empty() && (!r->device || r->removed);
    const bool sessionGone = !accountGone && !peer->session.empty() && !r->session;
    // A device whose approval was taken back, or whose secret was replaced, would be refused
    // the connection now: it asks for a fresh token and hears why at its next request.
    const bool deviceRefused = !accountGone && !deviceGone && !peer->device.empty() &&
                               (!r->approved || (!peer->secretHash.empty() && !SameText(r->secretHash, peer->secretHash)));
    if (!accountGone && !deviceGone && !sessionGone && !deviceRefused) continue;
    if (deviceRefused && !sessionGone) {
      peer->Close(1008, "refused");
      ++closed;
      continue;
    }
    peer->Close(accountGone || deviceGone ? 4001 : 4000, accountGone ? "account removed" : deviceGone ? "removed" : "signed out");
    ++closed;
  }
  return closed;
}

int64_t Service::DropEndedCounts() {
  // Windows that ended, and daily counts of days before yesterday (a UTC day still running
  // somewhere is yesterday or today); the password guesses an earlier version counted in the
  // database a day after their last.
  const int64_t now = Now();
  return counts_.DropEnded(now - 60000, now - SignInLimits::KeptMs, now, Day(now - 86400000));
}

int64_t Service::PruneHistory() {
  const std::string oldest = Day(Now() - int64_t{config_.historyDays} * 86400000);
  return sync_.Prune(oldest);
}

}  // namespace Pylonar::CloudService
