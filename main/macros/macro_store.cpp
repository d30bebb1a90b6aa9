#include "main/macros/macro_store.h"

#include <algorithm>

#include "platform/json_fields.h"
#include "main/macros/macro_json.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/files.h"

namespace Pylonar::Macros {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace MacroJson;

namespace {

constexpr const char* TimeMsKey = "TimeMs";
constexpr const char* HostIdKey = "HostId";
constexpr const char* ViaKey = "Via";
constexpr const char* ResultKey = "Result";
constexpr const char* DoneKey = "Done";
constexpr const char* TotalKey = "Total";
constexpr const char* DurationMsKey = "DurationMs";

constexpr const char* ViaNames[] = {"DIRECT", "SCHEDULE", "CHAIN", "GESTURE", "DECK", "BAR"};
constexpr const char* ResultNames[] = {"DONE", "STOPPED", "DISCONNECTED", "SKIPPED", "NOT_FOUND"};

constexpr const char* HistorySaveFailed = "Macro history: cannot save: ";
constexpr const char* StoreSaveFailed = "Macros: cannot save: ";
// Suffix of the copy kept of a file whose content could not all be read, before the next
// change replaces it.
constexpr const char* AsideSuffix = ".unreadable";

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Keeps a copy of a file that did not load whole, so that the next write loses nothing for good.
void KeepAside(const fs::path& path, const std::string& why) {
  std::error_code ec;
  fs::path aside = path;
  aside += AsideSuffix;
  fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  Base::Platform::Log(path.filename().string() + ": " + why + "; a copy is kept as " + aside.filename().string());
}

std::string EnumText(const Json& o, const char* key) { return Base::JsonFields::Text(o, key, Base::DefaultText); }

}  // namespace

// ---- MacroLog ----

Json MacroLog::ToJson() const {
  Json o = Json::object();
  o[TimeMsKey] = TimeMs;
  o[HostIdKey] = HostId;
  o[Macro::IdKey] = MacroId;
  o[Macro::NameKey] = MacroName;
  auto via = static_cast<int32_t>(Via);
  auto result = static_cast<int32_t>(Result);
  o[ViaKey] = via >= 0 && via < 6 ? ViaNames[via] : ViaNames[0];
  o[ResultKey] = result >= 0 && result < 5 ? ResultNames[result] : ResultNames[0];
  o[DoneKey] = Done;
  o[TotalKey] = Total;
  o[DurationMsKey] = DurationMs;
  return o;
}

MacroLog MacroLog::FromJson(const Json& o) {
  MacroLog e;
  e.TimeMs = Int<int64_t>(o, TimeMsKey, 0);
  e.DurationMs = Int<int64_t>(o, DurationMsKey, 0);
  e.HostId = Text(o, HostIdKey);
  e.MacroId = Text(o, Macro::IdKey);
  e.MacroName = Text(o, Macro::NameKey);
  e.Via = static_cast<Vias>(ParseMacroEnum(EnumText(o, ViaKey), ViaNames, 6).value_or(0));
  e.Result = static_cast<Results>(ParseMacroEnum(EnumText(o, ResultKey), ResultNames, 5).value_or(0));
  e.Done = Int<int32_t>(o, DoneKey, 0);
  e.Total = Int<int32_t>(o, TotalKey, 0);
  return e;
}

// ---- MacroHistory ----

MacroHistory& MacroHistory::Instance() {
  // Never destroyed: late threads may still add runs.
  static MacroHistory* h = new MacroHistory();
  return *h;
}

MacroHistory::MacroHistory() : path_(Hosts::Vault::DataFolder() / FileName) {
  auto text = Sys::ReadWholeFile(path_);
  if (!text) return;
  bool lost = false;
  try {
    Json root = Json::parse(*text);
    if (root.is_array()) {
      for (const auto& e : root) {
        if (!e.is_object()) continue;
        try {
          entries_.push_back(MacroLog::FromJson(e));
        } catch (const std::exception&) {
          lost = true;
        }
      }
    } else {
      lost = true;
    }
  } catch (const std::exception&) {
    entries_.clear();
    lost = true;
  }
  if (entries_.size() > MaxEntries) entries_.resize(MaxEntries);
  if (lost) KeepAside(path_, "some runs could not be read");
}

MacroHistory::List MacroHistory::For(const std::string& hostId) {
  std::lock_guard lock(mu_);
  List out;
  for (const auto& e : entries_) {
    if (e.HostId == hostId) out.push_back(e);
  }
  return out;
}

MacroHistory::List MacroHistory::Entries() {
  std::lock_guard lock(mu_);
  return entries_;
}

void MacroHistory::Change(const std::function<List(const List&)>& edit) {
  std::string failure;
  {
    std::lock_guard lock(mu_);
    entries_ = edit(entries_);
    Json arr = Json::array();
    for (const auto& e : entries_) arr.push_back(e.ToJson());
    try {
      Hosts::Vault::WriteFileAtomic(path_, Dump(arr));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) Base::Platform::Log(HistorySaveFailed + failure);
  changed_();
}

void MacroHistory::Add(const MacroLog& entry) {
  Change([&](const List& old) {
    List next;
    next.reserve(std::min(old.size() + 1, MaxEntries));
    next.push_back(entry);
    for (size_t i = 0; i < old.size() && next.size() < MaxEntries; ++i) next.push_back(old[i]);
    return next;
  });
}

void MacroHistory::RemoveFor(const std::string& hostId) {
  Change([&](const List& old) {
    List next;
    for (const auto& e : old) {
      if (e.HostId != hostId) next.push_back(e);
    }
    return next;
  });
}

// ---- MacroStore ----

MacroStore& MacroStore::Instance() {
  static MacroStore* s = new MacroStore();
  return *s;
}

MacroStore::MacroStore() : path_(Hosts::Vault::DataFolder() / FileName) {
  auto text = Sys::ReadWholeFile(path_);
  if (!text) return;
  bool lost = false;
  try {
    Json root = Json::parse(*text);
    if (root.is_object()) {
      for (const auto& [host, value] : root.items()) {
        if (!value.is_array()) {
          lost = true;
          continue;
        }
        List list;
        for (const auto& e : value) {
          if (!e.is_object()) continue;
          try {
            list.push_back(Macro::FromJson(e));
          } catch (const std::exception&) {
            lost = true;
          }
        }
        if (!list.empty()) hosts_[host] = std::move(list);
      }
    } else {
      lost = true;
    }
  } catch (const std::exception&) {
    hosts_.clear();
    lost = true;
  }
  if (lost) KeepAside(path_, "some macros could not be read");
}

MacroStore::List MacroStore::ForHost(const std::string& hostId) {
  std::lock_guard lock(mu_);
  auto it = hosts_.find(hostId);
  return it == hosts_.end() ? List{} : it->second;
}

MacroStore::Map MacroStore::Snapshot() {
  std::lock_guard lock(mu_);
  return hosts_;
}

void MacroStore::Change(const std::string& hostId, const std::function<List(const List&)>& edit, bool fromSync) {
  std::string failure;
  {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(hostId);
    List next = edit(it == hosts_.end() ? List{} : it->second);
    if (!next.empty()) hosts_[hostId] = std::move(next);
    else hosts_.erase(hostId);
    Json root = Json::object();
    for (const auto& [host, list] : hosts_) {
      Json arr = Json::array();
      for (const auto& m : list) arr.push_back(m.ToJson());
      root[host] = std::move(arr);
    }
    try {
      Hosts::Vault::WriteFileAtomic(path_, Dump(root));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) Base::Platform::Log(StoreSaveFailed + failure);
  changed_(fromSync);
}

void MacroStore::Add(const std::string& hostId, const Macro& macro) {
  Change(hostId, [&](const List& old) {
    List next = old;
    next.push_back(macro);
    return next;
  }, false);
}

void MacroStore::Remove(const std::string& hostId, const std::string& macroId) {
  Change(hostId, [&](const List& old) {
    List next;
    for (const auto& m : old) {
      if (m.Id != macroId) next.push_back(m);
    }
    return next;
  }, false);
}

void MacroStore::Replace(const std::string& hostId, const Macro& macro) {
  Change(hostId, [&](const List& old) {
    List next = old;
    for (auto& m : next) {
      if (m.Id == macro.Id) m = macro;
    }
    return next;
  }, false);
}

void MacroStore::Apply(const std::string& hostId, const std::string& macroId, const std::optional<Macro>& macro) {
  Change(hostId, [&](const List& old) {
    List next;
    if (!macro) {
      for (const auto& m : old) {
        if (m.Id != macroId) next.push_back(m);
      }
      return next;
    }
    next = old;
    auto it = std::find_if(next.begin(), next.end(), [&](const Macro& m) { return m.Id == macroId; });
    if (it != next.end()) *it = *macro;
    else next.push_back(*macro);
    return next;
  }, true);
}

}  // namespace Pylonar::Macros
