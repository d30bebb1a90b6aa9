/*
 * Keeps each friend invite as one row of friend_invites, which moves forward through guarded
 * UPDATE statements. Make inserts the row, Join writes the offer, Decide needs that offer, and
 * Answer needs the decision 'accept'; an ended invite takes none of these steps. Those three put
 * their conditions in the WHERE clause and count one changed row as success. When no row changed,
 * they read the invite again through Find, in the same transaction, to name the refusal.
 */
#include "cloud_service/store_invites.h"

namespace Pylonar::CloudService {

namespace {

// ReadInvite reads these columns by position, so a new one goes at the end, after account_id (13).
// The text stops at the table's name for the callers to append their WHERE.
constexpr const char* InviteColumns =
    "SELECT id, code_hash, guest_token_hash, sender_name, offer, decision, answer, ended, reason, version, expires_at, device_name, kind, "
    "account_id FROM friend_invites";

Invite ReadInvite(const Row& r) {
  return {.id = r.Text(0),
          .account = r.Text(13),
          .deviceName = r.Text(11),
          .kind = r.Text(12),
          .codeHash = r.MaybeText(1),
          .guestHash = r.MaybeText(2),
          .senderName = r.Text(3),
          .offer = r.MaybeText(4),
          .decision = r.MaybeText(5),
          .answer = r.MaybeText(6),
          .ended = r.Int(7) != 0,
          .reason = r.Text(8),
          .version = r.Int(9),
          .expiresAt = r.Int(10)};
}

}  // namespace

std::optional<Invite> InviteStore::Find(const std::string& id) {
  return ReadFirst(db_.Query(std::string(InviteColumns) + " WHERE id = ?", {id}), ReadInvite);
}

std::optional<Invite> InviteStore::FindByJoinCode(const std::string& joinCode) {
  // Ended and expired invites match too, so the caller has to look at ended and expiresAt itself.
  return ReadFirst(db_.Query(std::string(InviteColumns) + " WHERE join_code = ? ORDER BY created_at DESC LIMIT 1", {joinCode}), ReadInvite);
}

bool InviteStore::JoinCodeTaken(const std::string& joinCode, int64_t now) {
  return !db_.Query("SELECT 1 FROM friend_invites WHERE join_code = ? AND ended = 0 AND expires_at > ?", {joinCode, now}).empty();
}

void InviteStore::Make(const NewInvite& i) {
  // The friend's columns are left out: Join takes only a row whose guest_token_hash is still NULL.
  db_.Exec(
      "INSERT INTO friend_invites (id, account_id, device_id, device_name, kind, code_hash, join_code, created_at, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {i.id, i.account, i.device, i.deviceName, i.kind, i.codeHash, i.joinCode, i.createdAt, i.expiresAt});
}

InviteRefusal InviteStore::Decide(const std::string& id, const std::string& decision) {
  InviteRefusal refusal = InviteRefusal::None;
  db_.Transact([&] {
    // Any text but "decline" leaves the invite open, yet Answer goes through only after exactly
    // "accept". While the invite is open, a later decision replaces the earlier one.
    const char* set =
        decision == "decline"
            ? "UPDATE friend_invites SET decision = ?, ended = 1, reason = 'declined', version = version + 1"
            : "UPDATE friend_invites SET decision = ?, version = version + 1";
    if (db_.Exec(std::string(set) + " WHERE id = ? AND ended = 0 AND offer IS NOT NULL", {decision, id}) == 1) return;
    const std::optional<Invite> invite = Find(id);
    refusal = !invite || invite->ended ? InviteRefusal::Ended : InviteRefusal::NoFriend;
  });
  return refusal;
}

InviteRefusal InviteStore::Answer(const std::string& id, const std::string& answer) {
  InviteRefusal refusal = InviteRefusal::None;
  db_.Transact([&] {
    if (db_.Exec("UPDATE friend_invites SET answer = ?, version = version + 1 WHERE id = ? AND ended = 0 AND decision "
                 "= 'accept'",
                 {answer, id}) == 1)
      return;
    const std::optional<Invite> invite = Find(id);
    refusal = !invite || invite->ended ? InviteRefusal::Ended : InviteRefusal::NotAccepted;
  });
  return refusal;
}

void InviteStore::End(const std::string& id, const std::string& reason) {
  db_.Transact([&] {
    // The guard keeps the first reason when an invite is ended twice; the version is raised apart
    // from it, since that must happen for an ended invite too.
    db_.Exec("UPDATE friend_invites SET ended = 1, reason = ? WHERE id = ? AND ended = 0", {reason, id});
    db_.Exec("UPDATE friend_invites SET version = version + 1 WHERE id = ?", {id});
  });
}

InviteRefusal InviteStore::Join(const std::string& id, const std::string& guestTokenHash, const std::string& name,
                                const std::string& offer, int64_t expiresAt, int64_t now) {
  InviteRefusal refusal = InviteRefusal::None;
  db_.Transact([&] {
    // The WHERE tests the old expires_at, not the one being set: with 1000 stored, a join at 999
    // succeeds and one at 1000 is refused.
    if (db_.Exec("UPDATE friend_invites SET guest_token_hash = ?, sender_name = ?, offer = ?, expires_at = ?, version "
                 "= version + 1 WHERE id = ? "
                 "AND guest_token_hash IS NULL AND ended = 0 AND expires_at > ?",
                 {guestTokenHash, name, offer, expiresAt, id, now}) == 1)
      return;
    const std::optional<Invite> invite = Find(id);
    // Time is tested before Taken, so an invite that was joined and has since run out counts as
    // Ended.
    refusal = !invite || invite->ended || invite->expiresAt <= now ? InviteRefusal::Ended : InviteRefusal::Taken;
  });
  return refusal;
}

std::vector<std::string> InviteStore::EndOfDevice(const std::string& account, const std::string& device, int64_t now) {
  std::vector<std::string> ids;
  for (const Row& r : db_.Query("SELECT id FROM friend_invites WHERE account_id = ? AND device_id = ? AND ended = 0 AND expires_at > ?",
                                {account, device, now})) {
    // Moving expires_at to now also closes the invite for readers that look only at the time.
    db_.Exec("UPDATE friend_invites SET ended = 1, reason = 'device-removed', expires_at = ?, version = version + 1 WHERE id = ?", {now, r.Text(0)});
    ids.push_back(r.Text(0));
  }
  return ids;
}

}  // namespace Pylonar::CloudService
