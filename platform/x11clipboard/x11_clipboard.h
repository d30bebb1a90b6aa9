// The desktop clipboard (the X11 CLIPBOARD selection) without a UI toolkit: plain text,
// PNG images and copied files (text/uri-list). Every call may come from any thread: reads
// use a connection of their own; what the program puts on the clipboard is served by one
// owner thread with its own connection until another program takes the clipboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Sys {

class X11Clipboard {
 public:
  // How long a read waits for the clipboard's owner to answer.
  static constexpr int64_t ReadTimeoutMs = 1500;
  static constexpr size_t MaxFiles = 1000;
  // A read of more than this is refused (a runaway owner cannot fill the memory).
  static constexpr size_t MaxReadBytes = 64u << 20;

  // The clipboard's text (UTF-8), cut at its first NUL; none when it holds no text or there
  // is no display.
  static std::optional<std::string> ReadText();
  // The clipboard's image as the bytes of a PNG file; none when it holds none (or fewer
  // than 40 bytes).
  static std::optional<std::vector<uint8_t>> ReadImagePng();
  // The local paths of the files on the clipboard (file: links of a uri-list), at most
  // MaxFiles; none when it holds none.
  static std::optional<std::vector<std::string>> ReadFileDrop();

  // Puts text, a PNG image or files on the clipboard; false when there is no display.
  static bool WriteText(const std::string& text);
  static bool WriteImagePng(const std::vector<uint8_t>& png);
  static bool WriteFiles(const std::vector<std::string>& paths);

  // The paths of a text/uri-list (file: links on this host only), at most MaxFiles.
  static std::vector<std::string> ParseUriList(const std::string& list);
  // A text/uri-list for absolute paths.
  static std::string MakeUriList(const std::vector<std::string>& paths);
};

}  // namespace Pylonar::Sys
