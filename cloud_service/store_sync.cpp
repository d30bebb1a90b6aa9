/*
 * Keeps synced documents in three tables: collections holds the version counters, documents the
 * newest states, document_history one state per document and day. Upload, Restore and Undelete
 * each run a transaction that takes a number from NextVersion and hands it to Write, so a reader
 * that remembers the last version it saw can ask Changes for what came later. A deletion leaves
 * its row in documents with a NULL payload; the text lives on only in the history, where Trash and
 * Undelete find it. Days are compared as text, so they must sort in date order.
 */
#include "cloud_service/store_sync.h"

#include "cloud_service/store_dialect.h"

namespace Pylonar::CloudService {

// A deleted document has a NULL payload and counts as 0 bytes. Documents of one batch share a
// version, so `limit` can stop partway through it: with versions 4, 5, 5 and a limit of 2, the
// second 5 is left out.
std::vector<ChangeSize> SyncStore::ChangeSizes(const std::string& account, const std::string& collection, int64_t since, int64_t limit) {
  // A text's bytes, not its characters.
  return ReadEach(db_.Query("SELECT version, COALESCE(" + db_.dialect().ByteLength("payload") +
                                ", 0) FROM documents WHERE account_id = ? AND collection = ? AND version > ? ORDER BY version, id LIMIT ?",
                            {account, collection, since, limit}),
                  [](const Row& r) { return ChangeSize{.version = r.Int(0), .bytes = r.Int(1)}; });
}

// A document has one row, so one written at version 4 and again at 5 comes back once, as it was
// left at 5.
std::vector<DocumentChange> SyncStore::Changes(const std::string& account, const std::string& collection, int64_t since, int64_t last) {
  return ReadEach(db_.Query("SELECT id, version, deleted, payload FROM documents WHERE account_id = ? AND collection = ? AND version > ? "
                            "AND version <= ? ORDER BY version, id",
                            {account, collection, since, last}),
                  [](const Row& r) { return DocumentChange{.id = r.Text(0), .version = r.Int(1), .deleted = r.Int(2) != 0, .payload = r.Text(3)}; });
}

int64_t SyncStore::NextVersion(const std::string& account, const std::string& collection) {
  // Inserting or raising in one statement leaves no gap between a read and a write: a new
  // collection gets 1, one at 7 gets 8.
  Rows v = db_.Query(
      "INSERT INTO collections (account_id, name, version) VALUES (?, ?, 1) ON CONFLICT (account_id, name) DO UPDATE SET version = collections.version + 1 "
      "RETURNING version",
      {account, collection});
  return v.empty() ? 1 : v[0].Int(0);
}

std::optional<int64_t> SyncStore::Version(const std::string& account, const std::string& collection, const std::string& id) {
  Rows cur = db_.Query("SELECT version FROM documents WHERE account_id = ? AND collection = ? AND id = ?", {account, collection, id});
  if (cur.empty()) return std::nullopt;
  return cur[0].Int(0);
}

// `payload` must hold a text unless `deleted` is set, as it is dereferenced below. Upload, Restore
// and Undelete call this inside their transactions, so both tables change together.
void SyncStore::Write(const std::string& account, const std::string& collection, const std::string& id, int64_t version, bool deleted,
                      const std::optional<std::string>& payload, const std::string& device, int64_t now, const std::string& day, bool history) {
  std::optional<std::string> kept = payload;
  // The old text must be read before the upsert below, which sets the payload to NULL. With no
  // live row to read, the history gets NULL too.
  if (deleted) {
    Rows old = db_.Query("SELECT payload FROM documents WHERE account_id = ? AND collection = ? AND id = ? AND deleted = 0", {account, collection, id});
    kept = old.empty() ? std::nullopt : old[0].MaybeText(0);
  }
  db_.Exec(
      "INSERT INTO documents (account_id, collection, id, version, deleted, payload, updated_at, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (account_id, collection, id) DO UPDATE SET version = excluded.version, deleted = excluded.deleted, payload = excluded.payload, "
      "updated_at = excluded.updated_at, device_id = excluded.device_id",
      {account, collection, id, version, int64_t{deleted}, deleted ? Param(nullptr) : Param(*payload), now, device});
  if (!history) return;
  // A later write on the same day replaces that day's row: texts A then B leave only B.
  db_.Exec(
      "INSERT INTO document_history (account_id, collection, id, day, deleted, payload, at) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (account_id, collection, id, day) DO UPDATE SET deleted = excluded.deleted, payload = excluded.payload, at = excluded.at",
      {account, collection, id, day, int64_t{deleted}, kept ? Param(*kept) : Param(nullptr), now});
}

UploadedBatch SyncStore::Upload(const DocumentBatch& b) {
  UploadedBatch out;
  db_.Transact([&] {
    // Checked before the counter is raised, so a batch turned away here uses up no version and
    // returns with version 0 and an empty `written`.
    if (!RecordStore(db_).Still(b.account, b.reads)) {
      out.changed = true;
      return;
    }
    out.version = NextVersion(b.account, b.collection);
    out.written.reserve(b.docs.size());
    for (const UploadedDocument& d : b.docs) {
      // A kept version of 6 refuses a base of 5 and accepts a base of 6; without a base the
      // document is written unchecked.
      if (d.baseVersion)
        if (const std::optional<int64_t> kept = Version(b.account, b.collection, d.id);
            kept && *kept > *d.baseVersion) {
          out.written.push_back(false);
          continue;
        }
      Write(b.account, b.collection, d.id, out.version, d.deleted, d.deleted ? std::nullopt : d.payload, b.device,
            b.now, b.day, b.history);
      out.written.push_back(true);
    }
  });
  return out;
}

// A document first recorded after `day` has no state to go back to and stays as it is. A
// collection without states keeps its version.
int64_t SyncStore::Restore(const std::string& account, const std::string& day, const std::string& device, int64_t now,
                           const std::string& today) {
  int64_t count = 0;
  db_.Transact([&] {
    for (const std::string collection : {"docs", "otp"}) {
      const std::vector<DocumentState> states = StateOn(account, collection, day);
      if (states.empty()) continue;
      const int64_t version = NextVersion(account, collection);
      for (const DocumentState& d : states) {
        // Write needs a text for a live document, so a state without one is written as a deletion.
        const bool deleted = d.deleted || !d.payload;
        Write(account, collection, d.id, version, deleted, deleted ? std::nullopt : d.payload, device, now, today,
              true);
        ++count;
      }
    }
  });
  return count;
}

Undeleted SyncStore::Undelete(const std::string& account, const std::string& collection, const std::string& id,
                              const std::string& device, int64_t now, const std::string& today) {
  Undeleted version;
  db_.Transact([&] {
    const auto payload = LastPayload(account, collection, id);
    const auto deleted = Deleted(account, collection, id);
    // Gives up before NextVersion when the history has no text, or the document is absent or live:
    // the result stays empty and the counter unmoved.
    if (!payload || !deleted || !*deleted) return;
    version = NextVersion(account, collection);
    Write(account, collection, id, *version, false, *payload, device, now, today, true);
  });
  return version;
}

void SyncStore::KeepHistory(const std::string& account, bool keep, const std::string& record, int64_t now) {
  db_.Transact([&] {
    // An upload that has this record among its `reads` fails its Still check once the record has
    // changed, so it cannot add history on the strength of the old setting.
    RecordStore(db_).Put(account, "history-keep", record, now);
    if (!keep) DropHistory(account);
  });
}

std::vector<HistoryDay> SyncStore::Days(const std::string& account) {
  return ReadEach(db_.Query("SELECT day, SUM(CASE WHEN collection = 'docs' THEN 1 ELSE 0 END), SUM(CASE WHEN collection = 'otp' THEN 1 ELSE 0 END) "
                            "FROM document_history WHERE account_id = ? GROUP BY day ORDER BY day DESC",
                            {account}),
                  [](const Row& r) { return HistoryDay{.day = r.Text(0), .docs = r.Int(1), .otp = r.Int(2)}; });
}

void SyncStore::DropHistory(const std::string& account) { db_.Exec("DELETE FROM document_history WHERE account_id = ?", {account}); }

// With states on days 1, 4 and 9, asking for day 6 gives the one of day 4; a document whose first
// state is of day 9 is left out.
std::vector<DocumentState> SyncStore::StateOn(const std::string& account, const std::string& collection, const std::string& day) {
  return ReadEach(db_.Query("SELECT h.id, h.deleted, h.payload FROM document_history h WHERE h.account_id = ? AND h.collection = ? AND h.day = "
                            "(SELECT MAX(day) FROM document_history g WHERE g.account_id = h.account_id AND g.collection = h.collection AND "
                            "g.id = h.id AND g.day <= ?)",
                            {account, collection, day}),
                  [](const Row& r) { return DocumentState{.id = r.Text(0), .deleted = r.Int(1) != 0, .payload = r.MaybeText(2)}; });
}

// Takes the text from the document's newest deletion row in the history. A document without such a
// row, or whose row has a NULL payload, is not listed.
std::vector<TrashItem> SyncStore::Trash(const std::string& account) {
  return ReadEach(
      db_.Query("SELECT d.collection, d.id, h.payload, d.updated_at FROM documents d JOIN document_history h ON h.account_id = d.account_id AND "
                "h.collection = d.collection AND h.id = d.id WHERE d.account_id = ? AND d.deleted = 1 AND h.deleted = 1 AND h.payload IS NOT NULL "
                "AND h.day = (SELECT MAX(day) FROM document_history g WHERE g.account_id = d.account_id AND g.collection = d.collection AND "
                "g.id = d.id AND g.deleted = 1) ORDER BY d.updated_at DESC",
                {account}),
      [](const Row& r) { return TrashItem{.collection = r.Text(0), .id = r.Text(1), .payload = r.Text(2), .deletedAt = r.Int(3)}; });
}

// The outer optional is empty when no row has a text; the query skips NULL payloads, so a deletion
// recorded without one does not hide an older text.
std::optional<std::optional<std::string>> SyncStore::LastPayload(const std::string& account, const std::string& collection, const std::string& id) {
  Rows r = db_.Query(
      "SELECT payload FROM document_history WHERE account_id = ? AND collection = ? AND id = ? AND payload IS NOT NULL ORDER BY day DESC LIMIT 1",
      {account, collection, id});
  if (r.empty()) return std::nullopt;
  return r[0].MaybeText(0);
}

std::optional<bool> SyncStore::Deleted(const std::string& account, const std::string& collection, const std::string& id) {
  Rows cur = db_.Query("SELECT deleted FROM documents WHERE account_id = ? AND collection = ? AND id = ?", {account, collection, id});
  if (cur.empty()) return std::nullopt;
  return cur[0].Int(0) != 0;
}

// With `oldest` at day 10 and states on days 3, 7 and 12, day 3 goes and day 7 stays, as it is
// still the state on day 10. StateOn thus answers the same as before for day 10 and later. It
// covers all accounts at once.
int64_t SyncStore::Prune(const std::string& oldest) {
  // A day's state before the oldest kept day goes when a later one from before it is kept.
  return db_.Exec(
      "DELETE FROM document_history WHERE day < ? AND EXISTS (SELECT 1 FROM document_history n WHERE n.account_id = "
      "document_history.account_id AND n.collection = document_history.collection AND n.id = document_history.id AND n.day > "
      "document_history.day AND n.day <= ?)",
      {oldest, oldest});
}

}  // namespace Pylonar::CloudService
