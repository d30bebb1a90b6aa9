// The callers' checks that passed, kept while nothing they read can have changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_service/store_accounts.h"

namespace Pylonar::CloudService {

// The callers' checks that passed, each kept a few seconds while nothing it read can have
// changed unheard. With PostgreSQL its triggers tell every instance of a change to an account,
// its sessions or its devices, whoever made it; with SQLite triggers count every such change
// in the database, whatever connection makes it, and each request reads the count. This
// instance's own changes count as they commit (Store::CallerChanges). While the instance
// does not listen nothing is kept.
class Callers {
 public:
  static constexpr size_t MaxKept = 8192;
  static constexpr int64_t KeptMs = 5000;
  // What a row read after it is stamped with.
  struct Mark {
    uint64_t changes = 0, account = 0, listening = 0, counted = 0;
    bool on = false;
  };
  // `counted`: the database's count of changes, where it keeps one.
  Mark Now(const std::string& account, uint64_t storeChanges, uint64_t counted = 0);
  // The caller kept under `key` while `mark` still holds for it.
  std::optional<CallerRecord> Find(const std::string& key, const Mark& mark, int64_t nowMs);
  void Keep(const std::string& key, const Mark& mark, const CallerRecord& caller, int64_t nowMs);
  // A kept caller's device was seen at `atMs`.
  void Seen(const std::string& key, int64_t atMs);
  // The database told of a change to the account's callers.
  void Changed(const std::string& account);
  // Whether every change is heard: off while the instance's listener is lost.
  void Listening(bool on);
  // How many changes were told so far, of any account (a listener lost and found counts).
  uint64_t Told();

 private:
  static size_t Slot(const std::string& account) { return std::hash<std::string>{}(account) % Slots; }
  struct Kept {
    CallerRecord caller;
    Mark mark;
    int64_t at;
  };
  std::mutex mu_;
  bool on_ = false;
  uint64_t listening_ = 0, told_ = 0;
  static constexpr size_t Slots = 4096;
  std::vector<uint64_t> accounts_ = std::vector<uint64_t>(Slots, 0);
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace Pylonar::CloudService
