// The desktop's light or dark preference: the XDG desktop portal's appearance setting,
// else GNOME's interface settings.
#pragma once

#include <optional>
#include <string>

namespace Pylonar::Sys {

enum class ColourScheme { NoPreference = 0, Dark = 1, Light = 2 };

// What the desktop asks for; none when no source answers.
std::optional<ColourScheme> DesktopColourScheme();

// Parses the output of `gsettings get org.gnome.desktop.interface color-scheme`
// ('prefer-dark', 'prefer-light', 'default').
std::optional<ColourScheme> ParseGsettingsColourScheme(const std::string& text);

}  // namespace Pylonar::Sys
