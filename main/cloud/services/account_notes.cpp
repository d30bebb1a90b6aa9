/*
 * Turns note fields into JSON for the service and turns its answers back into text. Writing goes
 * through ToNode and listing through FieldsOf, and the two are not exact opposites: an integer
 * goes out as a number and comes back as text. Reads, listings and deletions send nothing without
 * an account id, while PutNote has no such check.
 */
#include "main/cloud/services/account_notes.h"

#include <algorithm>

#include "platform/json_fields.h"
#include "main/cloud/account/account.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;

// Gives one line without indentation. Bytes that are not valid UTF-8 are replaced, where the
// default handler would throw.
std::string Compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

AccountNotes::AccountNotes(Account* account) : account_(account) {}

// The escape turns a slash into %2F, so "../devices" gives /notes/..%2Fdevices and cannot reach
// another path.
std::string AccountNotes::PathOf(const std::string& name) { return NotesPrefix + AccountApi::Escape(name); }

Json AccountNotes::ToNode(const Json& value) {
  if (value.is_string() || value.is_boolean() || value.is_number_integer()) return value;
  // An empty array passes this test too and stays a list.
  if (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); })) {
    return value;
  }
  // Fractions, nulls, objects and mixed lists end here: 0.5 becomes the text "0.5" and null the
  // text "null".
  return Compact(value);
}

AccountNotes::NoteFields AccountNotes::FieldsOf(const Json& note) {
  NoteFields fields;
  if (!note.is_object()) return fields;
  for (const auto& [name, value] : note.items()) fields[name] = value.is_string() ? value.get<std::string>() : Compact(value);
  return fields;
}

void AccountNotes::PutNote(const std::string& name, const Fields& fields) {
  Json body = Json::object();
  for (const auto& [field, value] : fields) body[field] = ToNode(value);
  account_->Api().Hub("PUT", PathOf(name), &body);
}

std::optional<std::string> AccountNotes::GetNoteText(const std::string& name, const std::optional<std::string>& known,
                                                     int32_t waitMs) {
  if (account_->Record().AccountId().empty()) return std::nullopt;
  std::string path = PathOf(name);
  // The wait goes out only together with the known text; without it waitMs has no effect.
  if (known) path += KnownQuery + AccountApi::Escape(*known) + WaitQuery + std::to_string(waitMs);
  return account_->Api().Hub("GET", path);
}

void AccountNotes::DeleteNote(const std::string& name) {
  if (account_->Record().AccountId().empty()) return;
  try {
    account_->Api().Hub("DELETE", PathOf(name));
  } catch (const std::exception&) {
  }
}

std::vector<AccountNotes::Listed> AccountNotes::NotesFor(const std::string& owner) {
  std::vector<Listed> out;
  if (account_->Record().AccountId().empty()) return out;
  // An absent answer is read as an empty list. Other failures of the call are thrown on to the
  // caller.
  Json listing = ::Pylonar::Base::JsonFields::Read<Json>(account_->Api().Hub("GET", ListingPrefix + AccountApi::Escape(owner)).value_or(EmptyListing));
  if (!listing.is_array()) return out;
  for (const Json& entry : listing) {
    // An entry without an id is kept under an empty name, and the id also stays among the fields,
    // since FieldsOf takes every member.
    if (entry.is_object()) out.push_back({Base::JsonFields::Text(entry, IdMember), FieldsOf(entry)});
  }
  return out;
}

}  // namespace Pylonar::Cloud
