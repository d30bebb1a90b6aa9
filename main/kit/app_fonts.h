// The font the whole UI is drawn with. A choice id names the default, the resource family, a
// catalogue font to download, an installed family or an imported file; the choice is stored
// in the setting AppFontChoice ("appFont"). Catalogue fonts download over HTTPS into the data
// folder's fonts folder, each file checked against its size and SHA-256; fonts from files
// are registered with Qt's font database on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace Pylonar::UI {

class AppFonts {
 public:
  struct FontFile {
    std::string name;
    int64_t size = 0;      // exact length in bytes
    std::string sha256;    // lower-case hex
    bool operator==(const FontFile&) const = default;
  };

  struct Choice {
    std::string Id, Name;
    std::optional<std::string> Source;  // base address (https://.../), downloaded choices only
    std::vector<FontFile> Files;
    int64_t Size = 0;
    std::string Language;
    bool Downloadable() const { return Source.has_value(); }
    bool operator==(const Choice&) const = default;

    // The choice of an id: an installed family, an imported file, or the catalogue's entry
    // (the catalogue's first, the default, for an id it does not know).
    static Choice Parse(const std::string& id, const std::vector<Choice>& catalogue = Catalogue());
    // The family to draw with: the choice's registered family, else the fallback.
    QString ToFamily(bool alternate) const;
  };

  static constexpr const char* SettingKey = "appFont";
  static constexpr const char* DefaultId = "default";
  static constexpr const char* LegacyId = "system";
  static constexpr const char* ResourceId = "resource";
  static constexpr const char* InstalledPrefix = "installed:";
  static constexpr const char* FilePrefix = "file:";
  static constexpr const char* Neutral = "*";
  static constexpr const char* TempSuffix = ".part";
  // No catalogue file may be larger than this, whatever the catalogue says.
  static constexpr int64_t MaxFileBytes = 32ll << 20;

  // The fonts the program offers: a fixed table, the default first.
  static const std::vector<Choice>& Catalogue();

  static QString Family(bool alternate);
  // The fallback family for the UI language: the fixed family (`alternate` picks which) when
  // it is installed and draws the language's script, else the other fixed one, else the first
  // installed family that draws it; the fixed name when none does.
  static QString Fallback(bool alternate);
  static QString FallbackFor(bool alternate, const std::string& language);
  static std::vector<Choice> ChoicesFor(const std::string& currentId);
  static bool IsReady(const Choice& choice);
  // Fetches the choice's missing files (blocking; run it off the UI thread). Progress gets the
  // done fraction 0..1 after each block; `cancel` stops at the next block. True when every
  // file is there, checked, and the font registered. `caFile` names the certificates the
  // servers are checked against (empty: the system's store).
  static bool Download(const Choice& choice, const std::function<void(double)>& progress,
                       const std::atomic<bool>* cancel = nullptr, const std::string& caFile = {});
  // Copies a font file into the imported-files folder and registers it; the new id, or none.
  static std::optional<std::string> ImportFile(const std::filesystem::path& path);
  static QStringList HangulFamilies();
  struct Registered {
    bool ok = false;
    QString family;
  };
  // UI thread (a call from another thread is carried out there, waiting).
  static Registered Register(const Choice& choice);
  static std::filesystem::path FontsFolder();
  static std::filesystem::path FolderOf(const Choice& choice);
};

}  // namespace Pylonar::UI
