// The play saves as the store keeps them: one save per game of an account, with the sequence
// the device gave it and a revision the service raises at each kept write, and the minutes of
// play earned on the web that wait for a device to take them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

struct PlaySave {
  std::string game, save;
  int64_t seq = 0, rev = 0;
};

// The kept save's sequence (the device's) and revision (the service's).
struct PlayVersion {
  int64_t seq = 0, rev = 0;
};

struct PlayRevision {
  std::string game;
  int64_t rev = 0;
};

// Minutes of a game's play earned on the web that wait for a device.
struct GameMinutes {
  std::string game;
  int64_t minutes = 0;
};

// What came of a pushed save: whether it was taken, and the game's kept sequence and revision.
struct PlayPushed {
  bool accepted = false;
  int64_t seq = 0, rev = 0;
};

class PlayStore {
 public:
  explicit PlayStore(Store& db) : db_(db) {}

  std::optional<PlaySave> Save(const std::string& account, const std::string& game);
  // The version of the game's save, without the save.
  std::optional<PlayVersion> Version(const std::string& account, const std::string& game);
  // Keeps a pushed save (its revision is set here) when the game has none yet, its sequence is
  // higher than the kept one's or the person `chosen` it, checked against the kept save in the
  // transaction that writes it: the sequence and revision kept after it, taken or not.
  PlayPushed Push(const std::string& account, const std::string& device, const PlaySave& save, bool chosen,
                  int64_t now);
  // The revision of each of the account's saves.
  std::vector<PlayRevision> Revisions(const std::string& account);

  void AddWebMinutes(const std::string& account, const std::string& game, int64_t minutes);
  // Takes the game's minutes that wait, in one transaction; 0 when none do.
  int64_t TakeWebMinutes(const std::string& account, const std::string& game);
  // The games with minutes that wait.
  std::vector<GameMinutes> WebMinutes(const std::string& account);

 private:
  // Writes the save if the kept one is still of revision `keptRev` (or there is none); false
  // when another write came in between.
  bool Write(const std::string& account, const std::string& device, const PlaySave& save, int64_t keptRev, int64_t now);

  Store& db_;
};

}  // namespace Pylonar::CloudService
