// The sync history: restorable days, the keep switch, deleted documents, restore and undelete.
// Every outcome becomes a JSON object or an error text for the history window.
#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/hosts/vault.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

namespace {

// A whole-number member; 0 when missing or written with a fraction.
int64_t IntOf(const Json& o, const char* member) { return Base::JsonFields::Whole(o, member, 0); }

std::vector<Json> ObjectsOf(const Json& o, const char* member) {
  std::vector<Json> out;
  auto it = o.find(member);
  if (it == o.end() || !it->is_array()) return out;
  for (const Json& e : *it)
    if (e.is_object()) out.push_back(e);
  return out;
}

}  // namespace

std::pair<std::optional<Json>, std::optional<std::string>> DocSync::HistoryCall(const std::string& method,
                                                                              const std::string& path,
                                                                              const Json* body) {
  if (!account_.Record().IsSignedIn()) return {std::nullopt, std::string(NotSignedInText)};
  try {
    auto [text, status] = account_.Api().HubRaw(method, path, body, false);
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text.empty() ? std::string(AccountApi::DefaultBody) : text);
    bool object = answer.is_object();
    if (status == 403 && object && answer.contains(ErrorCodeMember)) {
      return {std::nullopt, Base::JsonFields::Text(answer, ErrorCodeMember, "refused")};
    }
    if (status == 413) return {std::nullopt, std::string(TooLargeText)};
    if (status < 200 || status > 299 || !object) return {std::nullopt, StatusPrefix + std::to_string(status)};
    return {answer, std::nullopt};
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: history request failed: ") + e.what());
    return {std::nullopt, std::string(e.what())};
  }
}

std::tuple<std::optional<std::vector<DocSync::HistoryDay>>, std::optional<std::string>, bool> DocSync::HistoryDays() {
  auto [answer, error] = HistoryCall("GET", HistoryDaysPath, nullptr);
  if (!answer) return {std::nullopt, error, true};
  std::vector<HistoryDay> days;
  for (const Json& d : ObjectsOf(*answer, DaysMember)) {
    days.push_back(HistoryDay{static_cast<int32_t>(IntOf(d, DayMember)), Base::JsonFields::Text(d, LabelMember),
                              static_cast<int32_t>(IntOf(d, DocCollection)), static_cast<int32_t>(IntOf(d, OtpCollection))});
  }
  auto keep = answer->find(KeepMember);
  return {days, std::nullopt, keep == answer->end() || !keep->is_boolean() || keep->get<bool>()};
}

std::tuple<std::optional<std::string>, bool, bool> DocSync::HistorySetKeep(bool on) {
  Json body{{KeepMember, on}};
  auto [answer, error] = HistoryCall("POST", HistoryKeepPath, &body);
  if (!answer) return {error, false, false};
  Base::App::Log(std::string("cloud: history keeping set to ") + (on ? "on" : "off"));
  return {std::nullopt, true, Base::JsonFields::Flag(*answer, KeepMember, on)};
}

std::pair<std::optional<std::string>, int32_t> DocSync::HistoryRestore(int32_t day) {
  Json body{{DayMember, day}};
  auto [answer, error] = HistoryCall("POST", HistoryRestorePath, &body);
  if (!answer) return {error, 0};
  auto count = static_cast<int32_t>(IntOf(*answer, CountMember));
  Base::App::Log("cloud: restored day " + std::to_string(day) + ": " + std::to_string(count) + " versions.");
  account_.Loop().WakeSync();
  return {std::nullopt, count};
}

std::optional<std::string> DocSync::HistoryUndelete(const TrashedDoc& doc) {
  Json body{{CollectionMember, doc.Collection}, {IdMember, doc.Id}};
  auto [answer, error] = HistoryCall("POST", HistoryUndeletePath, &body);
  if (!answer) return error;
  Base::App::Log("cloud: undeleted " + doc.Collection + " / " + doc.Id);
  account_.Loop().WakeSync();
  return std::nullopt;
}

