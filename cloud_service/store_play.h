// The play saves as the store keeps them: one save per game of an account, with the sequence
// the device gave it and a revision the service raises at each kept write, and the minutes of
// play earned on the web that wait for a device to take them.
#pragma once

#include <optional>
#include <string>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

struct PlaySave {
  std::string game, save;
  int64_t seq = 0, rev = 0;
};

class PlayStore {
 public:
  explicit PlayStore(Store& db) : db_(db) {}

  // (save, seq, rev) of the game's save.
  std::optional<Row> Save(const std::string& account, const std::string& game);
  // (seq, rev) of the game's save.
  std::optional<Row> Version(const std::string& account, const std::string& game);
  // Writes the save if the kept one is still of revision `keptRev` (or there is none); false
  // when another write came in between.
  bool Write(const std::string& account, const std::string& device, const PlaySave& save, int64_t keptRev, int64_t now);
  // (game, rev) of each of the account's saves.
  Rows Revisions(const std::string& account);

  void AddWebMinutes(const std::string& account, const std::string& game, int64_t minutes);
  // Takes the game's minutes that wait, in one transaction; 0 when none do.
  int64_t TakeWebMinutes(const std::string& account, const std::string& game);
  // (game, minutes) of the games with minutes that wait.
  Rows WebMinutes(const std::string& account);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
