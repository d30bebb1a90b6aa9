// Notes: small named records of text fields that the service keeps for the signed-in account,
// through which features leave short messages and states for the account's devices. Notes are
// not sealed with the account key, so they carry nothing secret.
//
// A read can wait for a change: given the note's text as last read (NoteText), the service
// holds the answer until the note differs from it or the wait ends.
//
// Every member may be called from any thread; all of them block.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class Account;

class AccountNotes {
 public:
  static constexpr const char* NotesPrefix = "/notes/";
  static constexpr const char* ListingPrefix = "/notes?owner=";
  static constexpr const char* KnownQuery = "?known=";
  static constexpr const char* WaitQuery = "&wait=";
  static constexpr const char* IdMember = "id";
  static constexpr const char* EmptyListing = "[]";

  // Field values in their order; each becomes a JSON node through ToNode.
  using Fields = std::vector<std::pair<std::string, nlohmann::json>>;
  // What a note reads back as: field name -> text.
  using NoteFields = std::map<std::string, std::string>;
  struct Listed {
    std::string name;
    NoteFields fields;
  };

  explicit AccountNotes(Account* account);

  // Stores the note under `name` (replacing it); failures reach the caller.
  void PutNote(const std::string& name, const Fields& fields);
  // The note's text as the service gives it; null when signed out or when the note does not
  // exist. With `known` (the note's text as last read) the service waits up to `waitMs` for a
  // change. Failures reach the caller. FieldsOf reads the text's fields.
  std::optional<std::string> GetNoteText(const std::string& name, const std::optional<std::string>& known,
                                         int32_t waitMs);
  // Deletes the note; sends nothing while signed out and never fails.
  void DeleteNote(const std::string& name);
  // The notes of `owner`; empty when signed out. Failures reach the caller.
  std::vector<Listed> NotesFor(const std::string& owner);

  // A text stays a text, a boolean or an integer stays what it is, a list of texts stays a
  // list of texts; any other value is written as its JSON text.
  static nlohmann::json ToNode(const nlohmann::json& value);
  // A text member gives its text, any other member its JSON text; nothing for a non-object.
  static NoteFields FieldsOf(const nlohmann::json& note);

 private:
  // The note's path; the name is escaped as one path segment.
  static std::string PathOf(const std::string& name);

  Account* account_;
};

}  // namespace Pylonar::Cloud
