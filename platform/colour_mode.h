// The desktop's light or dark preference: the XDG desktop portal's appearance setting,
// else GNOME's interface settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Pylonar::Sys {

enum class ColourScheme { NoPreference = 0, Dark = 1, Light = 2 };

// How long one reading of the desktop's preference is used again (ms).
inline constexpr int64_t DesktopAnswerMs = 1000;

// What the desktop asks for; none when no source answers. Read again once the last reading is
// DesktopAnswerMs old; callers on several threads share one reading.
std::optional<ColourScheme> DesktopColourScheme();

// Starts a reading now: the portal answers at once, or the settings tool runs meanwhile and the
// next DesktopColourScheme() takes its answer. For the start, on the main thread before other
// threads run (it reads the environment).
void ReadDesktopColourSchemeAhead();

// Parses the output of `gsettings get org.gnome.desktop.interface color-scheme`
// ('prefer-dark', 'prefer-light', 'default').
std::optional<ColourScheme> ParseGsettingsColourScheme(const std::string& text);

}  // namespace Pylonar::Sys
