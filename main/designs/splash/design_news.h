// The fixed facts of every design, asked by identifier: its corner scale, splash length,
// host-card style, protocol colours and state-mark style (its place, section, colour mode,
// name and season window are the design table's). Every lookup answers any text (compared
// whole and case-sensitively) and gives its default for one that names no design. Any thread.
#pragma once

#include <string>
#include <vector>

#include "main/kit/controls.h"

namespace Pylonar::UI {

class DesignNews {
 public:
  // The icon text of a mark that shows no state mark.
  static constexpr const char* NoMark = "none";
  // Host-card styles: the paired-colour style and the default one (`trace` has its own
  // identifier as its style).
  static constexpr const char* PairedStyle = "paired";
  static constexpr const char* DefaultStyle = "plain";

  // The 40 designs of the list, without the default design, in their fixed order.
  static const std::vector<std::string>& Ids();
  static double CornerScaleOf(const std::string& design);
  static bool HasLongSplash(const std::string& design);
  static std::string CardStyleOf(const std::string& design);
  // Colour texts by host colour index: 4, or 4 start/end pairs for the paired style; empty for
  // no design.
  static std::vector<std::string> ProtocolColoursOf(const std::string& design, bool light);
  static StateMark::Mark MarkFor(const std::string& design);
};

}  // namespace Pylonar::UI
