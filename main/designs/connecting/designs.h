// The identifiers of the designs whose connecting visuals differ, by role. The design
// registry owns the identifiers; these are the ones it uses. Identifiers compare by exact,
// case-sensitive equality, and an unknown one behaves as the default design.
#pragma once

#include <string>

namespace Pylonar::UI::Designs {

inline constexpr const char* Default = "default";
inline constexpr const char* Fishing = "fishing";
inline constexpr const char* Metro = "metro";
inline constexpr const char* WorldTrip = "worldtrip";
// Animal and scene designs with their own connecting scenes (the design table's identifiers):
// the cat beside the monitor with its yarn, the dog that peeks over it, the orb that rises
// behind it, and (below) the winged animal that flies in.
inline constexpr const char* Yarn = "cat";
inline constexpr const char* Bounce = "pet";
inline constexpr const char* Arc = "orbit";
// The pixel design (the design table's identifier).
inline constexpr const char* Sprite = "arcade";
inline constexpr const char* Chevron = "butterfly";
// The winter design, and the Christmas design whose step markers hang on a wire (its route).
inline constexpr const char* Seasonal = "snow";
inline constexpr const char* Route = "garland";
// Designs whose steps are one line of progress.
inline constexpr const char* TypedLine = "typed";
inline constexpr const char* Liquid = "liquid";
inline constexpr const char* Comet = "comet";
// Row designs with markers or pills of their own.
inline constexpr const char* Dotted = "dotted";
inline constexpr const char* Blossom = "blossom";
inline constexpr const char* Leaf = "leaf";
inline constexpr const char* Sunrise = "sunrise";
inline constexpr const char* Diamond = "diamond";
inline constexpr const char* DrawnPill = "drawnpill";
inline constexpr const char* GradientPill = "gradientpill";
inline constexpr const char* GlassPill = "glasspill";

inline bool Is(const std::string& design, const char* id) { return design == id; }

}  // namespace Pylonar::UI::Designs
