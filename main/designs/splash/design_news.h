// The fixed facts of every design, asked by identifier: its place and section in the design
// list, its fixed colour mode, corner scale, splash length, season window, host-card style,
// protocol colours and state-mark style. Every lookup answers any text (compared whole and
// case-sensitively) and gives its default for one that names no design. Any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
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
  // Display name in the person's language; the identifier itself for no design.
  static std::string NameOf(const std::string& design);

  static int OrderOf(const std::string& design);    // 0..40, 99 for no design
  static int SectionOf(const std::string& design);  // 0..4
  // The light or dark colour-mode text, or none when the design follows the look.
  static std::optional<std::string> FixedModeOf(const std::string& design);
  static double CornerScaleOf(const std::string& design);
  static bool HasLongSplash(const std::string& design);
  // (first day, last day), each month × 100 + day, both inclusive; may run over the new year.
  static std::optional<std::pair<int, int>> SeasonWindowOf(const std::string& design);
  static std::string CardStyleOf(const std::string& design);
  // Colour texts by host colour index: 4, or 4 start/end pairs for the paired style; empty for
  // no design.
  static std::vector<std::string> ProtocolColoursOf(const std::string& design, bool light);
  static StateMark::Mark MarkFor(const std::string& design);
};

}  // namespace Pylonar::UI
