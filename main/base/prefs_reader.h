// A test seam of the settings store (prefs.h): the reader of the settings file's bytes, so that a
// test can disturb one read. A file counts as one that does not load only when a second read,
// right after the first, does not load either: a read that something of the moment disturbed
// (its bytes cut short) is no reason to throw the person's settings away.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace Pylonar::Base::PrefsReader {

// Sys::ReadOwnFile's shape; null puts that reader back.
using FileReader = std::optional<std::string> (*)(const std::filesystem::path& path, size_t maxBytes);
void ReadFilesWith(FileReader reader);

}  // namespace Pylonar::Base::PrefsReader
