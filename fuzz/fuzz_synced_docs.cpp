// Documents another device of the account syncs to this PC: a macro document and the AI keys
// document. Checks that a synced macro's stored form reads back the same, that it never arrives
// with a schedule or without this PC's copied-from mark, and that an AI keys document neither
// picks the active entry nor gives any entry an address the person did not agree to. And the
// sync's own merges of what another device sent with this PC's text (the multi-connect bundles,
// with and without the last text both sides had; the AI keys document): every merged bundle
// comes from one of the two sides under a key of its own, a bundle unchanged here since the
// last exchange takes the other side's, and no local AI key is lost or shares an id.
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "platform/json_fields.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/hosts/vault.h"
#include "main/macros/macro.h"
#include "main/ssh/assist/ai_key_store.h"

using namespace Pylonar;

namespace {

void MacroDocument(std::string_view text, bool haveLocal) {
  // As the sync reads a document: through the limited reader.
  const auto doc = Base::JsonFields::Read<nlohmann::json>(text);
  if (!doc.is_object() || !doc.contains(Cloud::DocSync::MacroMember)) return;
  Macros::Macro synced;
  try {
    synced = Macros::Macro::FromJson(nlohmann::ordered_json::parse(doc[Cloud::DocSync::MacroMember].dump()));
  } catch (const Macros::MacroFormatError&) {
    return;
  }
  // The stored form is stable (a schedule that never runs is stored as none).
  const auto once = synced.ToJson();
  FUZZ_CHECK(Macros::Macro::FromJson(once).ToJson() == once);
  std::optional<Macros::Macro> local;
  if (haveLocal) {
    local = synced;
    local->FromHost = "this PC's mark";
    Macros::MacroSchedule every;
    every.Mode = Macros::MacroSchedule::Modes::EVERY;
    every.EveryMinutes = 7;
    local->Schedule = every;
  }
  Macros::Macro kept = synced;
  Cloud::DocSync::KeepLocalMarks(local, kept);
  if (!local) {
    FUZZ_CHECK(!kept.Schedule);
    FUZZ_CHECK(kept.FromHost == synced.FromHost);
  } else {
    FUZZ_CHECK(kept.FromHost == local->FromHost);
    // Only the schedule could differ from the local copy: it keeps this PC's.
    FUZZ_CHECK(kept.Schedule == local->Schedule);
  }
  // New steps from elsewhere: whatever the document says, no schedule.
  Macros::Macro changed = synced;
  changed.Name += "+";
  if (local) {
    Cloud::DocSync::KeepLocalMarks(local, changed);
    FUZZ_CHECK(!changed.Schedule);
  }
}

void AiDocument(std::string_view text) {
  static Hosts::Vault vault;
  static constexpr const char* Own = "https://own.example/v1";
  Ssh::AiKeyStore store(vault);
  store.Clear();
  store.Put({"k1", "Work", "custom", "sk-work", "m", Own});
  store.Put({"k2", "Home", "custom", "sk-home", "m", Own});
  store.SetActive("k2");
  try {
    store.Import(std::string(text));
  } catch (const std::invalid_argument&) {
    return;
  }
  bool k2 = false;
  for (const auto& e : store.Entries()) {
    // Without the person's yes no entry moves, and a new one has no address at all.
    FUZZ_CHECK(e.Address.empty() || e.Address == Own);
    k2 = k2 || e.Id == "k2";
  }
  if (k2) {
    FUZZ_CHECK(store.Active() && store.Active()->Id == "k2");
  }
}

// Up to three texts of the input, cut at NUL bytes.
std::vector<std::string> Parts(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at = 0; out.size() < 2;) {
    const size_t cut = text.find('\0', at);
    if (cut == std::string_view::npos) break;
    out.emplace_back(text.substr(at, cut - at));
    text.remove_prefix(cut + 1);
  }
  out.emplace_back(text);
  while (out.size() < 3) out.emplace_back();
  return out;
}

using Json = nlohmann::json;

// The bundles of a text as the merge reads them: objects of an array, the later of a key counting.
std::map<std::string, Json> BundlesOf(const std::string& text) {
  std::map<std::string, Json> out;
  const Json parsed = Base::JsonFields::Read<Json>(text);
  if (!parsed.is_array()) return out;
  for (const Json& item : parsed)
    if (item.is_object()) out[Base::JsonFields::Text(item, Cloud::DocSync::BundleKeyMember)] = item;
  return out;
}

Json SameOf(const Json& bundle) {
  auto it = bundle.find(Cloud::DocSync::BundleSameMember);
  return it == bundle.end() ? Json() : *it;
}

