/*
 * Reads and changes the account's history and trash through the account's API. Each request goes
 * through Call, which turns every outcome into either a JSON object or an error text that the
 * other methods hand on. Trash also needs the local key, because it opens each payload on this PC
 * to build a title. Restore and Undelete wake the sync once the service has accepted the change.
 */
#include "main/cloud/sync/sync_history.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/cloud/sync/sync_record.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

namespace {

// A whole-number member; 0 when missing or written with a fraction.
int64_t IntOf(const Json& o, const char* member) { return Base::JsonFields::Whole(o, member, 0); }

}  // namespace

// Exactly one of the pair is set. Exceptions from the request or from reading its answer end up as
// error text too, so callers need no try block of their own.
std::pair<std::optional<Json>, std::optional<std::string>> SyncHistory::Call(const std::string& method,
                                                                              const std::string& path,
                                                                              const Json* body) {
  if (!account_.Record().IsSignedIn()) return {std::nullopt, std::string(NotSignedInText)};
  try {
    auto [text, status] = account_.Api().HubRaw(method, path, body, false);
    // Empty text is not valid JSON, so DefaultBody stands in for it.
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text.empty() ? std::string(AccountApi::DefaultBody) : text);
    bool object = answer.is_object();
    // The service's own error code is passed on as the error; a 403 without one falls through to
    // the plain status text below.
    if (status == 403 && object && answer.contains(ErrorCodeMember)) {
      return {std::nullopt, Base::JsonFields::Text(answer, ErrorCodeMember, "refused")};
    }
    if (status == 413) return {std::nullopt, std::string(TooLargeText)};
    // A 2xx answer that is not an object fails as well, so callers can look up members without
    // checking the type first.
    if (status < 200 || status > 299 || !object) return {std::nullopt, StatusPrefix + std::to_string(status)};
    return {answer, std::nullopt};
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: history request failed: ") + e.what());
    return {std::nullopt, std::string(e.what())};
  }
}

std::tuple<std::optional<std::vector<SyncHistory::HistoryDay>>, std::optional<std::string>, bool> SyncHistory::Days() {
  auto [answer, error] = Call("GET", DaysPath, nullptr);
  if (!answer) return {std::nullopt, error, true};
  std::vector<HistoryDay> days;
  for (const Json& d : SyncRecord::Objects(*answer, DaysMember)) {
    days.push_back(HistoryDay{static_cast<int32_t>(IntOf(d, DayMember)), Base::JsonFields::Text(d, LabelMember),
                              static_cast<int32_t>(IntOf(d, DocSync::DocCollection)),
                              static_cast<int32_t>(IntOf(d, DocSync::OtpCollection))});
  }
  auto keep = answer->find(KeepMember);
  // Keeping counts as on unless the answer holds a boolean false; a missing or non-boolean member
  // reads as true, as does a failed call above.
  return {days, std::nullopt, keep == answer->end() || !keep->is_boolean() || keep->get<bool>()};
}

std::tuple<std::optional<std::string>, bool, bool> SyncHistory::SetKeep(bool on) {
  Json body{{KeepMember, on}};
  auto [answer, error] = Call("POST", KeepPath, &body);
  if (!answer) return {error, false, false};
  Base::App::Log(std::string("cloud: history keeping set to ") + (on ? "on" : "off"));
  // Returns the error, whether the call succeeded, and the setting as the service reports it, with
  // the requested value as fallback.
  return {std::nullopt, true, Base::JsonFields::Flag(*answer, KeepMember, on)};
}

std::pair<std::optional<std::string>, int32_t> SyncHistory::Restore(int32_t day) {
  Json body{{DayMember, day}};
  auto [answer, error] = Call("POST", RestorePath, &body);
  if (!answer) return {error, 0};
  // A missing count reads as 0, so 0 alone does not mean failure; only the error text does.
  auto count = static_cast<int32_t>(IntOf(*answer, CountMember));
  Base::App::Log("cloud: restored day " + std::to_string(day) + ": " + std::to_string(count) + " versions.");
  account_.Loop().WakeSync();
  return {std::nullopt, count};
}

