// The data folder: where the program keeps the person's files, and how it replaces them.
//
// The data folder itself (fixed for the life of the process), portable mode, and the one
// atomic writer through which every store replaces its file. The vault (main/hosts) forwards
// these under its own name.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Pylonar::Base {

class Storage {
 public:
  // The marker file that, lying beside the program, makes it run portable.
  static constexpr const char* PortableMarkerName = "pylonar.portable";
  // The data folder beside the program in portable mode.
  static constexpr const char* PortableFolderName = "PylonarData";
  // The data folder under the per-user data home ($XDG_DATA_HOME) otherwise.
  static constexpr const char* ProfileFolderName = "Pylonar";
  // Where an older release kept its files, under the home folder.
  static constexpr const char* LegacyFolderName = ".pylonar";
  // The temporary file that WriteFileAtomic writes before moving it into place is named
  // <file> + TempSuffix + ".<pid>.<16 hex digits>", one of its own per write. <file> +
  // TempSuffix alone is the name earlier releases used.
  static constexpr const char* TempSuffix = ".tmp";
  // A temporary file whose writer is gone is removed once it is this old; any temporary file
  // once it is AbandonedTempAge old (the writer's pid may have been reused).
  static constexpr std::chrono::seconds StaleTempAge{60};
  static constexpr std::chrono::seconds AbandonedTempAge{3600};

  // A store file that did not load is copied to its name + DamagedMarker + AsideStamp(); files
  // set aside carry the local time in AsideTimePattern.
  static constexpr const char* DamagedMarker = ".damaged-";
  static constexpr const char* AsideTimePattern = "%Y%m%d-%H%M%S";

  // The statics below are computed once per process, on first use, in this order: portable
  // flag, data folder, legacy folder, key entropy. Nothing is created on disk by them.

  // True when the marker file lies in the folder of the program file.
  static bool Portable();
  // The one folder of all the program's files (not created here).
  static const std::filesystem::path& DataFolder();
  // The older release's folder; read only by the one-time migration.
  static const std::filesystem::path& LegacyFolder();
  // The 17 bytes passed as extra entropy to the per-user key protection of the key file.
  // They never change from one release to the next.
  static const std::array<uint8_t, 17>& KeyEntropy();

  // Replaces the whole content of `path` with `text`:
  //   1. creates the file's folder chain (new folders 0700);
  //   2. removes the temporary files of `path` that writers which died left behind (see
  //      StaleTempAge), never one that a live writer is writing;
  //   3. writes `text` to a temporary file of its own in the same folder (a fresh 0600 file)
  //      and flushes it to the disk;
  //   4. flushes the folder, renames the temporary file onto `path` in one step, and flushes
  //      the folder again.
  // Several threads or processes may write one file at once: each write lands whole, the
  // last rename wins, and no temporary file is left.
  // `text` must be valid UTF-8 (no overlong forms, no encoded surrogates, nothing above
  // U+10FFFF); otherwise std::system_error with errc::illegal_byte_sequence is thrown and
  // nothing is written. Every other failure throws too (std::filesystem::filesystem_error or
  // std::system_error); the target file is then left as it was. No lock is taken: each store
  // serialises its own writes to its own file.
  static void WriteFileAtomic(const std::filesystem::path& path, std::string_view text);
  // The same for bytes that need not be text (the key file).
  static void WriteBytesAtomic(const std::filesystem::path& path, std::string_view bytes);
  // Copies a store file that did not load to its name + DamagedMarker + AsideStamp() before a
  // write replaces it (nothing when the file is gone). Throws when the copy fails, so that the
  // write does not drop what did not load.
  static void KeepDamagedCopy(const std::filesystem::path& path);
  // The local time in AsideTimePattern, for the names of files set aside.
  static std::string AsideStamp();

  // Whether `text` is well-formed UTF-8 in the sense above.
  static bool IsValidUtf8(std::string_view text);
};

}  // namespace Pylonar::Base