void Bundles(std::string_view text, bool withBase) {
  const auto parts = Parts(text);
  const std::string &local = parts[0], &remote = parts[1];
  const std::optional<std::string> base = withBase ? std::optional<std::string>(parts[2]) : std::nullopt;
  const std::string merged = Cloud::DocSync::MergeBundles(local, remote, base);
  // The other side's text taken whole is the one answer that is not a merge of its own.
  if (!withBase && merged == remote) return;
  const Json out = Base::JsonFields::Read<Json>(merged);
  FUZZ_CHECK(out.is_array());
  const auto l = BundlesOf(local), r = BundlesOf(remote);
  const auto b = withBase ? BundlesOf(*base) : std::map<std::string, Json>{};
  std::set<std::string> keys;
  for (const Json& item : out) {
    FUZZ_CHECK(item.is_object());
    const std::string key = Base::JsonFields::Text(item, Cloud::DocSync::BundleKeyMember);
    FUZZ_CHECK(keys.insert(key).second);
    const auto li = l.find(key), ri = r.find(key);
    FUZZ_CHECK((li != l.end() && li->second == item) || (ri != r.end() && ri->second == item));
  }
  if (!withBase) {
    // Without a common text nothing of this PC's is dropped.
    for (const auto& [key, item] : l) FUZZ_CHECK(keys.count(key));
    return;
  }
  for (const auto& [key, item] : l) {
    const auto bi = b.find(key);
    if (bi == b.end() || SameOf(bi->second) != SameOf(item)) {
      // Changed here (or new here): this PC's bundle stands.
      FUZZ_CHECK(keys.count(key));
      continue;
    }
    // Unchanged here since the last exchange: the other side's bundle, or none where it dropped it.
    const auto ri = r.find(key);
    FUZZ_CHECK(keys.count(key) == (ri != r.end() ? 1u : 0u));
  }
}

void AiMerge(std::string_view text) {
  const auto parts = Parts(text);
  const std::string& incoming = parts[0];
  const std::string& local = parts[1];
  const std::string merged = Cloud::DocSync::MergeAiKeys(incoming, local);
  const Json out = Base::JsonFields::Read<Json>(merged);
  FUZZ_CHECK(out.is_object() && out.contains(Cloud::DocSync::AiEntriesMember) &&
             out[Cloud::DocSync::AiEntriesMember].is_array());
  const Json& entries = out[Cloud::DocSync::AiEntriesMember];
  std::set<std::string> keys;
  for (const Json& e : entries)
    if (e.is_object()) keys.insert(Base::JsonFields::Text(e, Cloud::DocSync::AiKeyMember));
  // Every key this PC holds is in the merge; an entry brought from here has an id no other entry has.
  const Json in = Base::JsonFields::Read<Json>(incoming);
  const size_t fromThere = in.is_object() && in.contains(Cloud::DocSync::AiEntriesMember) &&
                                   in[Cloud::DocSync::AiEntriesMember].is_array()
                               ? in[Cloud::DocSync::AiEntriesMember].size()
                               : 0;
  FUZZ_CHECK(entries.size() >= fromThere);
  std::multiset<std::string> ids;
  for (const Json& e : entries)
    if (e.is_object()) ids.insert(Base::JsonFields::Text(e, Cloud::DocSync::AiIdMember));
  for (size_t i = fromThere; i < entries.size(); ++i) {
    FUZZ_CHECK(entries[i].is_object());
    FUZZ_CHECK(ids.count(Base::JsonFields::Text(entries[i], Cloud::DocSync::AiIdMember)) == 1);
  }
  const Json mine = Base::JsonFields::Read<Json>(local);
  if (mine.is_object() && mine.contains(Cloud::DocSync::AiEntriesMember) && mine[Cloud::DocSync::AiEntriesMember].is_array())
    for (const Json& e : mine[Cloud::DocSync::AiEntriesMember])
      if (e.is_object() && !Base::JsonFields::Text(e, Cloud::DocSync::AiKeyMember).empty())
        FUZZ_CHECK(keys.count(Base::JsonFields::Text(e, Cloud::DocSync::AiKeyMember)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::PrivateDataHome();
  if (size == 0 || size > 65536) return 0;
  const std::string_view text = Fuzz::Text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: MacroDocument(text, false); break;
    case 1: MacroDocument(text, true); break;
    case 2: AiDocument(text); break;
    case 3: Bundles(text, false); break;
    case 4: Bundles(text, true); break;
    default: AiMerge(text); break;
  }
  return 0;
}
