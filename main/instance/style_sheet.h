// The application's style sheet: its named resources (UI font, colours, brushes, corner
// radii) and the rules for the common controls, as one Qt style sheet text. Buttons take
// their look from the "look" property (accent, danger, quiet, small, flat, plain, bare);
// the program's own windows carry the "appWindow" property, which gives their scroll bars
// the size 16.
//
// Plain text, so the values are checked without a display; the program applies the text
// with the dark palette of the standard style.
#pragma once

#include <string>
#include <vector>

namespace Pylonar {

struct StyleResource {
  std::string key;
  std::string value;  // "#RRGGBB" for colours and brushes, pixels for radii
};

class AppStyle {
 public:
  // Families tried in order for the UI font (packaged fonts).
  static const std::vector<std::string>& FontFamilies();
  static const std::vector<StyleResource>& Colours();   // 4
  // The window background.
  static constexpr const char* WindowBackground = "#0B0E14";
  static constexpr const char* LookProperty = "look";
  static constexpr const char* AppWindowProperty = "appWindow";
  // The whole style sheet.
  static std::string Sheet();
};

}  // namespace Pylonar
