// Neighbours through which the shared library (hosts, codes, link, SSH, VNC code ...) reaches the
// application without depending on it: logging, quitting, running work on the UI thread,
// the vault object and the clipboard. The application fills them in once during start-up.
// Every hook has a default that does nothing, so shared code may call it at any time:
//   Log: drops the line; Quit: nothing; RunOnUi: runs the action at once on the calling
//   thread; Vault: none; clipboard readers: none; clipboard writers: nothing.
// Neighbours may be called from any thread; setting one is safe at any time (callers that are
// inside the old hook finish with it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The vault lives in main/hosts, above this library; the hook hands it on by pointer only.
namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::Base {

class Platform {
 public:
  // The log of all the libraries: one line per call.
  static void Log(std::string_view text);
  static void SetLog(std::function<void(std::string_view)> hook);

  // The application's orderly shutdown.
  static void Quit();
  static void SetQuit(std::function<void()> hook);

  // Runs `action` on the UI thread (at once when already there, else posted).
  static void RunOnUi(std::function<void()> action);
  static void SetRunOnUi(std::function<void(std::function<void()>)> hook);

  // The vault the application built; null until it is set.
  static ::Pylonar::Hosts::Vault* Vault();
  static void SetVault(::Pylonar::Hosts::Vault* vault);

  // Clipboard text: none when the clipboard holds none.
  static std::optional<std::string> ReadClipboardText();
  static void SetReadClipboardText(std::function<std::optional<std::string>()> hook);
  static void WriteClipboardText(const std::string& text);
  static void SetWriteClipboardText(std::function<void(const std::string&)> hook);

  // Clipboard image as PNG bytes: none when the clipboard holds none.
  static std::optional<std::vector<uint8_t>> ReadClipboardImage();
  static void SetReadClipboardImage(std::function<std::optional<std::vector<uint8_t>>()> hook);
  // Puts an image, given as the bytes of an image file, on the clipboard.
  static void WriteClipboardImage(const std::vector<uint8_t>& bytes);
  static void SetWriteClipboardImage(std::function<void(const std::vector<uint8_t>&)> hook);
};

}  // namespace Pylonar::Base
