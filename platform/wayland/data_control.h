// The clipboard of a wlroots compositor's seat (its data-control protocol), for a program
// without a focused window: plain text. Every call may come from any thread: reads use a
// connection of their own; what the program puts on the clipboard is served by one owner
// thread with its own connection until another program takes the clipboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Pylonar::Platform::Wayland {

class DataControlClipboard {
 public:
  // How long a read waits for the clipboard's owner to send the text (each step).
  static constexpr int ReadTimeoutMs = 1500;
  // A read of more than this is refused (a runaway owner cannot fill the memory).
  static constexpr size_t MaxReadBytes = 64u << 20;

  // True when $WAYLAND_DISPLAY's compositor offers the data-control clipboard.
  static bool Offered();
  // The clipboard's text (UTF-8), cut at its first NUL; none when it holds no text, the owner
  // did not send it in time, or there is no such compositor.
  static std::optional<std::string> ReadText();
  // Puts the text on the clipboard; false when the compositor does not offer it.
  static bool WriteText(const std::string& text);
};

}  // namespace Pylonar::Platform::Wayland
