// Merges: the multi-connect bundles by key against the last exchanged text, the AI-key
// documents, and the question before this PC's data first goes into an account.
#include <map>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/guid.h"
#include "main/codes/otp.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/hosts/vault.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

namespace {

struct Bundles {
  std::vector<std::string> order;  // keys in first-seen order
  std::map<std::string, Json> items;  // the later item of a key counts
};

// Text that does not read as an array gives an empty list. With keys a, b, a the order is a, b and
// the second a is the item kept.
Bundles ParseBundles(const std::string& text) {
  Bundles out;
  Json parsed = ::Pylonar::Base::JsonFields::Read<Json>(text);
  if (!parsed.is_array()) return out;
  for (const Json& item : parsed) {
    if (!item.is_object()) continue;
    std::string key = Base::JsonFields::Text(item, DocSync::BundleKeyMember);
    if (!out.items.count(key)) out.order.push_back(key);
    out.items[key] = item;
  }
  return out;
}

// Compares a single member by its dumped text; a missing member equals a JSON null. Differences in
// other members do not count as a change.
bool SameBundle(const Json& a, const Json& b) {
  auto member = [](const Json& j) {
    auto it = j.find(DocSync::BundleSameMember);
    return it == j.end() ? std::string("null") : it->dump();
  };
  return member(a) == member(b);
}

const Json* Find(const Bundles& list, const std::string& key) {
  auto it = list.items.find(key);
  return it == list.items.end() ? nullptr : &it->second;
}

}  // namespace

// With a base this is a three-way merge for each key, in local order and then the keys only the
// account has. A key unchanged here follows the account, also when it is gone there; a key changed
// or added here keeps the local item. Without a base nothing can be recognised as removed, so the
// result is a union.
std::string DocSync::MergeBundles(const std::string& local, const std::string& remote,
                                  const std::optional<std::string>& base) {
  Bundles l = ParseBundles(local), m = ParseBundles(remote);
  Json result = Json::array();
  if (base) {
    Bundles b = ParseBundles(*base);
    std::vector<std::string> keys = l.order;
    for (const auto& k : m.order)
      if (!l.items.count(k)) keys.push_back(k);
    for (const auto& key : keys) {
      const Json *bi = Find(b, key), *li = Find(l, key), *mi = Find(m, key);
      bool changedHere = bi ? (!li || !SameBundle(*li, *bi)) : li != nullptr;
      const Json* take = nullptr;
      if (changedHere) {
        take = li;
        // The key was removed here. If the base and the account both hold the same item, the
        // removal stands; if the account has edited it since, the edit wins and the bundle
        // returns.
        if (!li && mi && !(bi && SameBundle(*mi, *bi))) take = mi;
      } else {
        take = mi;
      }
      if (take) result.push_back(*take);
    }
    return result.dump();
  }
  bool allKnown = true;
  for (const auto& key : l.order) {
    const Json& li = l.items[key];
    bool found = false;
    for (const auto& [mk, mi] : m.items) found = found || (mk == key && SameBundle(li, mi));
    allKnown = allKnown && found;
  }
  // The account's text goes back untouched, not dumped again, so that its hash matches the one
  // ApplyItem records and no upload follows. An empty local list ends here too.
  if (allKnown) return remote;
  for (const auto& key : l.order) result.push_back(l.items[key]);
  for (const auto& key : m.order)
    if (!l.items.count(key)) result.push_back(m.items[key]);
  return result.dump();
}

// Starts from the account's document and appends the local entries whose key it lacks, so its
// other members and its entries' order survive.
std::string DocSync::MergeAiKeys(const std::string& incoming, const std::string& local) {
  Json in = ::Pylonar::Base::JsonFields::Read<Json>(incoming);
  if (!in.is_object()) in = Json::object();
  Json entries = in.contains(AiEntriesMember) && in[AiEntriesMember].is_array() ? in[AiEntriesMember] : Json::array();
  std::set<std::string> keys, ids;
  for (const Json& e : entries) {
    if (!e.is_object()) continue;
    keys.insert(Base::JsonFields::Text(e, AiKeyMember));
    ids.insert(Base::JsonFields::Text(e, AiIdMember));
  }
  Json mine = ::Pylonar::Base::JsonFields::Read<Json>(local);
  if (mine.is_object() && mine.contains(AiEntriesMember) && mine[AiEntriesMember].is_array()) {
    for (Json e : mine[AiEntriesMember]) {
      if (!e.is_object()) continue;
      std::string key = Base::JsonFields::Text(e, AiKeyMember);
      if (key.empty() || keys.count(key)) continue;
      // The same id with a different key is another entry, so the local one gets a fresh id
      // instead of clashing. Ids and keys are noted as entries are added, which also drops
      // repeated keys within the local list.
      if (ids.count(Base::JsonFields::Text(e, AiIdMember))) e[AiIdMember] = Base::NewGuid();
      keys.insert(key);
      ids.insert(Base::JsonFields::Text(e, AiIdMember));
      entries.push_back(std::move(e));
    }
  }
  in[AiEntriesMember] = std::move(entries);
  return in.dump();
}

}  // namespace Pylonar::Cloud
