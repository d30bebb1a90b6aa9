// The problem report: one zip archive with what a supporter needs, built when the person asks
// for help. Entries, in this order, each UTF-8 without a byte-order mark, deflated at the
// fastest level, names without folders:
//   - the three app logs of the data folder that exist, each cut to its last 2 MiB and with
//     credentials replaced (Redact);
//   - the settings file with every secret blanked (CleanSettings), indented;
//   - a nine-line summary of the program, the system and the PC.
// Nothing is sent: the help actions show the archive and open a mail that names it.
//
// Secrets are found two ways. A member whose name matches SecretKeys has its plain value
// blanked, and so have the plain elements of an array it holds (an object it holds keeps its
// shape, with its own members examined). Any string, under any name and in any list, that has
// the form of a credential (a bearer or JSON web token, a private key block, an address with
// a password, a known API key form, a long opaque token) is blanked as well.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Pylonar::Releases {

class Report {
 public:
  // Under the home folder; also the parent of the default download folder.
  static constexpr const char* FolderName = "Downloads";
  static constexpr const char* FilePrefix = "pylonar-report-";
  static constexpr const char* FileTimeFormat = "%Y%m%d-%H%M%S";
  static constexpr const char* FileSuffix = ".zip";
  static constexpr const char* SummaryName = "summary.txt";
  static constexpr size_t LogLimit = 2097152;
  static constexpr const char* TailMarker = "[... earlier part of the log left out ...]\n";
  static constexpr const char* Blanked = "***";
  static constexpr const char* NotJsonPlaceholder = "(the settings file is not valid JSON)";
  static constexpr const char* NullPlaceholder = "(the settings file holds null)";

  // Builds the archive and returns its path. Throws when the folder or the archive cannot be
  // made (an archive of that name exists already), a file cannot be read or an entry cannot
  // be written; the entries written so far are kept.
  static std::filesystem::path Build();

  // The file's text, cut to its last `limit` bytes behind TailMarker when it is longer. A
  // character cut by the cut reads as one U+FFFD; a leading byte-order mark is dropped.
  // Throws std::system_error when the file cannot be read.
  static std::string ReadTail(const std::filesystem::path& path, size_t limit);
  // Log text with credentials replaced by Blanked.
  static std::string Redact(std::string_view text);
  // The settings text with secrets blanked, indented; a placeholder for text that is not
  // JSON or is JSON null.
  static std::string CleanSettings(std::string_view text);
  // Blanks the secrets of the tree in place.
  static void Blank(nlohmann::ordered_json& node);
  // Whether a member of that name counts as secret.
  static bool IsSecretName(std::string_view name);
  // Whether a text has the form of a credential, whatever its name.
  static bool LooksSecret(std::string_view value);
  // Nine lines, each ended by CR LF.
  static std::string Summary();
  // The installed system's name and version and the kernel's.
  static std::string SystemVersion();
};

}  // namespace Pylonar::Releases
