// Views of files that are not plain text: which files go to the archive window or to the
// system's own program, compiled Java classes shown as decompiled source (an outside
// decompiler run on the Java runtime) or as a built-in outline with a bytecode listing, and the
// hex dump. Plain C++; the editor runs these off the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pylonar::Editor {

class FileViews {
 public:
  static constexpr int64_t DecompileTimeoutMs = 30'000;
  static constexpr size_t OutlineDumpLimit = 65'536;

  // Extensions (lower case, without the dot) opened in the archive window, and those opened
  // with the system's own program.
  static const std::set<std::string>& ArchiveKinds();
  static const std::set<std::string>& SystemKinds();
  static bool IsArchiveName(std::string_view name);

  // Decompiled source, or nothing with `error` saying why. Never throws; the work folder goes.
  static std::optional<std::string> Decompile(std::string_view classBytes, const std::string& entryName,
                                              std::string& error, int64_t timeoutMs = DecompileTimeoutMs);
  // The Java runtime that runs the decompiler, or nothing.
  static std::optional<std::string> FindTool();
  // The decompiler's own file.
  static std::string HelperPath();
  // The file name a class is written under: the last part of `entryName`, ".class" added.
  static std::string ClassFileName(const std::string& entryName);

  // The built-in outline; on a damaged file the failure and a dump instead. Never throws.
  static std::string Outline(std::string_view classBytes);
  static std::string HexDump(std::string_view bytes, size_t limit);

  static std::string Modifiers(uint16_t flags, bool isMethod);
  // The Java type at `start` of a descriptor; `next` is the index after it.
  static std::string TypeName(std::string_view descriptor, size_t start, size_t& next);
  // (parameter list, return type)
  static std::pair<std::string, std::string> MethodSig(std::string_view descriptor);
};

}  // namespace Pylonar::Editor
