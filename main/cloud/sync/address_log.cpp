/*
 * Keeps a list of address changes that sync made to hosts, newest first, in the account record,
 * and can put an old address back. Adding and dropping each rewrite the list inside one record
 * edit and then save the record.
 */
#include "main/cloud/sync/address_log.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account.h"
#include "main/cloud/sync/sync_record.h"
#include "main/hosts/vault.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

namespace {

Json JsonOf(const AddressLog::AddressChange& c) {
  return {{"host", c.HostId}, {"name", c.Name}, {"from", c.From}, {"to", c.To}, {"at", c.At}};
}

}  // namespace

std::vector<AddressLog::AddressChange> AddressLog::Changes() const {
  std::vector<AddressChange> out;
  for (const Json& e : SyncRecord::Objects(account_.Record().RecordCopy(), Entry)) {
    auto text = [&](const char* m) { return Base::JsonFields::Text(e, m); };
    AddressChange c{text("host"), text("name"), text("from"), text("to"), Base::JsonFields::Whole(e, "at", 0)};
    // An entry without a host id could not be undone, so it is not listed.
    if (!c.HostId.empty()) out.push_back(std::move(c));
  }
  return out;
}

void AddressLog::Note(const AddressChange& change) {
  Base::App::Log("cloud: a synced document changed the address of host " + change.HostId);
  account_.Record().EditRecord([&](Json& r) {
    Json list = Json::array({JsonOf(change)});
    auto it = r.find(Entry);
    if (it != r.end() && it->is_array())
      for (const Json& e : *it)
        if (e.is_object() && list.size() < MaxChanges) list.push_back(e);
    r[Entry] = std::move(list);
  });
  account_.Record().SaveAccount();
}

void AddressLog::Drop(const AddressChange& change) {
  account_.Record().EditRecord([&](Json& r) {
    auto it = r.find(Entry);
    if (it == r.end() || !it->is_array()) return;
    Json kept = Json::array();
    for (const Json& e : *it)
      if (e != JsonOf(change)) kept.push_back(e);
    r[Entry] = std::move(kept);
  });
  account_.Record().SaveAccount();
}

std::optional<std::string> AddressLog::Undo(const AddressChange& change) {
  auto host = vault_.Find(change.HostId);
  // The entry goes whether or not the undo succeeds. If the host is gone or its address has
  // changed again since, nothing is overwritten and the caller gets a text instead.
  Drop(change);
  if (!host || host->Address != change.To) return std::string(MovedText);
  host->Address = change.From;
  vault_.Put(*host);
  Base::App::Log("cloud: the address of host " + change.HostId + " is back as it was");
  account_.Loop().WakeSync();
  return std::nullopt;
}

}  // namespace Pylonar::Cloud
