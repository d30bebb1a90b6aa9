/*
 * Reads and writes the `notes` table, where one row stands for an account and a note name. Put
 * settles the owner inside its INSERT through PutSql and PutParams, which must agree on the order
 * of the values, while PutFor stores the owner it is given. In both, writing a name again replaces
 * the row's content and raises its version. Mailbox and Pending then find the rows by that owner,
 * and Get and Drop by name.
 */
#include "cloud_service/store_notes.h"

namespace Pylonar::CloudService {

namespace {

// The values follow the placeholders of PutSql: four for the note, an account and id pair for each
// candidate, then the time. Four candidates make 4 + 8 + 1 = 13 values, which is what the
// statement takes, so a caller pads the list with nulls and never shortens it.
Params PutParams(const std::string& account, const std::string& name, const std::string& text, const std::string& writer,
                 const Params& candidates, int64_t now) {
  Params params = {account, name, text, writer};
  for (const Param& id : candidates) {
    params.emplace_back(account);
    params.push_back(id);
  }
  params.emplace_back(now);
  return params;
}

}  // namespace

// One statement: the note is stored with its addressee found among the account's devices
// (four candidates, tried in order), and the addressee comes back.
std::string NoteStore::PutSql() const {
  // A null id equals no row, so its subselect gives NULL and COALESCE goes on to the next. With
  // candidates null, a removed device, "c" and "d", both of the account, the owner is "c".
  const char* device = "(SELECT id FROM devices WHERE account_id = ? AND id = ? AND removed = 0)";
  return std::string("INSERT INTO notes (account_id, name, body, writer, owner, version, updated_at) VALUES (?, ?, ?, ?, COALESCE(") + device +
         ", " + device + ", " + device + ", " + device +
         ", ''), 1, ?) "
         "ON CONFLICT (account_id, name) DO UPDATE SET body = excluded.body, writer = excluded.writer, owner = excluded.owner, "
         "version = notes.version + 1, updated_at = excluded.updated_at RETURNING owner";
}

std::string NoteStore::Put(const std::string& account, const std::string& name, const std::string& text, const std::string& writer,
                           const Params& candidates, int64_t now) {
  Rows stored = db_.Fleeting(PutSql(), PutParams(account, name, text, writer, candidates, now));
  // The statement returns a row whether it inserted or updated. An empty string therefore normally
  // means that no candidate matched, and the note is stored all the same, with an empty owner.
  return stored.empty() ? std::string() : stored[0].Text(0);
}

void NoteStore::PutFor(const std::string& account, const std::string& name, const std::string& text, const std::string& writer,
                       const std::string& owner, int64_t now) {
  db_.Fleeting(
      "INSERT INTO notes (account_id, name, body, writer, owner, version, updated_at) VALUES (?, ?, ?, ?, ?, 1, ?) "
      "ON CONFLICT (account_id, name) DO UPDATE SET body = excluded.body, writer = excluded.writer, owner = excluded.owner, "
      "version = notes.version + 1, updated_at = excluded.updated_at",
      {account, name, text, writer, owner, now});
}

std::optional<Note> NoteStore::Get(const std::string& account, const std::string& name) {
  return ReadFirst(db_.Query("SELECT body, writer FROM notes WHERE account_id = ? AND name = ?", {account, name}),
                   [&name](const Row& r) { return Note{.name = name, .body = r.Text(0), .writer = r.Text(1)}; });
}

void NoteStore::Drop(const std::string& account, const std::string& name) {
  db_.Fleeting("DELETE FROM notes WHERE account_id = ? AND name = ?", {account, name});
}

// Storing a note again renews its updated_at, so a rewritten note moves behind those that were
// waiting after it.
std::vector<Note> NoteStore::Mailbox(const std::string& account, const std::string& owner) {
  return ReadEach(db_.Query("SELECT name, body, writer FROM notes WHERE account_id = ? AND owner = ? ORDER BY updated_at", {account, owner}),
                  [](const Row& r) { return Note{.name = r.Text(0), .body = r.Text(1), .writer = r.Text(2)}; });
}

std::vector<std::string> NoteStore::Pending(const std::string& account, const std::string& owner) {
  std::vector<std::string> names;
  for (const Row& r : db_.Query("SELECT name FROM notes WHERE account_id = ? AND owner = ?", {account, owner})) names.push_back(r.Text(0));
  return names;
}

}  // namespace Pylonar::CloudService