std::optional<std::string> SyncHistory::Undelete(const TrashedDoc& doc) {
  Json body{{CollectionMember, doc.Collection}, {DocSync::IdMember, doc.Id}};
  auto [answer, error] = Call("POST", UndeletePath, &body);
  if (!answer) return error;
  Base::App::Log("cloud: undeleted " + doc.Collection + " / " + doc.Id);
  account_.Loop().WakeSync();
  return std::nullopt;
}

std::pair<std::optional<std::vector<SyncHistory::TrashedDoc>>, std::optional<std::string>> SyncHistory::Trash() {
  auto [answer, error] = Call("GET", TrashPath, nullptr);
  if (!answer) return {std::nullopt, error};
  auto key = account_.Record().LocalKey();
  if (!key) return {std::nullopt, std::string(NoKeyText)};
  std::vector<TrashedDoc> out;
  for (const Json& item : SyncRecord::Objects(*answer, DocFeed::ItemsMember)) {
    TrashedDoc doc;
    doc.Collection = Base::JsonFields::Text(item, CollectionMember);
    doc.Id = Base::JsonFields::Text(item, DocSync::IdMember);
    std::string payload = Base::JsonFields::Text(item, DocSync::PayloadMember);
    // Items without a payload, or whose payload does not open with this key, are left out, so the
    // list can be shorter than what the service sent.
    if (payload.empty()) continue;
    bool otp = doc.Collection == DocSync::OtpCollection;
    // A one-time code is opened with a prefix before its id, other documents with the bare id, so
    // the collection has to be known first.
    auto plain = DocCrypt::Open(*key, payload, otp ? DocSync::OtpAadPrefix + doc.Id : doc.Id);
    if (!plain) continue;
    Json d = ::Pylonar::Base::JsonFields::Read<Json>(*plain);
    // Content that is not an object is treated as empty: the item is still listed, with whatever
    // title the fallbacks below give.
    if (!d.is_object()) d = Json::object();
    auto text = [&](const Json& o, const char* m) { return Base::JsonFields::Text(o, m); };
    if (otp) {
      doc.Kind = DocSync::OtpCollection;
      for (const char* m : {"Issuer", "Account"}) {
        std::string part = text(d, m);
        // The separator goes in only between two non-empty parts, so an entry with just an Account
        // shows that alone.
        if (!part.empty()) doc.Title += (doc.Title.empty() ? "" : TitleSeparator) + part;
      }
    } else {
      // The id "h:h1" gives the tag "h". Without a colon, find returns npos and the whole id
      // becomes the tag.
      std::string tag = doc.Id.substr(0, doc.Id.find(':'));
      if (tag == std::string(1, DocSync::HostTag)) {
        doc.Kind = HostKind;
        doc.Title = text(d, "name").empty() ? text(d, "address") : text(d, "name");
      } else if (tag == std::string(1, DocSync::ForwardTag)) {
        doc.Kind = ForwardKind;
        doc.Title = text(d, "label");
        if (doc.Title.empty()) {
          // An unlabelled rule is named by its ends: bindHost "localhost", localPort 2222,
          // remoteHost "db" and remotePort 5432 give "localhost:2222", RuleSeparator, then
          // "db:5432". A missing port shows as 0.
          doc.Title = text(d, "bindHost") + ":" + std::to_string(IntOf(d, "localPort")) + RuleSeparator + text(d, "remoteHost") +
                      ":" + std::to_string(IntOf(d, "remotePort"));
        }
      } else if (tag == std::string(1, DocSync::MacroTag)) {
        doc.Kind = MacroKind;
        doc.Title = d.contains(DocSync::MacroMember) && d[DocSync::MacroMember].is_object() ? text(d[DocSync::MacroMember], "Name") : "";
      } else {
        // With an unknown tag there is no known member to take a title from, so the id itself is
        // shown.
        doc.Kind = OtherKind;
        doc.Title = doc.Id;
      }
    }
    doc.DeletedAt = IntOf(item, DeletedAtMember);
    out.push_back(std::move(doc));
  }
  return {out, std::nullopt};
}

}  // namespace Pylonar::Cloud
