#include "main/cloud/link_up/link_notes.h"

#include <algorithm>
#include <climits>

#include "platform/json_fields.h"
#include "main/cloud/services/account_notes.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

void LinkNotes::Put(const std::string& key, const Json& note) { notes_.PutNote(key, {{NoteField, note.dump()}}); }

std::optional<Json> LinkNotes::Get(const std::string& key, const std::string& field, int64_t waitMs) {
  int64_t deadline = Sys::TickMs() + std::max<int64_t>(waitMs, 0);
  std::optional<std::string> known;
  std::optional<Json> note;
  for (;;) {
    int64_t left = deadline - Sys::TickMs();
    auto text = notes_.GetNoteText(key, known, static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX)));
    note.reset();
    if (text) {
      auto fields = AccountNotes::FieldsOf(Base::JsonFields::Read<Json>(*text));
      if (auto it = fields.find(NoteField); it != fields.end()) {
        Json value = Base::JsonFields::Read<Json>(it->second);
        if (!value.is_discarded()) note = std::move(value);
      }
    }
    if ((note && note->is_object() && note->contains(field)) || Sys::TickMs() >= deadline) return note;
    // The service waits for a change of the text it was given; without a note it waits too.
    known = text.value_or("");
  }
}

void LinkNotes::Delete(const std::string& key) { notes_.DeleteNote(key); }

}  // namespace Pylonar::Cloud
