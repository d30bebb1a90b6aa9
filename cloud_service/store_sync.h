// The synced collections as the store keeps them: each document's newest state with the
// version of the batch that wrote it, one version counter per collection, and the history of
// each document's last state per day.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud_service/store.h"
#include "cloud_service/store_records.h"

namespace Pylonar::CloudService {

// The size of a changed document's payload, in bytes.
struct ChangeSize {
  int64_t version = 0, bytes = 0;
};

struct DocumentChange {
  std::string id;
  int64_t version = 0;
  bool deleted = false;
  std::string payload;  // of a document that is not deleted
};

// A day of the history: how many documents of each collection it holds a state of.
struct HistoryDay {
  std::string day;
  int64_t docs = 0, otp = 0;
};

// A document's state in the history.
struct DocumentState {
  std::string id;
  bool deleted = false;
  std::optional<std::string> payload;
};

struct TrashItem {
  std::string collection, id, payload;
  int64_t deletedAt = 0;
};

// A document of an uploaded batch.
struct UploadedDocument {
  std::string id;
  bool deleted = false;
  std::optional<std::string> payload;  // of one that is not deleted
  std::optional<int64_t> baseVersion;  // the version it was changed from, when it says
};

// A batch of documents for one collection, with what its upload decided on as it read it.
struct DocumentBatch {
  std::string account, collection, device;
  std::vector<UploadedDocument> docs;
  bool history = false;           // whether the account keeps its history
  std::vector<RecordRead> reads;  // the records that decided it (the key's, the history's)
  int64_t now = 0;
  std::string day;  // of `now`
};

struct UploadedBatch {
  bool changed = false;       // a record of `reads` changed since: nothing was written
  int64_t version = 0;        // the batch's version
  std::vector<bool> written;  // per document: false for one changed since its base version
};

// A document put back from the trash: its new version, none when it was not in the trash.
using Undeleted = std::optional<int64_t>;

class SyncStore {
 public:
  explicit SyncStore(Store& db) : db_(db) {}

  // The documents changed after `since`, at most `limit`, by version then id.
  std::vector<ChangeSize> ChangeSizes(const std::string& account, const std::string& collection, int64_t since, int64_t limit);
  // The documents of versions after `since` up to `last`, by version then id.
  std::vector<DocumentChange> Changes(const std::string& account, const std::string& collection, int64_t since, int64_t last);
  // Raises the collection's version (the first is 1) and returns it.
  int64_t NextVersion(const std::string& account, const std::string& collection);
  // The document's version, when it has one.
  std::optional<int64_t> Version(const std::string& account, const std::string& collection, const std::string& id);
  // Writes the document's new state and, with `history`, the state of the day `day` (for a
  // deletion, the payload it had).
  void Write(const std::string& account, const std::string& collection, const std::string& id, int64_t version, bool deleted,
             const std::optional<std::string>& payload, const std::string& device, int64_t now, const std::string& day, bool history);
  // Writes the batch as one new version of its collection, where the records that decided it
  // are still as read, in one transaction: a document whose base version is older than the
  // one kept is not written.
  UploadedBatch Upload(const DocumentBatch& batch);
  // Puts every document back to its last state of `day` or before, as one new version of each
  // collection that has one, in one transaction (the history keeps it on `today`, of `now`);
  // how many documents.
  int64_t Restore(const std::string& account, const std::string& day, const std::string& device, int64_t now,
                  const std::string& today);
  // Puts the document back from the trash to its last payload, as a new version, in one
  // transaction.
  Undeleted Undelete(const std::string& account, const std::string& collection, const std::string& id,
                     const std::string& device, int64_t now, const std::string& today);
  // Puts the account's record of whether it keeps its history (`record`, its text); turned off,
  // the history goes with it, in one transaction.
  void KeepHistory(const std::string& account, bool keep, const std::string& record, int64_t now);
  // The days of the history, newest first.
  std::vector<HistoryDay> Days(const std::string& account);
  void DropHistory(const std::string& account);
  // Each document's last state on `day` or before.
  std::vector<DocumentState> StateOn(const std::string& account, const std::string& collection, const std::string& day);
  // The deleted documents with their last payload, newest deletion first.
  std::vector<TrashItem> Trash(const std::string& account);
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
