// The sync's entries of the account record: read and written through the record's lock, as
// every edit of it is. The record is saved by whoever finished a change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/cloud/account/account_record.h"

namespace Pylonar::Cloud::SyncRecord {

// A whole-number entry; 0 when missing or not an integer.
inline int64_t Int(AccountRecord& record, const char* entry) {
  nlohmann::json copy = record.RecordCopy();
  auto it = copy.find(entry);
  return it != copy.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

inline std::string Text(AccountRecord& record, const char* entry) {
  return Base::JsonFields::Text(record.RecordCopy(), entry);
}

// Sets the entry, or removes it for no value.
inline void Set(AccountRecord& record, const char* entry, std::optional<nlohmann::json> value) {
  record.EditRecord([&](nlohmann::json& r) {
    if (value) {
      r[entry] = std::move(*value);
    } else {
      r.erase(entry);
    }
  });
}

// The objects of an array member (of the record or of an answer); other entries are skipped.
inline std::vector<nlohmann::json> Objects(const nlohmann::json& o, const char* member) {
  std::vector<nlohmann::json> out;
  auto it = o.find(member);
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_object()) out.push_back(e);
  return out;
}

// The table of `entry`, created empty (and stored) when missing.
inline nlohmann::json TakeTable(AccountRecord& record, const char* entry) {
  nlohmann::json table;
  bool created = false;
  record.EditRecord([&](nlohmann::json& r) {
    auto it = r.find(entry);
    if (it == r.end() || !it->is_object()) {
      r[entry] = nlohmann::json::object();
      created = true;
    }
    table = r[entry];
  });
  if (created) record.SaveAccount();
  return table;
}

}  // namespace Pylonar::Cloud::SyncRecord
