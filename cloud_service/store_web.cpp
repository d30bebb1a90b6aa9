/*
 * Keeps browser sessions and screen shares as rows that are opened by an insert and closed by
 * setting `ended` with a reason; no row is deleted here. Time alone does not set `ended`, and
 * Session and Share return ended and expired rows too, so a caller has to look at both `ended` and
 * `expiresAt`. ShareBusy does apply the expiry, against the `now` it is given.
 */
#include "cloud_service/store_web.h"

namespace Pylonar::CloudService {

void WebStore::OpenSession(const NewWebSession& w) {
  db_.Exec(
      "INSERT INTO web_sessions (id, account_id, device_id, opener_device, origin_hash, name, mode, quick, restricted, created_at, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {w.id, w.account, w.device, w.opener, w.originHash, w.name, w.mode, int64_t{w.quick}, int64_t{w.restricted}, w.createdAt, w.expiresAt});
}

// The account is part of the match, so an id belonging to another account finds nothing.
std::optional<WebSession> WebStore::Session(const std::string& account, const std::string& id) {
  return ReadFirst(db_.Query("SELECT id, device_id, origin_hash, name, mode, quick, restricted, ended, reason, expires_at FROM web_sessions "
                             "WHERE id = ? AND account_id = ?",
                             {id, account}),
                   [](const Row& r) {
                     // Columns are read by position, so a change to the SELECT list must be
                     // matched here.
                     return WebSession{.id = r.Text(0),
                                       .device = r.Text(1),
                                       .originHash = r.Text(2),
                                       .name = r.Text(3),
                                       .mode = r.Text(4),
                                       .quick = r.Int(5) != 0,
                                       .restricted = r.Int(6) != 0,
                                       .ended = r.Int(7) != 0,
                                       .reason = r.Text(8),
                                       .expiresAt = r.Int(9)};
                   });
}

// Matches the device as well as the account, so one device cannot end another's session. An ended
// session keeps its first reason.
void WebStore::EndByDevice(const std::string& account, const std::string& device, const std::string& id, const std::string& reason) {
  db_.Exec("UPDATE web_sessions SET ended = 1, reason = ? WHERE id = ? AND account_id = ? AND device_id = ? AND ended = 0",
           {reason, id, account, device});
}

// Of two calls for the same open session, the first returns true and the second false, so a caller
// can tell whether it was the one that ended it. The account is not checked here.
bool WebStore::End(const std::string& id, const std::string& reason) {
  return db_.Exec("UPDATE web_sessions SET ended = 1, reason = ? WHERE id = ? AND ended = 0", {reason, id}) == 1;
}

void WebStore::OpenShare(const std::string& id, const std::string& account, const std::string& target, const std::string& viewer, int64_t now,
                         int64_t expiresAt) {
  // This has to come before the insert: the new row has the same account, target and viewer, and
  // would be ended along with the old ones.
  db_.Exec("UPDATE share_sessions SET ended = 1, reason = 'replaced' WHERE account_id = ? AND target_device = ? AND viewer_device = ? AND ended = 0",
           {account, target, viewer});
  db_.Exec("INSERT INTO share_sessions (id, account_id, target_device, viewer_device, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?)",
           {id, account, target, viewer, now, expiresAt});
}

std::optional<ShareSession> WebStore::Share(const std::string& account, const std::string& viewer, const std::string& id) {
  return ReadFirst(db_.Query("SELECT id, target_device, created_at, ended, expires_at FROM share_sessions WHERE id = ? AND account_id = ? AND "
                             "viewer_device = ?",
                             {id, account, viewer}),
                   [](const Row& r) {
                     return ShareSession{.id = r.Text(0), .target = r.Text(1), .createdAt = r.Int(2), .ended = r.Int(3) != 0, .expiresAt = r.Int(4)};
                   });
}

// The earlier viewer holds the target: with A opened at 100 and B at 105, the call for B finds A
// and returns true, while the call for A does not count B. A share whose `expires_at` equals `now`
// no longer counts.
bool WebStore::ShareBusy(const std::string& account, const std::string& target, const std::string& viewer, int64_t now, int64_t createdAt) {
  return !db_.Query(
                 "SELECT 1 FROM share_sessions WHERE account_id = ? AND target_device = ? AND viewer_device <> ? AND ended = 0 AND expires_at > ? "
                 "AND created_at < ?",
                 {account, target, viewer, now, createdAt})
              .empty();
}

// Unlike End, this does not test `ended`, so a later call replaces the reason.
void WebStore::EndShare(const std::string& id, const std::string& reason) {
  db_.Exec("UPDATE share_sessions SET ended = 1, reason = ? WHERE id = ?", {reason, id});
}

// The device can stand on either side of a session or share, so both columns are matched in each
// table. Rows that had already ended keep their own reason.
void WebStore::EndWithDevice(const std::string& account, const std::string& device) {
  db_.Exec("UPDATE web_sessions SET ended = 1, reason = 'device-removed' WHERE account_id = ? AND (device_id = ? OR opener_device = ?) AND ended = 0",
           {account, device, device});
  db_.Exec("UPDATE share_sessions SET ended = 1, reason = 'device-removed' WHERE account_id = ? AND (target_device = ? OR viewer_device = ?) AND ended = 0",
           {account, device, device});
}

}  // namespace Pylonar::CloudService
