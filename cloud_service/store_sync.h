// The synced collections as the store keeps them: each document's newest state with the
// version of the batch that wrote it, one version counter per collection, and the history of
// each document's last state per day.
#pragma once

#include <optional>
#include <string>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

class SyncStore {
 public:
  explicit SyncStore(Store& db) : db_(db) {}

  // The documents changed after `since`, at most `limit`, by version then id: (version, the
  // payload's size in bytes).
  Rows ChangeSizes(const std::string& account, const std::string& collection, int64_t since, int64_t limit);
  // The documents of versions after `since` up to `last`, by version then id: (id, version,
  // deleted, payload).
  Rows Changes(const std::string& account, const std::string& collection, int64_t since, int64_t last);
  // Raises the collection's version (the first is 1) and returns it.
  int64_t NextVersion(const std::string& account, const std::string& collection);
  // The document's version, when it has one.
  std::optional<int64_t> Version(const std::string& account, const std::string& collection, const std::string& id);
  // Writes the document's new state and, with `history`, the state of the day `day` (for a
  // deletion, the payload it had).
  void Write(const std::string& account, const std::string& collection, const std::string& id, int64_t version, bool deleted,
             const std::optional<std::string>& payload, const std::string& device, int64_t now, const std::string& day, bool history);
  // The days of the history, newest first: (day, docs, otp).
  Rows Days(const std::string& account);
  void DropHistory(const std::string& account);
  // Each document's last state on `day` or before: (id, deleted, payload).
  Rows StateOn(const std::string& account, const std::string& collection, const std::string& day);
  // The deleted documents with their last payload, newest deletion first: (collection, id,
  // payload, deleted at).
  Rows Trash(const std::string& account);
  // The document's newest payload in the history, when it has one.
  std::optional<std::optional<std::string>> LastPayload(const std::string& account, const std::string& collection, const std::string& id);
  // Whether the document is deleted, when it is there.
  std::optional<bool> Deleted(const std::string& account, const std::string& collection, const std::string& id);
  // Drops each day's state before `oldest` that a later day up to `oldest` replaces; the
  // rows dropped.
  int64_t Prune(const std::string& oldest);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
