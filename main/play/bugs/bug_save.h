// The bug hunt's save object: the file's content and the member of the play-saves bundle.
#pragma once

#include <nlohmann/json.hpp>

#include "main/play/bugs/bug_log.h"

namespace Pylonar::Play::Bugs::BugSave {

using Json = nlohmann::ordered_json;

// The members in their fixed order; entries by kind id, junk by index, ascending.
Json ToJson(const BugLog& log);
// A log from a save object: unknown kinds, junk indexes outside 0..5 and mistyped values are
// dropped or read as 0; banked minutes are kept within 0..20.
BugLog FromJson(const nlohmann::json& object);

}  // namespace Pylonar::Play::Bugs::BugSave
