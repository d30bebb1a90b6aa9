// The one way tags are drawn: a rounded chip whose colours follow from the tag's text alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "main/kit/tone.h"

namespace Pylonar::UI {

class TagChip {
 public:
  // Ink and wash of a tag in the current look (fixed tones).
  static std::pair<Tone, Tone> Colors(const std::string& tag);
  // The chip: the text (and a remove mark when `remove` is given; releasing the left button on
  // it runs the action), `vpad` pixels above and below the text.
  static QWidget* Make(const std::string& tag, double size, bool selected, std::function<void()> remove,
                       int vpad, std::optional<int> count = std::nullopt);
  // The chip with its texts capped at 80 pixels wide.
  static QWidget* Compact(QWidget* chip);
  // A host's tags in a row: the first two chips and the number of the others; none without
  // tags. The normal row shows only the total number once its parent leaves under 70 pixels
  // of room for the chips.
  static QWidget* Row(const std::vector<std::string>& tags, bool overlay);
  static constexpr int RowRoom = 70;
};

}  // namespace Pylonar::UI
