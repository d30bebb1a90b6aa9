#include "cloud_service/service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "cloud_service/fanout.h"
#include "cloud_service/log.h"
#include "cloud_service/store_feed.h"
#include "platform/json_fields.h"
#include "platform/text.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

// ---- password checks -------------------------------------------------------------------------

bool Service::CheckPassword(const std::string& hash, const std::string& password) {
  bool right = false;
  passwords_.Run([&] { right = ::Pylonar::CloudService::CheckPassword(hash, password); });
  return right;
}

bool Service::CheckPassword(const std::function<std::string()>& hashOf, const std::string& password) {
  bool right = false;
  passwords_.Run([&] { right = ::Pylonar::CloudService::CheckPassword(hashOf(), password); });
  return right;
}

std::string Service::HashPassword(const std::string& password) {
  std::string hash;
  passwords_.Run([&] { hash = ::Pylonar::CloudService::HashPassword(password, config_.passwordCost); });
  return hash;
}

// ---- service -------------------------------------------------------------------------------

Service::Service(Config config, std::unique_ptr<Store> store)
    : config_(std::move(config)),
      store_(std::move(store)),
      keys_(std::make_unique<SigningKeys>(config_.stateDir)),
      proofs_(std::make_unique<DeviceProofs>(config_.stateDir)) {
  waits_.UseStore(store_.get());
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

std::string HttpDate(int64_t unixMs) { return FormatUtc(unixMs, "%a, %d %b %Y %H:%M:%S GMT"); }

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
  // The caller is read in one statement: the account, the token's session, the device the
  // header names and the device the session is bound to. A caller that may pass is kept for the
  // next requests while nothing it holds can have changed (without the record the route reads,
  // which the handler reads itself where no statement brought it).
  const std::string kept = account + '\n' + session + '\n' + id;
  // Where callers are counted, the count is read first, so that a caller read after a change
  // never carries the count from before it, and the record the route reads comes with the
  // count; otherwise it comes with the caller's statement.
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
      r.retryAfterS = wait;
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
    reply = BusyReply();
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
  // somewhere is yesterday or today).
  const int64_t now = Now();
  return counts_.DropEnded(now - 60000, Day(now - 86400000));
}

int64_t Service::PruneHistory() {
  const std::string oldest = Day(Now() - int64_t{config_.historyDays} * 86400000);
  return sync_.Prune(oldest);
}

}  // namespace Pylonar::CloudService
