// The service's document collections for the tests, on the cloud double (header only).
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/sync/doc_sync.h"

namespace Pylonar::Tests {

using Cloud::DocCrypt;
using Cloud::DocSync;

// The service's two collections, as the double keeps them: one version per accepted batch,
// pages of `page` items, refused identifiers on demand, bundles refused against an old base.
struct SyncService {
  using Json = nlohmann::json;
  // A deleted document stays in the map as a version without payload, so that the change feed can
  // still report the deletion.
  struct Doc {
    int64_t version = 0;
    bool deleted = false;
    std::string payload;
  };
  // Held by both request handlers and by the helpers below, which tests call while the double may
  // be answering.
  std::mutex mu;
  std::map<std::string, std::map<std::string, Doc>> docs;  // collection -> id -> doc
  // Shared by both collections and by the other device's edits. The first version is 1, so a
  // cursor of 0 sees everything.
  int64_t counter = 0;
  // Must be at least 1: the paging loop looks at the item before the current one once the page is
  // full.
  size_t page = 2;
  std::set<std::string> reject;
  // The document count of each upload, noted before any document is checked, so refused uploads
  // are in it too.
  std::vector<size_t> batches;

  // The handlers keep a pointer to this object, so it must stay in place while the double answers;
  // the collection's name is copied into each.
  void Attach(CloudDouble& cloud) {
    for (std::string c : {DocSync::DocCollection, DocSync::OtpCollection}) {
      cloud.On("GET", std::string(Cloud::DocFeed::FeedPrefix) + c + "/changes", [this, c](const CloudDouble::Request& r) {
        // The 6 skips "since=" itself; the number ends at the first character that is not a digit.
        int64_t since = std::stoll(r.target.substr(r.target.find("since=") + 6));
        std::lock_guard lock(mu);
        std::vector<std::pair<int64_t, Json>> newer;
        for (const auto& [id, d] : docs[c]) {
          if (d.version <= since) continue;
          Json item{{"id", id}, {"version", d.version}};
          if (d.deleted) item["deleted"] = true;
          else item["payload"] = d.payload;
          newer.emplace_back(d.version, item);
        }
        // The map yields documents by id, but a cursor needs them by version. The stable sort
        // keeps the id order within one version.
        std::stable_sort(newer.begin(), newer.end(), [](auto& a, auto& b) { return a.first < b.first; });
        // With a page of 2 and versions 3, 4, 4, 5, the page takes three items, since the second 4
        // belongs with the first, and reports more; the next request from 4 gets just the 5.
        Json items = Json::array();
        // A page never splits one version, so the client's cursor stays exact.
        size_t n = 0;
        while (n < newer.size() && (n < page || newer[n].first == newer[n - 1].first)) items.push_back(newer[n++].second);
        return CloudDouble::Answer{200, Json{{"items", items}, {"more", n < newer.size()}}.dump()};
      });
      cloud.On("POST", std::string(Cloud::DocFeed::FeedPrefix) + c, [this, c](const CloudDouble::Request& r) {
        Json body = Json::parse(r.body);
        std::lock_guard lock(mu);
        // The whole batch shares one version, which is used up even if every document in it is
        // rejected.
        int64_t version = ++counter;
        Json rejected = Json::array();
        batches.push_back(body["docs"].size());
        for (const Json& d : body["docs"]) {
          std::string id = d["id"];
          // These members are the client's own notes; an upload that carries one is answered with
          // 400.
          if (d.contains("localHash") || d.contains("localDeletion") || d.contains("localText")) return CloudDouble::Answer{400, "{}"};
          // Against a stored version 5, a baseVersion of 4 is stale and 5 is accepted. A document
          // without baseVersion, or with an unknown id, is never stale.
          bool stale = d.contains("baseVersion") && docs[c].count(id) && d["baseVersion"].get<int64_t>() < docs[c][id].version;
          if (reject.count(id) || stale) {
            rejected.push_back(id);
            continue;
          }
          docs[c][id] = Doc{version, d.value("deleted", false), d.value("payload", "")};
        }
        return CloudDouble::Answer{200, Json{{"version", version}, {"rejected", rejected}}.dump()};
      });
    }
  }
  // What another device of the account uploads.
  void PutFromOther(const std::string& c, const std::string& id, const std::string& key, const std::string& text) {
    std::lock_guard lock(mu);
    // The id is bound into the seal, with a prefix for codes; Open must build the same string or
    // the payload won't open.
    std::string aad = c == DocSync::OtpCollection ? DocSync::OtpAadPrefix + id : id;
    docs[c][id] = Doc{++counter, false, DocCrypt::Seal(key, text, aad)};
  }
  void DeleteFromOther(const std::string& c, const std::string& id) {
    std::lock_guard lock(mu);
    docs[c][id] = Doc{++counter, true, ""};
  }
  std::optional<std::string> Open(const std::string& c, const std::string& id, const std::string& key) {
    std::lock_guard lock(mu);
    auto it = docs[c].find(id);
    // No value for an unknown or deleted document, before any decryption is tried.
    if (it == docs[c].end() || it->second.deleted) return std::nullopt;
    return DocCrypt::Open(key, it->second.payload, c == DocSync::OtpCollection ? DocSync::OtpAadPrefix + id : id);
  }
  bool Deleted(const std::string& c, const std::string& id) {
    std::lock_guard lock(mu);
    // The count comes first because operator[] would add an empty document for an unknown id.
    return docs[c].count(id) && docs[c][id].deleted;
  }
};

}  // namespace Pylonar::Tests
