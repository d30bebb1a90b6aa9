// The folder comparison of the transfer window: reads every file below a local folder and a
// remote folder, matches them by relative path and keeps the ones that differ, each with a
// suggested direction. Runs on a worker thread; the window shows the rows.
//
// Both sides are read alike: names beginning with "." are left out on either side (they are
// this system's hidden files), links to folders are never entered, remote links are left out
// and local links to files are compared as files. Names are matched as they are written,
// since file names here are case-sensitive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Sftp {

class FolderCompare {
 public:
  // Files per side; one more ends the comparison.
  static constexpr size_t FileLimit = 20000;
  // Rows the dialog shows; the rest are only counted.
  static constexpr size_t RowLimit = 2000;
  // Files of equal size whose times differ by at most this much are the same.
  static constexpr double SameWithinSeconds = 2.0;

  struct LocalFile {
    std::string FullPath;
    int64_t Length = 0;
    int64_t ModifiedMs = 0;  // Unix ms, UTC
    bool operator==(const LocalFile&) const = default;
  };
  enum class Kind { LocalNewer, RemoteNewer, LocalOnly, RemoteOnly };
  struct CompareRow {
    std::string Path;  // relative, folders joined with "/"
    std::optional<LocalFile> Local;
    std::optional<Entry> Remote;
    Kind Class = Kind::LocalOnly;
    std::string State;  // translated text of the class
    bool Upload = true;
  };
  using LocalMap = std::map<std::string, LocalFile>;
  using RemoteMap = std::map<std::string, Entry>;

  // Each returns true when the file limit was reached. Unreadable folders throw.
  static bool ScanLocal(const std::filesystem::path& folder, const std::string& prefix, LocalMap& map, bool recursive);
  static bool ScanRemote(SftpClient& client, const std::string& path, const std::string& prefix, RemoteMap& map,
                         bool recursive);
  // The differing files, folder by folder (shallower first), then by name.
  static std::vector<CompareRow> Rows(const LocalMap& local, const RemoteMap& remote);

  struct Outcome {
    bool Limited = false;
    std::vector<CompareRow> Rows;
  };
  static Outcome Run(const std::string& localFolder, SftpClient& client, const std::string& remoteFolder,
                     bool recursive);

  static std::string StateText(Kind kind);
  // A local file's record as the scan reads it (links followed); none when it is no file.
  static std::optional<LocalFile> ReadLocal(const std::filesystem::path& path);
  static int64_t RemoteTimeMs(const Entry& entry);
  static int64_t RemoteSize(const Entry& entry);
  // Whether a name takes part: not hidden and usable as a file name on both sides.
  static bool Counted(const std::string& name);
};

}  // namespace Pylonar::Sftp
