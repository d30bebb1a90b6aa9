// The one text that stands for "no text set" in the records of the program's libraries and in
// their JSON readers: a missing member, a fresh record's text field. Every reader and
// writer uses this same value, so compare against it rather than against a literal.
#pragma once

namespace Pylonar::Base {

inline constexpr const char DefaultText[] = "";

}  // namespace Pylonar::Base
