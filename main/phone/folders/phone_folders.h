// The folders of this PC that paired phones may browse: one text setting holding a folder per
// line (and maybe the all-drives entry), the drives of this PC and the roots the phones' file
// service offers from them. A drive is the mount point of a disk or network file system; paths
// are compared as the file system names them (exact case, canonical form). Any thread.
#pragma once

#include <string>
#include <vector>

namespace Pylonar::Link {

class PhoneFolders {
 public:
  // Settings.
  static constexpr const char* OnKey = "phonePcFilesOn";               // default on
  static constexpr const char* FoldersKey = "phonePcFolders";          // a folder per line
  static constexpr const char* HideCoveredKey = "phonePcHideCovered";  // default off
  // The line of the folder list that shares every drive; never a folder of its own.
  static constexpr const char* AllDrivesEntry = "*all-drives*";

  enum class DriveKind { Fixed, Removable, Network };
  struct Drive {
    std::string root;   // the mount point
    std::string label;  // the file system's label, empty without one
    DriveKind kind = DriveKind::Fixed;
    bool operator==(const Drive&) const = default;
  };

  // The lines of a stored list: split at line breaks, trimmed, empty ones dropped.
  static std::vector<std::string> Lines(const std::string& stored);
  static bool HasAllDrives(const std::vector<std::string>& lines);
  // The folders shared: the lines without the all-drives entry; no line at all: the profile.
  static std::vector<std::string> Effective(const std::vector<std::string>& lines, const std::string& profile);
  // The lines joined with line breaks, each once, in their first order.
  static std::string Join(const std::vector<std::string>& lines);

  // The stored setting's lines, and storing a list (joined as above).
  static std::vector<std::string> Stored();
  static void Store(const std::vector<std::string>& lines);
  static std::string Profile();

  // The drives a mount table (the kernel's mountinfo format) names: whole disk file systems on a
  // block device and network file systems, each mount point once; the root file system always.
  // `sysBlock` is the kernel's folder of block devices by number (removable drives), `byLabel`
  // the folder of links from labels to devices.
  static std::vector<Drive> ParseDrives(const std::string& mountinfo, const std::string& sysBlock = "/sys/dev/block",
                                        const std::string& byLabel = "/dev/disk/by-label");
  // The drives of this PC now.
  static std::vector<Drive> Drives();
  // Whether the path names a drive's mount point (after resolving links and dots).
  static bool IsDriveRoot(const std::string& path, const std::vector<Drive>& drives);
  static bool IsDriveRoot(const std::string& path) { return IsDriveRoot(path, Drives()); }
  // The drive's label, else a word for its kind (translated).
  static std::string DescribeDrive(const Drive& drive);
  static std::string DescribeDrive(const std::string& root);

  // The roots the file service offers now: none while sharing is off; else every effective
  // folder that is a folder now, and with all drives every drive (then, with HideCoveredKey,
  // without the folders on a shared drive). Canonical paths.
  static std::vector<std::string> ServedRoots();
  static std::vector<std::string> ServedRoots(const std::vector<std::string>& lines, const std::string& profile,
                                              bool hideCovered, const std::vector<Drive>& drives);
  // Whether a folder as stored is among the served roots.
  static bool IsServed(const std::string& folder, const std::vector<std::string>& served);
};

}  // namespace Pylonar::Link
