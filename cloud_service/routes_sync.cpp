// Synced collections ("docs", "otp"): one account-wide version per collection, raised once
// per accepted batch; the change feed pages by version; every batch is committed before it
// is answered and the account's other devices hear "changed". History keeps the last state
// of each document per day, for restore and the trash.
#include "cloud_service/log.h"
#include "cloud_service/service.h"
#include "cloud_service/store_maintenance.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

constexpr size_t PageSize = 500;
// The payload bytes of a change page (a version larger than it goes whole, alone); a
// prefetch holds two pages.
constexpr size_t PageBytes = 4 << 20;
constexpr size_t MaxPayload = 1000000;

bool KnownCollection(const std::string& c) { return c == "docs" || c == "otp"; }

Reply Changes(Service& s, Request& req) {
  const std::string coll = req.params[0];
  if (!KnownCollection(coll)) return ErrorReply(404, "not found");
  int64_t since = 0;
  try {
    since = req.Query("since").empty() ? 0 : std::stoll(req.Query("since"));
  } catch (const std::exception&) {
    throw BadRequest("since must be a number");
  }
  const std::string& account = req.caller.account;
  // The page is chosen from the documents' sizes first; only its own payloads are read.
  const std::vector<ChangeSize> sizes = s.sync().ChangeSizes(account, coll, since, static_cast<int64_t>(PageSize + 1));
  // A page ends between versions, never inside one batch, at PageSize documents or before the
  // version that would take it over PageBytes. It holds at least one version: a batch of more
  // documents than a page goes whole.
  const bool cut = sizes.size() > PageSize;  // the last version read may go on past the limit
  int64_t last = since, pageBytes = 0;
  size_t count = 0;
  bool more = cut;
  for (size_t i = 0; i < sizes.size();) {
    const int64_t version = sizes[i].version;
    size_t end = i;
    int64_t versionBytes = 0;
    for (; end < sizes.size() && sizes[end].version == version; ++end) versionBytes += sizes[end].bytes;
    const bool partial = cut && end == sizes.size();
    if (count > 0 && (partial || count + (end - i) > PageSize || pageBytes + versionBytes > static_cast<int64_t>(PageBytes))) {
      more = true;
      break;
    }
    last = version;
    count += end - i;
    pageBytes += versionBytes;
    i = end;
    if (partial) break;
  }
  const std::vector<DocumentChange> changes = last == since ? std::vector<DocumentChange>{} : s.sync().Changes(account, coll, since, last);
  nlohmann::json items = nlohmann::json::array();
  for (const DocumentChange& c : changes) {
    nlohmann::json item = {{"id", c.id}, {"version", c.version}};
    if (c.deleted) {
      item["deleted"] = true;
    } else {
      item["payload"] = c.payload;
    }
    items.push_back(std::move(item));
  }
  return Ok({{"items", items}, {"more", more}});
}

// Whether the account keeps its history (its record's text as read): until it is turned off.
bool HistoryKept(const std::optional<std::string>& record) {
  const nlohmann::json keep = record ? ParseLimited(*record) : nlohmann::json();
  return !keep.is_object() || JF::Flag(keep, "keep");
}

void Changed(Service& s, const Request& req, const std::string& coll) {
  s.hub().ToAccount(req.caller.account, {{"type", "changed"}, {"origin", req.caller.device}, {"collection", coll}});
}

Reply Upload(Service& s, Request& req) {
  const std::string coll = req.params[0];
  if (!KnownCollection(coll)) return ErrorReply(404, "not found");
  nlohmann::json body = ParseBody(req.body);
  DocumentBatch batch{.account = req.caller.account, .collection = coll, .device = req.caller.device};
  // The key and the history that decide the batch, which is written only while they are still
  // as read: one sealed with another key than the one protection was turned on with or changed
  // to since is refused, and one that arrives once the history was turned off keeps none.
  auto keyChanged = [&] {
    batch.reads = {{.name = "e2e", .was = s.records().Get(req.caller.account, "e2e")},
                   {.name = "history-keep", .was = s.records().Get(req.caller.account, "history-keep")}};
    batch.history = HistoryKept(batch.reads[1].was);
    const nlohmann::json e2e = batch.reads[0].was ? ParseLimited(*batch.reads[0].was) : nlohmann::json();
    // While protection is on, a batch sealed with another key than the account's is refused.
    return e2e.is_object() && JF::Flag(e2e, "on") && JF::Text(body, "keyCheck") != JF::Text(e2e, "keyCheck");
  };
  if (keyChanged()) return ErrorReply(409, "key-changed");
  auto docs = body.find("docs");
  if (docs == body.end() || !docs->is_array()) throw BadRequest("docs must be an array");
  if (docs->size() > 1000) throw BadRequest("at most 1000 documents a batch");
  // Each document's place among those written, none for one refused at once.
  std::vector<std::optional<size_t>> places;
  for (const auto& d : *docs) {
    const std::string id = d.is_object() ? JF::Text(d, "id") : std::string();
    places.push_back(std::nullopt);
    if (id.empty() || id.size() > 512) continue;
    const bool deleted = JF::Flag(d, "deleted");
    auto payload = d.find("payload");
    if (!deleted &&
        (payload == d.end() || !payload->is_string() || payload->get_ref<const std::string&>().size() > MaxPayload))
      continue;
    places.back() = batch.docs.size();
    batch.docs.push_back({.id = id,
                          .deleted = deleted,
                          .payload = deleted ? std::nullopt : std::optional<std::string>(payload->get<std::string>()),
                          .baseVersion = d.contains("baseVersion")
                                             ? std::optional<int64_t>(JF::Int64(d, "baseVersion", 0))
                                             : std::nullopt});
  }
  UploadedBatch uploaded;
  for (;;) {
    batch.now = s.Now();
    batch.day = Day(batch.now);
    uploaded = s.sync().Upload(batch);
    if (!uploaded.changed) break;
    if (keyChanged()) return ErrorReply(409, "key-changed");
  }
  nlohmann::json rejected = nlohmann::json::array();
  for (size_t i = 0; i < places.size(); ++i) {
    const std::string id = (*docs)[i].is_object() ? JF::Text((*docs)[i], "id") : std::string();
    if (places[i] ? !uploaded.written[*places[i]] : !id.empty()) rejected.push_back(id);
  }
  Changed(s, req, coll);
  return Ok({{"version", uploaded.version}, {"rejected", rejected}});
}

