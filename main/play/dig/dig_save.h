// The fossil dig's save object: the file's content and the member of the play-saves bundle.
#pragma once

#include <nlohmann/json.hpp>

#include "main/play/dig/dig_log.h"

namespace Pylonar::Play::Fossils::DigSave {

using Json = nlohmann::ordered_json;

// The members in their fixed order; entries by kind id and bonus kinds, ascending.
Json ToJson(const DigLog& log);
// A log from any JSON value: members that are missing or of the wrong kind take their
// defaults, unknown kinds and empty masks are dropped, masks are cut to the kind's pieces, and
// the era, the banked minutes and the day's digs are kept within their ranges.
DigLog FromJson(const nlohmann::json& object);

}  // namespace Pylonar::Play::Fossils::DigSave
