// What the clipboards of a Wayland session share: the text types a reader asks for and a
// source offers, and moving a text through a pipe whose other end another program holds.
#pragma once

#include <cstddef>
#include <string>

namespace Pylonar::Platform::Wayland {

// The text types, the most precise first.
inline constexpr const char* ClipboardTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT",
                                                     "STRING"};
// Whether `type` is one of them.
bool IsClipboardTextType(const std::string& type);

// Reads `fd` to its end; false when a step waited longer than `stepMs` or it held more than
// `maxBytes`.
bool ReadPipe(int fd, std::string& out, int stepMs, size_t maxBytes);
// Writes all of `text` to a reader's pipe; a reader that takes nothing for `stepMs` is left.
void WritePipe(int fd, const std::string& text, int stepMs);

}  // namespace Pylonar::Platform::Wayland
