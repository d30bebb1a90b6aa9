/*
 * Keeps one save per account and game in `play_saves` and adds up waiting minutes in
 * `web_minutes`. Push decides by the sequence whether a save is taken, and Write then stores it on
 * condition that the revision Push read is still the kept one. The minutes pile up through
 * AddWebMinutes until TakeWebMinutes removes the row and hands over its sum.
 */
#include "cloud_service/store_play.h"

namespace Pylonar::CloudService {

std::optional<PlaySave> PlayStore::Save(const std::string& account, const std::string& game) {
  return ReadFirst(db_.Query("SELECT save, seq, rev FROM play_saves WHERE account_id = ? AND game = ?", {account, game}),
                   [&game](const Row& r) { return PlaySave{.game = game, .save = r.Text(0), .seq = r.Int(1), .rev = r.Int(2)}; });
}

std::optional<PlayVersion> PlayStore::Version(const std::string& account, const std::string& game) {
  return ReadFirst(db_.Query("SELECT seq, rev FROM play_saves WHERE account_id = ? AND game = ?", {account, game}),
                   [](const Row& r) { return PlayVersion{.seq = r.Int(0), .rev = r.Int(1)}; });
}

// `keptRev` counts only when a row exists. If Push saw no row (revision 0) and another writer has
// since inserted revision 1, the conflict's WHERE fails, no row changes and the result is false.
bool PlayStore::Write(const std::string& account, const std::string& device, const PlaySave& p, int64_t keptRev, int64_t now) {
  return db_.Exec(
             "INSERT INTO play_saves (account_id, game, save, seq, rev, device_id, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
             "ON CONFLICT (account_id, game) DO UPDATE SET save = excluded.save, seq = excluded.seq, rev = excluded.rev, "
             "device_id = excluded.device_id, updated_at = excluded.updated_at WHERE play_saves.rev = ?",
             {account, p.game, p.save, p.seq, p.rev, device, now, keptRev}) == 1;
}

PlayPushed PlayStore::Push(const std::string& account, const std::string& device, const PlaySave& save, bool chosen,
                           int64_t now) {
  PlayPushed out;
  db_.Transact([&] {
    const std::optional<PlayVersion> r = Version(account, save.game);
    const int64_t keptSeq = r ? r->seq : -1, keptRev = r ? r->rev : 0;
    // A sequence equal to the kept one is refused unless `chosen`. With sequence 7 and revision 3
    // kept, a push of 7 gets back 7 and 3; the same push with `chosen` is stored as 7 and 4. A
    // chosen save may also lower the kept sequence, which is why the revision, not the sequence,
    // tells writes apart.
    out.accepted = !r || save.seq > keptSeq || chosen;
    out.seq = out.accepted ? save.seq : keptSeq;
    out.rev = out.accepted ? keptRev + 1 : keptRev;
    if (!out.accepted) return;
    // The revision read above must still be the kept one: another instance's write in between
    // makes this one lose, as a lower sequence would.
    if (!Write(account, device, {save.game, save.save, save.seq, out.rev}, keptRev, now)) {
      out.accepted = false;
      // The answer was set as if the write would succeed, so it is read anew to give the caller
      // what is really kept.
      const std::optional<PlayVersion> kept = Version(account, save.game);
      out.seq = kept ? kept->seq : 0;
      out.rev = kept ? kept->rev : 0;
    }
  });
  return out;
}

std::vector<PlayRevision> PlayStore::Revisions(const std::string& account) {
  return ReadEach(db_.Query("SELECT game, rev FROM play_saves WHERE account_id = ?", {account}),
                  [](const Row& r) { return PlayRevision{.game = r.Text(0), .rev = r.Int(1)}; });
}

void PlayStore::AddWebMinutes(const std::string& account, const std::string& game, int64_t minutes) {
  db_.Exec(
      "INSERT INTO web_minutes (account_id, game, minutes) VALUES (?, ?, ?) ON CONFLICT (account_id, game) DO UPDATE SET minutes = web_minutes.minutes + excluded.minutes",
      {account, game, minutes});
}

int64_t PlayStore::TakeWebMinutes(const std::string& account, const std::string& game) {
  int64_t minutes = 0;
  db_.Transact([&] {
    // Reading and deleting in one statement keeps two devices that ask at once from both receiving
    // the same minutes.
    Rows r = db_.Query("DELETE FROM web_minutes WHERE account_id = ? AND game = ? RETURNING minutes", {account, game});
    minutes = r.empty() ? 0 : r[0].Int(0);
  });
  return minutes;
}

std::vector<GameMinutes> PlayStore::WebMinutes(const std::string& account) {
  return ReadEach(db_.Query("SELECT game, minutes FROM web_minutes WHERE account_id = ? AND minutes > 0", {account}),
                  [](const Row& r) { return GameMinutes{.game = r.Text(0), .minutes = r.Int(1)}; });
}

}  // namespace Pylonar::CloudService
