/*
 * Keeps support rooms as rows of one table and moves each through its life with guarded UPDATE
 * statements. Make writes a room with one side filled in, Join fills the other, Set passes offer,
 * answer and decision between them, and the End methods close it. The conditions sit in the WHERE
 * clause, so the count of changed rows tells whether a step took effect. Join, Set, End and
 * EndOfHelper raise the version, by which a reader can tell that the room changed.
 */
#include "cloud_service/store_rooms.h"

namespace Pylonar::CloudService {

namespace {

// ReadRoom reads these columns by position, so a column added or moved here has to move there too.
constexpr const char* RoomColumns =
    "SELECT id, host_token_hash, helper_token_hash, host_name, helper_name, helper_account, mode, offer, answer, decision, ended, reason, "
    "version, expires_at FROM support_rooms";

Room ReadRoom(const Row& r) {
  // MaybeText keeps a NULL apart from an empty text: a hash that is none means that side has not
  // joined.
  return {.id = r.Text(0),
          .hostHash = r.MaybeText(1),
          .helperHash = r.MaybeText(2),
          .hostName = r.Text(3),
          .helperName = r.Text(4),
          .helperAccount = r.Text(5),
          .mode = r.Text(6),
          .offer = r.MaybeText(7),
          .answer = r.MaybeText(8),
          .decision = r.MaybeText(9),
          .ended = r.Int(10) != 0,
          .reason = r.Text(11),
          .version = r.Int(12),
          .expiresAt = r.Int(13)};
}

}  // namespace

// A room that ended or ran out no longer holds its code, so several rows may share one; FindByCode
// therefore takes the newest.
bool RoomStore::CodeTaken(const std::string& code, int64_t now) {
  return !db_.Query("SELECT 1 FROM support_rooms WHERE code = ? AND ended = 0 AND expires_at > ?", {code, now}).empty();
}

void RoomStore::Make(const NewRoom& r) {
  const bool host = r.host;
  // The maker's token hash goes to its own side and the other side's stays NULL, which is what
  // Join looks for. A host leaves helper_account NULL as well, for the helper's Join to fill.
  db_.Exec(
      "INSERT INTO support_rooms (id, code, host_token_hash, helper_token_hash, host_name, helper_name, helper_account, helper_device, mode, "
      "created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {r.id, r.code, host ? Param(r.tokenHash) : Param(nullptr), host ? Param(nullptr) : Param(r.tokenHash), host ? r.name : std::string(),
       host ? std::string() : r.name, host ? Param(nullptr) : Param(r.helperAccount), r.device, r.mode, r.createdAt, r.expiresAt});
}

std::optional<Room> RoomStore::FindByCode(const std::string& code) {
  return ReadFirst(db_.Query(std::string(RoomColumns) + " WHERE code = ? ORDER BY created_at DESC LIMIT 1", {code}), ReadRoom);
}

RoomRefusal RoomStore::Join(const std::string& id, bool host, const std::string& tokenHash, const std::string& name,
                            const std::string& helperAccount, const std::string& helperDevice, int64_t expiresAt,
                            int64_t now) {
  RoomRefusal refusal = RoomRefusal::None;
  db_.Transact([&] {
    const std::string side = host ? "host_token_hash" : "helper_token_hash";
    // Both forms share one text, but the host's keeps helper_device as it is and so has one
    // placeholder fewer: six values against seven, in the order of the marks. COALESCE keeps a
    // helper account already set.
    if (db_.Exec("UPDATE support_rooms SET " + side + (host ? " = ?, host_name = ?" : " = ?, helper_name = ?") +
                     ", helper_account = COALESCE(helper_account, ?), helper_device = " +
                     (host ? "helper_device" : "?") + ", expires_at = ?, version = version + 1 WHERE id = ? AND " +
                     side + " IS NULL AND ended = 0 AND expires_at > ?",
                 host ? std::vector<Param>{tokenHash, name, nullptr, expiresAt, id, now}
                      : std::vector<Param>{tokenHash, name, helperAccount, helperDevice, expiresAt, id, now}) == 1)
      return;
    // No row matched, so the room is read again in the same transaction to learn why. A missing
    // room counts as Ended.
    const std::optional<Room> room = Find(id);
    refusal = !room || room->ended || room->expiresAt <= now ? RoomRefusal::Ended : RoomRefusal::Taken;
  });
  return refusal;
}

std::optional<Room> RoomStore::Find(const std::string& id) {
  return ReadFirst(db_.Query(std::string(RoomColumns) + " WHERE id = ?", {id}), ReadRoom);
}

RoomRefusal RoomStore::Set(const std::string& id, RoomField field, const std::string& value) {
  // Each text has exactly one placeholder before the id, so the same two values fit all four.
  const char* set = field == RoomField::Offer    ? "UPDATE support_rooms SET offer = ?, answer = NULL"
                    : field == RoomField::Answer ? "UPDATE support_rooms SET answer = ?"
                    : value == "refuse" ? "UPDATE support_rooms SET decision = ?, ended = 1, reason = 'refused'"
                                        : "UPDATE support_rooms SET decision = ?";
  return db_.Exec(std::string(set) + ", version = version + 1 WHERE id = ? AND ended = 0", {value, id}) == 1
             ? RoomRefusal::None
             : RoomRefusal::Ended;
}

void RoomStore::End(const std::string& id, const std::string& reason) {
  db_.Transact([&] {
    db_.Exec("UPDATE support_rooms SET ended = 1, reason = ? WHERE id = ? AND ended = 0", {reason, id});
    // Runs for a room already ended too, whose first reason stays.
    db_.Exec("UPDATE support_rooms SET version = version + 1 WHERE id = ?", {id});
  });
}

std::vector<std::string> RoomStore::EndOfHelper(const std::string& account, const std::string& device, int64_t now) {
  std::vector<std::string> ids;
  for (const Row& r : db_.Query("SELECT id FROM support_rooms WHERE helper_account = ? AND helper_device = ? AND ended = 0 AND expires_at > ?",
                                {account, device, now})) {
    db_.Exec("UPDATE support_rooms SET ended = 1, reason = 'device-removed', expires_at = ?, version = version + 1 WHERE id = ?", {now, r.Text(0)});
    ids.push_back(r.Text(0));
  }
  return ids;
}

std::vector<std::string> RoomStore::TellRemovedHelpers(int64_t now) {
  std::vector<std::string> ids;
  // The repeated expires_at = 0 in the UPDATE lets just one of several callers change the row and
  // report its id.
  for (const Row& r : db_.Query("SELECT id FROM support_rooms WHERE ended = 1 AND reason = 'account-removed' AND expires_at = 0"))
    if (db_.Exec("UPDATE support_rooms SET expires_at = ? WHERE id = ? AND expires_at = 0", {now, r.Text(0)}) == 1) ids.push_back(r.Text(0));
  return ids;
}

}  // namespace Pylonar::CloudService