Reply Prefetch(Service& s, Request& req) {
  nlohmann::json out = nlohmann::json::object();
  std::string keys = req.Query("keys");
  size_t start = 0;
  while (start <= keys.size()) {
    size_t end = keys.find(',', start);
    if (end == std::string::npos) end = keys.size();
    const std::string key = keys.substr(start, end - start);
    start = end + 1;
    // Each key is answered once, however often it is named.
    if (out.contains(key)) continue;
    Request sub;
    sub.method = "GET";
    sub.headers = req.headers;
    sub.remote = req.remote;
    if (key == "docs" || key == "otp") {
      sub.path = "/sync/" + key + "/changes";
      sub.query["since"] = req.Query(key).empty() ? "0" : req.Query(key);
    } else if (key == "access" || key == "devices") {
      sub.path = "/" + key;
    } else if (key == "link") {
      sub.path = "/devices/link";
    } else {
      continue;
    }
    Reply r = s.Handle(sub);
    nlohmann::json body = ParseLimited(r.body);
    out[key] = {{"status", r.status}, {"body", body.is_discarded() ? nlohmann::json(r.body) : body}};
  }
  return Ok(out);
}

Reply Days(Service& s, Request& req) {
  nlohmann::json days = nlohmann::json::array();
  for (const HistoryDay& d : s.sync().Days(req.caller.account)) days.push_back({{"day", d.day}, {"label", d.day}, {"docs", d.docs}, {"otp", d.otp}});
  return Ok({{"days", days}, {"keep", HistoryKept(s.records().Get(req.caller.account, "history-keep"))}});
}

// Turning history off erases it, as the program's dialog says: every day's versions and the
// deleted documents go, and nothing is written to it until it is turned on again.
Reply Keep(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const bool keep = JF::Flag(body, "keep");
  s.sync().KeepHistory(req.caller.account, keep, nlohmann::json{{"keep", keep}}.dump(), s.Now());
  // What it held leaves the database's files too, once that is committed.
  if (!keep) {
    try {
      MaintenanceStore(s.store()).EraseDeleted({"document_history", "documents"});
    } catch (const StoreError& e) {
      Log::Warn(std::string("history turned off: ") + e.what());
    }
  }
  return Ok({{"keep", keep}});
}

// Every document is put back to its last state of that day or before, as one new version.
Reply Restore(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string day = JF::Text(body, "day");
  if (day.size() != 10) throw BadRequest("day must be yyyy-MM-dd");
  const int64_t now = s.Now();
  const int64_t count = s.sync().Restore(req.caller.account, day, req.caller.device, now, Day(now));
  // Every device reads everything again.
  s.hub().CloseAccount(req.caller.account, 4000, "restored");
  return Ok({{"count", count}});
}

Reply Trash(Service& s, Request& req) {
  nlohmann::json items = nlohmann::json::array();
  for (const TrashItem& t : s.sync().Trash(req.caller.account))
    items.push_back({{"collection", t.collection}, {"id", t.id}, {"payload", t.payload}, {"deletedAt", t.deletedAt}});
  return Ok({{"items", items}});
}

Reply Undelete(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string coll = JF::Text(body, "collection"), id = JF::Text(body, "id");
  if (!KnownCollection(coll)) throw BadRequest("unknown collection");
  const int64_t now = s.Now();
  const Undeleted version = s.sync().Undelete(req.caller.account, coll, id, req.caller.device, now, Day(now));
  if (!version) return ErrorReply(404, "not in the trash");
  Changed(s, req, coll);
  return Ok({{"version", *version}});
}

}  // namespace

void AddSyncRoutes(std::vector<Route>& routes) {
  routes.push_back({"GET", {"sync", "{}", "changes"}, Auth::Approved, Changes});
  routes.push_back({"POST", {"sync", "{}"}, Auth::Approved, Upload});
  routes.push_back({"GET", {"prefetch"}, Auth::Approved, Prefetch});
  routes.push_back({"GET", {"history", "days"}, Auth::Approved, Days});
  routes.push_back({"POST", {"history", "keep"}, Auth::Approved, Keep});
  routes.push_back({"POST", {"history", "restore"}, Auth::Approved, Restore});
  routes.push_back({"POST", {"history", "undelete"}, Auth::Approved, Undelete});
  routes.push_back({"GET", {"history", "trash"}, Auth::Approved, Trash});
}

}  // namespace Pylonar::CloudService
