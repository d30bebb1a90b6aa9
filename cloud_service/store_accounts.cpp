/*
 * Reads and writes accounts and their sign-in sessions, one statement per call except where
 * several changes must hold together and share a Store::Transact. A session starts without a
 * device, BindSession ties it to one, and it can end by account, by device or by its own id.
 * Caller and PresenceOf gather the state of account, session and device through left joins, so an
 * empty answer means that the account is gone. The object holds just a reference to the Store, so
 * DeviceStore makes one on the spot inside its own transactions, which these statements then join.
 */
#include "cloud_service/store_accounts.h"

#include "cloud_service/store_dialect.h"

namespace Pylonar::CloudService {

// tokens_after starts at 0 and moves when ChangePassword writes the time of the change.
void AccountStore::Add(const std::string& id, const std::string& email, const std::string& passwordHash, int64_t now) {
  db_.Exec("INSERT INTO accounts (id, email, password_hash, created_at, tokens_after) VALUES (?, ?, ?, ?, 0)", {id, email, passwordHash, now});
}

std::optional<std::string> AccountStore::IdOf(const std::string& email) {
  auto r = FirstRow(db_.Query("SELECT id FROM accounts WHERE email = ?", {email}));
  if (!r) return std::nullopt;
  return r->Text(0);
}

// Accounts with the same created_at come in no fixed order, as nothing breaks the tie.
std::vector<AccountEntry> AccountStore::List() {
  return ReadEach(db_.Query("SELECT id, email, created_at FROM accounts ORDER BY created_at"),
                  [](const Row& r) { return AccountEntry{.id = r.Text(0), .email = r.Text(1), .createdAt = r.Int(2)}; });
}

bool AccountStore::Exists(const std::string& id) { return !db_.Query("SELECT id FROM accounts WHERE id = ?", {id}).empty(); }

std::optional<Credentials> AccountStore::CredentialsOf(const std::string& email) {
  return ReadFirst(db_.Query("SELECT id, password_hash FROM accounts WHERE email = ?", {email}),
                   [](const Row& r) { return Credentials{.account = r.Text(0), .passwordHash = r.Text(1)}; });
}

std::optional<std::string> AccountStore::PasswordHash(const std::string& id) {
  auto r = FirstRow(db_.Query("SELECT password_hash FROM accounts WHERE id = ?", {id}));
  if (!r) return std::nullopt;
  return r->Text(0);
}

// The old hash in the WHERE clause makes this a compare-and-swap. If two requests both checked
// their password against hash A and the first stores B, the second matches no row, returns false
// and leaves the sessions alone.
bool AccountStore::ChangePassword(const std::string& id, const std::string& checked, const std::string& passwordHash,
                                  int64_t now) {
  bool changed = false;
  db_.Transact([&] {
    changed = db_.Exec("UPDATE accounts SET password_hash = ?, tokens_after = ? WHERE id = ? AND password_hash = ?",
                       {passwordHash, now, id, checked}) == 1;
    // Runs in the same transaction as the update, so a failure here brings the old password back
    // instead of leaving a new one with the old sessions alive.
    if (changed) EndSessions(id);
  });
  return changed;
}

void AccountStore::Remove(const std::string& id) {
  db_.Transact([&] {
    // Tables keyed to devices go first: their rows name (account, device) pairs. The rest
    // goes with the account's row, but for what names the account without a reference.
    db_.Exec("DELETE FROM device_records WHERE account_id = ?", {id});
    // A room the account helps in ends, naming neither the account nor its device: the
    // service that serves the room tells both sides why (RoomStore::TellRemovedHelpers).
    db_.Exec("UPDATE support_rooms SET ended = 1, reason = 'account-removed', expires_at = 0, version = version + 1, helper_name = '', "
             "helper_account = NULL, helper_device = '' WHERE helper_account = ? AND ended = 0",
             {id});
    // The update above set helper_account to NULL in the rooms that were still open, so this
    // matches just those that had already ended. In the other order the open rooms would be
    // deleted and no reason would be left to tell.
    db_.Exec("DELETE FROM support_rooms WHERE helper_account = ?", {id});
    // The counts hold no account column, so they are found by the id standing anywhere in the key,
    // as in CountStore::DropOfAccount.
    db_.Exec("DELETE FROM daily_counts WHERE key LIKE ?", {"%" + id + "%"});
    db_.Exec("DELETE FROM rate_windows WHERE key LIKE ?", {"%" + id + "%"});
    // Comes last because deleting this row takes the rows that reference it along.
    db_.Exec("DELETE FROM accounts WHERE id = ?", {id});
  });
}

void AccountStore::DeleteData(const std::string& id) {
  db_.Transact([&] {
    // A placeholder can stand for a value but not for a table name, so the names are spliced in
    // from this fixed list while the id stays a parameter. A new table of account data with an
    // account_id column has to be added here to be emptied too.
    for (const char* table : {"device_records", "account_records", "documents", "document_history", "collections", "notes", "usage_days",
                              "blocked_reports", "play_saves", "web_minutes"})
      db_.Exec(std::string("DELETE FROM ") + table + " WHERE account_id = ?", {id});
  });
}

// device_id stays NULL until BindSession, so EndSessionsOfDevice cannot match the session before
// then, while EndSessions can. used_at starts equal to created_at.
void AccountStore::AddSession(const std::string& id, const std::string& account, const std::string& tokenHash, int64_t now) {
  db_.Exec("INSERT INTO sessions (id, account_id, token_hash, device_id, created_at, used_at) VALUES (?, ?, ?, NULL, ?, ?)",
           {id, account, tokenHash, now, now});
}

// Looks the hash up by equality, so the caller must hash the token just as it was hashed for
// AddSession.
std::optional<TokenSession> AccountStore::SessionOfToken(const std::string& tokenHash) {
  return ReadFirst(db_.Query("SELECT s.id, s.account_id, a.email FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ?",
                             {tokenHash}),
                   [](const Row& r) { return TokenSession{.session = r.Text(0), .account = r.Text(1), .email = r.Text(2)}; });
}

void AccountStore::SessionUsed(const std::string& id, int64_t now) { db_.Exec("UPDATE sessions SET used_at = ? WHERE id = ?", {now, id}); }

// Both ids must match, so a session id that belongs to another account counts as not live.
bool AccountStore::SessionLive(const std::string& account, const std::string& id) {
  return !db_.Query("SELECT 1 FROM sessions WHERE id = ? AND account_id = ?", {id, account}).empty();
}

void AccountStore::BindSession(const std::string& id, const std::string& device) {
  db_.Exec("UPDATE sessions SET device_id = ? WHERE id = ?", {device, id});
}

void AccountStore::EndSessions(const std::string& account) { db_.Exec("DELETE FROM sessions WHERE account_id = ?", {account}); }

void AccountStore::EndSessionsOfDevice(const std::string& account, const std::string& device) {
  db_.Exec("DELETE FROM sessions WHERE account_id = ? AND device_id = ?", {account, device});
}

void AccountStore::EndSession(const std::string& account, const std::string& id) {
  db_.Exec("DELETE FROM sessions WHERE id = ? AND account_id = ?", {id, account});
}

// The left joins keep the account's row when the session, a device or the record is missing; those
// columns are then null. Alias d is the device named by the caller, b the one the session is bound
// to, and they may differ. The column order here is what the reader below counts by.
std::optional<CallerRecord> AccountStore::Caller(const std::string& account, const std::string& session, const std::string& device,
                                                 const std::string& record) {
  static const std::string columns = "SELECT a.email, s.id, s.device_id, d.secret_hash, d.approved, d.removed, d.last_seen, b.approved, b.removed",
                           joined = " FROM accounts a LEFT JOIN sessions s ON s.id = ? AND s.account_id = a.id "
                                    "LEFT JOIN devices d ON d.account_id = a.id AND d.id = ? "
                                    "LEFT JOIN devices b ON b.account_id = a.id AND b.id = s.device_id",
                           alone = columns + joined + " WHERE a.id = ?",
                           withRecord = columns + ", r.body" + joined +
                                        " LEFT JOIN account_records r ON r.account_id = a.id AND r.name = ? WHERE a.id = ?";
  // Parameters follow the order of the placeholders in the text: the joins come before WHERE, so
  // the account goes last and the record name just before it.
  const Rows rows = record.empty() ? db_.Query(alone, {session, device, account}) : db_.Query(withRecord, {session, device, record, account});
  return ReadFirst(rows, [&](const Row& r) {
    CallerRecord c;
    c.email = r.Text(0);
    c.session = !r.Null(1);
    // An unbound session has a null here, which Text turns into an empty string.
    c.sessionDevice = r.Text(2);
    // Register writes 0 to removed and a removal writes its time, so a null means the join found
    // no device.
    c.device = !r.Null(5);
    c.secretHash = r.Text(3);
    c.approved = r.Int(4) != 0;
    c.removed = c.device && r.Int(5) != 0;
    c.lastSeen = r.Int(6);
    // Judges the session's own device (columns 7 and 8), not the one in columns 3 to 6. A session
    // not yet bound joins no row and gives false.
    c.sessionDeviceLetIn = !r.Null(8) && r.Int(7) != 0 && r.Int(8) == 0;
    // Column 9 exists only in the statement with a record.
    if (!record.empty()) c.record = r.MaybeText(9);
    return c;
  });
}

std::optional<Presence> AccountStore::PresenceOf(const std::string& account, const std::string& session, const std::string& device) {
  return ReadFirst(db_.Query("SELECT s.id, d.removed, d.approved, d.secret_hash FROM accounts a LEFT JOIN sessions s ON s.id = ? AND s.account_id = a.id "
                             "LEFT JOIN devices d ON d.account_id = a.id AND d.id = ? WHERE a.id = ?",
                             {session, device, account}),
                   [](const Row& r) {
                     return Presence{.session = !r.Null(0), .device = !r.Null(1), .removed = r.Int(1) != 0, .approved = r.Int(2) != 0,
                                     .secretHash = r.Text(3)};
                   });
}

uint64_t AccountStore::CallerChangeCount() {
  Rows n = db_.Query("SELECT n FROM caller_changes");
  return n.empty() ? 0 : static_cast<uint64_t>(n[0].Int(0));
}

// One statement reads both values, so the body and the count belong to the same state of the
// database; two reads could pair an old body with a newer count. `body` is written in every case
// and must not be null.
uint64_t AccountStore::CallerChangeCount(const std::string& account, const std::string& record, std::optional<std::string>* body) {
  Rows n = db_.Query("SELECT n, (SELECT body FROM account_records WHERE account_id = ? AND name = ?) FROM caller_changes", {account, record});
  *body = n.empty() ? std::nullopt : n[0].cells[1];
  return n.empty() ? 0 : static_cast<uint64_t>(n[0].Int(0));
}

bool AccountStore::CountCallerChanges() { return db_.dialect().CountCallerChanges(db_); }

}  // namespace Pylonar::CloudService
