// The settings store: one JSON object in a file of the data folder, held in memory.
//
// Getters carry their default at the call site and record it (so the settings window can
// tell which settings differ from their defaults); a stored value of another JSON type reads
// as the default. Setters change the tree and save the file at once, indented, through
// Vault::WriteFileAtomic. Reading never creates a key. Any thread may read or write.
//
// Other processes (the service, helpers, a second instance while it hands over) may save the
// same file: a save takes an exclusive lock on the file's lock file, reads the file again,
// writes into it only the keys this process changed since it last read it, and takes the
// result as its tree. So no save of another process is undone by a stale copy here.
//
// The settings lock guards the tree; the defaults map has a lock of its own, and the two are
// never held together.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Pylonar::Base {

class Prefs {
 public:
  // A recorded default or a current value: a bool, a text or a number.
  using Boxed = std::variant<bool, std::string, double>;

  static constexpr const char* FileName = "settings.json";
  // The sub-object of the root that holds the string lists.
  static constexpr const char* ListSectionKey = "lists";

  // Vault::DataFolder() / FileName. A test seam: tests read where the file lies.
  static const std::filesystem::path& Path();

  // Reads the file (through the limited reader of outside JSON); its root when it is a JSON
  // object, else an empty object. Never throws.
  // (The store loads itself on first use; this is the reading step alone.)
  static nlohmann::ordered_json Load();
  // Under the file's lock: reads the file, puts this process's changed keys into it (a key
  // this process no longer has is removed), writes it indented and atomically, and keeps it
  // as the tree. A file that does not load (not JSON, nested deeper or longer than outside
  // JSON may be, not an object, or not readable by this user) is first moved to its name +
  // Vault::DamagedMarker + time, with a notice, and this process's tree replaces it; one that
  // could not be read for a reason of the moment (no descriptor, no memory, a failed read) is
  // left as it is and the save throws. Throws what the lock, the reader, the writer or the
  // move throws; the changes are then written by the next save.
  static void Save();

  static bool GetBool(const std::string& key, bool def);
  static std::string GetString(const std::string& key, const std::string& def);
  static double GetNumber(const std::string& key, double def);
  // Set the value and save the file. A failed save throws after the value has changed in
  // memory (it stays in use for this run).
  static void SetBool(const std::string& key, bool value);
  static void SetString(const std::string& key, const std::string& value);
  static void SetNumber(const std::string& key, double value);

  // Integer settings: GetNumber converted with saturation (NaN gives 0, values out of range
  // give the type's limits, the rest are cut toward zero); written with SetNumber.
  static int32_t ToInt(double v);
  static int64_t ToLong(double v);
  static int32_t GetInt(const std::string& key, int32_t def) { return ToInt(GetNumber(key, def)); }
  static int64_t GetLong(const std::string& key, int64_t def) { return ToLong(GetNumber(key, static_cast<double>(def))); }
  static void SetInt(const std::string& key, int64_t value) { SetNumber(key, static_cast<double>(value)); }

  // String lists in the list section: the strings of the array, in order, empty ones (and
  // anything that is not a string) dropped; empty when absent.
  static std::vector<std::string> GetStringList(const std::string& key);
  static void SetStringList(const std::string& key, const std::vector<std::string>& items);

  // Read-key bookkeeping for the settings window.
  static void Remember(const std::string& key, const Boxed& def);
  static void CollectReadKeys(bool on);
  static std::vector<std::string> TakeReadKeys();
  static std::optional<Boxed> DefaultOf(const std::string& key);
  static std::optional<Boxed> CurrentValue(const std::string& key);
  static bool IsChanged(const std::string& key);

  // ---- Settings with an accessor of their own ----
  static int32_t VncQuality();
  static void SetVncQuality(int32_t v);
  static int32_t OtpRelockMinutes();
  static void SetOtpRelockMinutes(int32_t v);
  static int32_t LinkPort();
  static void SetLinkPort(int32_t v);
  static int32_t RdpIntOption();
  static void SetRdpIntOption(int32_t v);

  // ---- Settings with rules of their own ----
  // Colour-mode texts.
  static constexpr const char* DarkMode = "dark";
  static constexpr const char* LightMode = "light";
  static constexpr const char* ContrastMode = "contrast";  // passed through unchanged
  static constexpr const char* TimeOfDayMode = "time";
  static constexpr const char* SystemMode = "system";      // the default: follow the desktop
  // The key under which the unresolved colour-mode text is stored.
  static constexpr const char* ThemeModeKey = "themeMode";

  // The stored mode, resolved: dark or light (or the contrast mode as it stands).
  static std::string ThemeMode();
  // Whether the colour mode setting follows the desktop (ThemeMode then asks the desktop).
  static bool ThemeModeFollowsDesktop();
  static void SetThemeModeSetting(const std::string& mode);
  // 17:00 to 04:59 local time is night.
  static bool IsNightHour(std::time_t unixSeconds);
  // The terminal colour scheme; its default follows ThemeMode().
  static std::string ThemeText();
  static void SetThemeText(const std::string& scheme);

  // The download folder setting, else ~/Downloads/Pylonar (not created here).
  static std::filesystem::path DownloadFolder();
  static void SetDownloadFolder(const std::string& folder);
  // A GUID created once per settings file.
  static std::string InstallId();
  // The program's version, "major.minor.build".
  static std::string Version();

  static bool IsAltChannel();
  static void SetAltChannel(bool on);

  static std::string RdpTextOption();
  // The codec the PC stream server prefers: "auto" (the default) or a codec name.
  static constexpr const char* StreamTextKey = "streamMode";
  static std::string StreamText();

  // Whether the root holds the key at all (any JSON type); records no default.
  static bool Holds(const std::string& key);

  // Lists stored as one text.
  static std::vector<std::string> ListA();
  static void SetListA(const std::vector<std::string>& items);
  static std::vector<std::string> ListB();
  static void SetListB(const std::vector<std::string>& items);
  static std::vector<std::string> ListC();
  static void SetListC(const std::vector<std::string>& items);
  static std::vector<std::string> ListD();
  static void SetListD(const std::vector<std::string>& items);
  static std::vector<std::string> LinesE();
  static void SetLinesE(const std::vector<std::string>& items);

  // Starting with the desktop session (an XDG autostart entry); all three do nothing, and
  // IsAutoStart() gives false, when the program runs portable.
  // The switch that the autostart entry passes (start in the tray, no splash).
  static constexpr const char* AutoStartSwitch = "--no-splash";
  static bool IsAutoStart();
  static void SetAutoStart(bool on);
  static void RepairRunEntry();

  // One-time repair of the RDP shared-folder setting: an old release's folder (or a bare
  // volume root) becomes the current shared folder.
  static constexpr const char* ShareFolderBase = "/srv/pylonar";
  static constexpr const char* ShareFolderOldName = "share";
  static constexpr const char* ShareFolderNewName = "Shared";
  static void RepairShareFolder();
};

}  // namespace Pylonar::Base
