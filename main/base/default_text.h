// The one text that stands for "no text set" in the records of the core services and in
// their JSON readers: a missing member, a fresh record's text field. Every reader and
// writer uses this same value, so compare against it rather than against a literal.
#pragma once

namespace Pylonar::Core {

inline constexpr const char DefaultText[] = "";

}  // namespace Pylonar::Core
