// The link's notes in the account's mailbox: a note is kept as the JSON text of one field,
// and a read can wait until the note holds a field the reader looks for (an offer waits for
// its answer). Signed out, a read finds no note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class AccountNotes;

class LinkNotes {
 public:
  // The account notes' field that carries a link note as JSON text.
  static constexpr const char* NoteField = "json";
  // The listing's member that names the device that stored a note, as the service saw it.
  static constexpr const char* NoteWriterField = "writer";

  explicit LinkNotes(AccountNotes& notes) : notes_(notes) {}

  void Put(const std::string& key, const nlohmann::json& note);
  // The note under `key`, waiting up to `waitMs` for one that holds `field`; what was there
  // at the end of the wait otherwise (none without a note). Blocks.
  std::optional<nlohmann::json> Get(const std::string& key, const std::string& field, int64_t waitMs);
  void Delete(const std::string& key);

 private:
  AccountNotes& notes_;
};

}  // namespace Pylonar::Cloud
