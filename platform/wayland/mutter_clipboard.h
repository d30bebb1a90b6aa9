// The clipboard of GNOME's Wayland session, through a remote-desktop session of its compositor
// that is never started (it moves no input and shares no screen): plain text both ways. What
// this program puts on the clipboard is served to the session's programs from a thread of the
// object's own while it stays the clipboard's owner, and after the object is given up (as by
// any program that still runs): the one that wrote last is kept until another one writes. Reads
// ask the owner anew only after the compositor told of a new one. Every call may come from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Pylonar::Platform::Wayland {

class MutterClipboard : public std::enable_shared_from_this<MutterClipboard> {
 public:
  // How long a read waits for the clipboard's owner, and a write for a reader (each step).
  static constexpr int TransferMs = 1500;
  // A read of more than this is refused (a runaway owner cannot fill the memory).
  static constexpr size_t MaxReadBytes = 64u << 20;

  // Opens the session with its clipboard; null with `error` set when the compositor has no
  // remote desktop on the session bus or refuses.
  static std::shared_ptr<MutterClipboard> Open(std::string& error);
  ~MutterClipboard();
  MutterClipboard(const MutterClipboard&) = delete;
  MutterClipboard& operator=(const MutterClipboard&) = delete;

  // The clipboard's text (UTF-8), cut at its first NUL; none when it holds no text, the owner
  // did not send it in time or the session ended.
  std::optional<std::string> ReadText();
  // Puts the text on the clipboard; false when the compositor refused or the session ended.
  bool WriteText(const std::string& text);

  class Session;

 private:
  explicit MutterClipboard(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

}  // namespace Pylonar::Platform::Wayland
