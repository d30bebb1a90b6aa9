// The bug hunt's save object: the file's content and the member of the play-saves bundle.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "main/play/bugs/bug_log.h"

namespace Pylonar::Play::Bugs::BugSave {

using Json = nlohmann::ordered_json;

// The members in their fixed order; entries by kind id, junk by index, ascending.
Json ToJson(const BugLog& log);
// A log from a save object: unknown kinds, junk indexes outside 0..5 and mistyped values are
// dropped or read as 0; banked minutes are kept within 0..20.
BugLog FromJson(const nlohmann::json& object);

// Numbers of a save: 0 for a missing member, null or a value that is no number; an integer
// outside the type and a fraction are cut toward zero and saturated (NaN 0).
int ReadInt(const nlohmann::json* value);
int64_t ReadLong(const nlohmann::json* value);
double ReadDouble(const nlohmann::json* value);

}  // namespace Pylonar::Play::Bugs::BugSave