std::pair<std::optional<std::vector<DocSync::TrashedDoc>>, std::optional<std::string>> DocSync::HistoryTrash() {
  auto [answer, error] = HistoryCall("GET", HistoryTrashPath, nullptr);
  if (!answer) return {std::nullopt, error};
  auto key = account_.Record().LocalKey();
  if (!key) return {std::nullopt, std::string(NoKeyText)};
  std::vector<TrashedDoc> out;
  for (const Json& item : ObjectsOf(*answer, ItemsMember)) {
    TrashedDoc doc;
    doc.Collection = Base::JsonFields::Text(item, CollectionMember);
    doc.Id = Base::JsonFields::Text(item, IdMember);
    std::string payload = Base::JsonFields::Text(item, PayloadMember);
    if (payload.empty()) continue;
    bool otp = doc.Collection == OtpCollection;
    auto plain = DocCrypt::Open(*key, payload, otp ? OtpAadPrefix + doc.Id : doc.Id);
    if (!plain) continue;
    Json d = ::Pylonar::Base::JsonFields::Read<Json>(*plain);
    if (!d.is_object()) d = Json::object();
    auto text = [&](const Json& o, const char* m) { return Base::JsonFields::Text(o, m); };
    if (otp) {
      doc.Kind = OtpCollection;
      for (const char* m : {"Issuer", "Account"}) {
        std::string part = text(d, m);
        if (!part.empty()) doc.Title += (doc.Title.empty() ? "" : TitleSeparator) + part;
      }
    } else {
      std::string tag = doc.Id.substr(0, doc.Id.find(':'));
      if (tag == std::string(1, HostTag)) {
        doc.Kind = HostKind;
        doc.Title = text(d, "name").empty() ? text(d, "address") : text(d, "name");
      } else if (tag == std::string(1, ForwardTag)) {
        doc.Kind = ForwardKind;
        doc.Title = text(d, "label");
        if (doc.Title.empty()) {
          doc.Title = text(d, "bindHost") + ":" + std::to_string(IntOf(d, "localPort")) + RuleSeparator + text(d, "remoteHost") +
                      ":" + std::to_string(IntOf(d, "remotePort"));
        }
      } else if (tag == std::string(1, MacroTag)) {
        doc.Kind = MacroKind;
        doc.Title = d.contains(MacroMember) && d[MacroMember].is_object() ? text(d[MacroMember], "Name") : "";
      } else {
        doc.Kind = OtherKind;
        doc.Title = doc.Id;
      }
    }
    doc.DeletedAt = IntOf(item, DeletedAtMember);
    out.push_back(std::move(doc));
  }
  return {out, std::nullopt};
}

namespace {

DocSync::Json JsonOf(const DocSync::AddressChange& c) {
  return {{"host", c.HostId}, {"name", c.Name}, {"from", c.From}, {"to", c.To}, {"at", c.At}};
}

}  // namespace

std::vector<DocSync::AddressChange> DocSync::AddressChanges() const {
  std::vector<AddressChange> out;
  for (const Json& e : ObjectsOf(account_.Record().RecordCopy(), AddressChangesEntry)) {
    auto text = [&](const char* m) { return Base::JsonFields::Text(e, m); };
    AddressChange c{text("host"), text("name"), text("from"), text("to"), IntOf(e, "at")};
    if (!c.HostId.empty()) out.push_back(std::move(c));
  }
  return out;
}

void DocSync::NoteAddressChange(const AddressChange& change) {
  Base::App::Log("cloud: a synced document changed the address of host " + change.HostId);
  account_.Record().EditRecord([&](Json& r) {
    Json list = Json::array({JsonOf(change)});
    auto it = r.find(AddressChangesEntry);
    if (it != r.end() && it->is_array())
      for (const Json& e : *it)
        if (e.is_object() && list.size() < MaxAddressChanges) list.push_back(e);
    r[AddressChangesEntry] = std::move(list);
  });
  account_.Record().SaveAccount();
}

void DocSync::DropAddressChange(const AddressChange& change) {
  account_.Record().EditRecord([&](Json& r) {
    auto it = r.find(AddressChangesEntry);
    if (it == r.end() || !it->is_array()) return;
    Json kept = Json::array();
    for (const Json& e : *it)
      if (e != JsonOf(change)) kept.push_back(e);
    r[AddressChangesEntry] = std::move(kept);
  });
  account_.Record().SaveAccount();
}

std::optional<std::string> DocSync::UndoAddressChange(const AddressChange& change) {
  auto host = vault_.Find(change.HostId);
  DropAddressChange(change);
  if (!host || host->Address != change.To) return std::string(AddressMovedText);
  host->Address = change.From;
  vault_.Put(*host);
  Base::App::Log("cloud: the address of host " + change.HostId + " is back as it was");
  account_.Loop().WakeSync();
  return std::nullopt;
}

}  // namespace Pylonar::Cloud
