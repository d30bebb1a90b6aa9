// The account's notes as the store keeps them: short-lived named records that devices leave
// for each other, each with its writer and its owner (the addressee). A note is committed
// without waiting for the disk (Store::Fleeting): its readers drop it within minutes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

struct Note {
  std::string name, body;
  std::string writer;  // the device that wrote it; empty for the account's browser
};

class NoteStore {
 public:
  explicit NoteStore(Store& db) : db_(db) {}

  // Stores the note (a new version of one of that name), its owner the first of `candidates`
  // (device ids, null where there is none) that is a device of the account and not removed;
  // the owner, empty when none is.
  std::string Put(const std::string& account, const std::string& name, const std::string& text, const std::string& writer,
                  const Params& candidates, int64_t now);
  // Stores a note for a known owner (no writer device: the account's browser).
  void PutFor(const std::string& account, const std::string& name, const std::string& text, const std::string& writer,
              const std::string& owner, int64_t now);
  // The note, when there is one.
  std::optional<Note> Get(const std::string& account, const std::string& name);
  void Drop(const std::string& account, const std::string& name);
  // The owner's notes, oldest change first.
  std::vector<Note> Mailbox(const std::string& account, const std::string& owner);
  // The names of the notes addressed to `owner`.
  std::vector<std::string> Pending(const std::string& account, const std::string& owner);

 private:
  std::string PutSql() const;
  Store& db_;
};

}  // namespace Pylonar::CloudService
