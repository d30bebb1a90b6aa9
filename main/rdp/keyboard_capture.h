// When an RDP session takes the whole keyboard: while its surface has the focus in the active
// window, the person's keyboard-capture setting decides whether the window grabs the keyboard,
// so that the window manager's keys (Alt+Tab, the Super keys) go to the server as well.
#pragma once

#include <string>

namespace Pylonar::Rdp {

class KeyboardCapture {
 public:
  static constexpr const char* SettingKey = "rdpKeyboardCapture";
  static constexpr const char* Always = "always";
  static constexpr const char* FullScreenOnly = "fullscreen";
  static constexpr const char* Never = "never";
  static constexpr const char* Default = FullScreenOnly;

  // What the setting says for a window that is full screen or not.
  static bool Wanted(const std::string& setting, bool fullScreen);
  // The same with the stored setting.
  static bool Wanted(bool fullScreen);
};

}  // namespace Pylonar::Rdp
