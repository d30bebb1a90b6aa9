/*
 * Keeps the pairings as JSON objects and works on the whole file each time: a change loads the
 * array, edits it in memory and writes it back. One process-wide mutex is held from the load to
 * the write, so two changes in this process cannot undo each other. Entries that are not objects
 * are skipped when reading but carried over by changes.
 */
#include "main/serve/listener/paired_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/storage.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {

using Json = nlohmann::json;

// The account a pairing is bound to.
constexpr const char* AccountKey = "account";

// The mutex is not recursive. Of takes it, so Contains, which calls Of, must not hold it.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}

std::filesystem::path Path() { return Base::Storage::DataFolder() / PairedStore::FileName; }

struct Loaded {
  Json items = Json::array();
  bool damaged = false;  // a file exists but holds no array
};

// A missing file gives an empty list and is not damage. Parsing runs without exceptions: text that
// is not JSON comes back discarded and sets `damaged`, with `items` left empty.
Loaded Load() {
  Loaded out;
  std::error_code ec;
  if (!std::filesystem::exists(Path(), ec)) return out;
  std::ifstream in(Path(), std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  Json j = Json::parse(text, nullptr, false);
  if (in.bad() || j.is_discarded() || !j.is_array()) out.damaged = true;
  else out.items = std::move(j);
  return out;
}

namespace JsonFields = ::Pylonar::Base::JsonFields;

void RemoveId(Json& items, const std::string& id) {
  Json kept = Json::array();
  for (auto& item : items)
    if (!item.is_object() || JsonFields::Text(item, "id") != id) kept.push_back(std::move(item));
  items = std::move(kept);
}

// The rename has to come before the write, because both use the same path.
void Write(const Loaded& loaded) {
  if (loaded.damaged) {
    std::error_code ec;
    const auto aside = Path().string() + PairedStore::DamagedSuffix;
    std::filesystem::rename(Path(), aside, ec);
    Base::App::Log("Companion host: the paired-device file was damaged; kept aside as " + aside);
  }
  Base::Storage::WriteFileAtomic(Path(), loaded.items.dump());
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PairedStore::List() {
  std::lock_guard lock(Lock());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : Load().items)
    if (item.is_object()) out.emplace_back(JsonFields::Text(item, "name"), JsonFields::Text(item, "id"));
  return out;
}

std::vector<PairedStore::Device> PairedStore::Of(const std::string& account) {
  std::vector<Device> out;
  if (account.empty()) return out;
  std::lock_guard lock(Lock());
  for (const auto& item : Load().items) {
    if (!item.is_object() || JsonFields::Text(item, AccountKey) != account) continue;
    auto time = item.find("time");
    out.push_back({JsonFields::Text(item, "id"), JsonFields::Text(item, "name"),
                   time != item.end() && time->is_number_integer() ? time->get<int64_t>() : 0});
  }
  return out;
}

bool PairedStore::Contains(const std::string& deviceId, const std::string& account) {
  for (const auto& d : Of(account))
    if (d.id == deviceId) return true;
  return false;
}

void PairedStore::Add(const std::string& deviceId, const std::string& name, const std::string& account) {
  std::lock_guard lock(Lock());
  Loaded loaded = Load();
  // Dropping the old entry first keeps one entry per id, whichever account it was bound to before.
  RemoveId(loaded.items, deviceId);
  loaded.items.push_back({{"id", deviceId}, {"name", name}, {"time", Sys::UnixMs()}, {AccountKey, account}});
  Write(loaded);
}

void PairedStore::Remove(const std::string& deviceId) {
  std::lock_guard lock(Lock());
  Loaded loaded = Load();
  RemoveId(loaded.items, deviceId);
  Write(loaded);
}

std::vector<std::string> PairedStore::KeepAccount(const std::string& account) {
  std::lock_guard lock(Lock());
  Loaded loaded = Load();
  std::vector<std::string> gone;
  Json kept = Json::array();
  for (auto& item : loaded.items) {
    const std::string bound = item.is_object() ? JsonFields::Text(item, AccountKey) : std::string();
    // Only an object can give a non-empty `bound`, so reading its id here is valid. With an empty
    // `account`, each bound entry differs from it and goes.
    if (!bound.empty() && bound != account) gone.push_back(JsonFields::Text(item, "id"));
    else kept.push_back(std::move(item));
  }
  // With nothing to remove the file is not touched. That includes a damaged one, which loads as an
  // empty list and so stays in place until a real change.
  if (gone.empty()) return gone;
  loaded.items = std::move(kept);
  Write(loaded);
  return gone;
}

}  // namespace Pylonar::Companion
