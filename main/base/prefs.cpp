#include "main/base/prefs.h"
#include "main/base/prefs_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "main/base/guid.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/base/storage.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/colour_mode.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

#ifndef PYLONAR_VERSION
#define PYLONAR_VERSION ""
#endif

namespace Pylonar::Base {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A setting this process changed: its section (empty for a key of the root) and its key.
using ChangedKey = std::pair<std::string, std::string>;

struct Store {
  fs::path path;
  std::mutex rootMu;  // the settings lock
  Json root;
  // What this process changed since it last read the file (under rootMu). A save writes
  // only these into the file as it is then, so the saves of other processes stay.
  std::set<ChangedKey> changed;
  std::mutex defaultsMu;  // never held together with rootMu
  std::unordered_map<std::string, Prefs::Boxed> defaults;
};

Store& S() {
  // Built on first use, after the data folder is known; never destroyed, so threads that
  // outlive main can still read settings.
  static Store* s = [] {
    auto* st = new Store;
    st->path = Storage::DataFolder() / Prefs::FileName;
    st->root = Prefs::Load();
    return st;
  }();
  return *s;
}

// The file as it is now: its root object, an empty object when there is no file, none when
// the file is there and does not load (not JSON, not an object, or no regular file of at most
// the size outside JSON may have). Throws when it could not be read for a reason of the
// moment, which says nothing of the file, and when this user may not read it (its mode, or
// another user's file): such a file is no damage, and not this program's to move aside or to
// write over.
std::atomic<PrefsReader::FileReader> g_reader{nullptr};

std::optional<Json> ReadFileRoot(const fs::path& path) {
  // Whatever stands in the file's place is read only as a regular file, never through a link,
  // and no further than the bound: a link to /dev/zero or a FIFO in its place is refused at
  // once (the save that reads it holds the settings lock) rather than read without end.
  // Missing is told by the open itself, so a file that appears after it is never taken for
  // one that did not load.
  const PrefsReader::FileReader reader = g_reader.load();
  auto text = reader ? reader(path, JsonFields::Limits{}.MaxBytes) : Sys::ReadOwnFile(path, JsonFields::Limits{}.MaxBytes);
  if (!text) {
    const int e = errno;
    if (e == ENOENT) return Json::object();
    // What stands there is no settings file: it does not load.
    if (e == ELOOP || e == EINVAL || e == EFBIG) return std::nullopt;
    // Anything else (a file this user may not read, no descriptor to spare, no memory, an
    // interrupted or failed read) is no reason to move the file aside, and the save fails.
    throw fs::filesystem_error("cannot read the settings", path, std::error_code(e, std::generic_category()));
  }
  // A file another program wrote, or one synced or restored from elsewhere, is outside input:
  // read with the size and nesting limits, as a tree nested without bound would overflow the
  // stack the first time a setting is changed.
  Json j = JsonFields::Read<Json>(*text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// The notice for a settings file that did not load and was moved aside.
constexpr const char* MovedAsideTitle = "설정 파일을 읽을 수 없어 옮겨 두었습니다";
constexpr const char* MovedAsideText = "설정 파일을 읽을 수 없어 다음 이름으로 옮겨 두고 새 설정 파일을 만들었습니다:";
constexpr const char* MovedAsideKind = "settings";

// Moves a settings file that did not load to its name + the damaged marker + the time, and
// returns that path. It is moved, never copied: what stands in its place may be no file to
// copy (a link, a FIFO). The moved file is made private, as the settings are, where it is
// this user's. A folder in the file's place is not moved: the save fails as a save into it
// would.
fs::path MoveAside(const fs::path& path) {
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::not_found) return {};
  if (type == fs::file_type::directory)
    throw fs::filesystem_error("cannot move the damaged settings file aside", path, std::make_error_code(std::errc::is_a_directory));
  const fs::path stamped = path.string() + Storage::DamagedMarker + Storage::AsideStamp();
  fs::path aside = stamped;
  for (int n = 2; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n) aside = stamped.string() + "-" + std::to_string(n);
  fs::rename(path, aside, ec);
  if (ec) throw fs::filesystem_error("cannot move the damaged settings file aside", path, aside, ec);
  if (type == fs::file_type::regular) ::fchmodat(AT_FDCWD, aside.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
  Sys::FsyncDir(path.parent_path());
  return aside;
}

void TellMovedAside(const fs::path& aside) {
  const std::string name = aside.filename().string();
  Platform::Log("settings: " + Prefs::Path().filename().string() + " did not load and was moved aside as " + name);
  Notices::Post(MovedAsideKind, Lang::Tr(MovedAsideTitle), Lang::Tr(MovedAsideText) + " " + name, "", aside.string(),
                std::string(MovedAsideKind) + ":" + name);
}

// Holds an exclusive advisory lock on the settings file's lock file (beside it, kept) while
// it lives, so that the re-read and the write of one save are not split by another
// process's save. A process that dies loses its lock with it.
class SaveLock {
 public:
  explicit SaveLock(const fs::path& file) {
    // The lock file needs the folder, which the first save makes here: each new folder is
    // flushed into its parent, as the writer does with the folders it makes.
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = file.parent_path(); !p.empty() && p != p.parent_path() && !fs::exists(p, ec); p = p.parent_path())
      missing.push_back(p);
    if (!missing.empty()) Sys::CreatePrivateDirs(missing.front());
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) Sys::FsyncDir(it->parent_path());
    const fs::path lock = fs::path(file.string() + ".lock");
    fd_.reset(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) throw fs::filesystem_error("cannot open the settings lock", lock, std::error_code(errno, std::generic_category()));
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      throw fs::filesystem_error("cannot lock the settings", lock, std::error_code(errno, std::generic_category()));
    }
  }

 private:
  Sys::UniqueFd fd_;  // closing releases the lock
};

// Puts this process's changes into the file's tree: each changed key takes its value from
// `mine`, or leaves `file` where `mine` has none.
void ApplyChanges(Json& file, const Json& mine, const std::set<ChangedKey>& changed) {
  for (const auto& [section, key] : changed) {
    const Json* from = &mine;
    if (!section.empty()) {
      auto sec = mine.find(section);
      from = sec != mine.end() && sec->is_object() ? &*sec : nullptr;
    }
    const auto value = from ? from->find(key) : mine.end();
    const bool present = from && value != from->end();
    Json* to = &file;
    if (!section.empty()) {
      auto sec = file.find(section);
      if (sec == file.end() || !sec->is_object()) {
        if (!present) continue;
        file[section] = Json::object();
        sec = file.find(section);
      }
      to = &*sec;
    }
    if (present) (*to)[key] = *value;
    else to->erase(key);
  }
}

thread_local std::optional<std::vector<std::string>> t_readKeys;

std::string Dump(const Json& j) {
  // Texts that are not valid UTF-8 are written with U+FFFD in their place, so one bad
  // string can never make every later save fail.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Edits one setting (a key of the root, or of a section) and saves.
template <class F>
void Change(const std::string& section, const std::string& key, F&& edit) {
  {
    std::lock_guard lock(S().rootMu);
    edit(S().root);
    S().changed.emplace(section, key);
  }
  Prefs::Save();
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return Sys::AsciiIEquals(a, b); }

bool ContainsIgnoreCase(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (EqualsIgnoreCase(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

// Keys of the settings with rules of their own.
constexpr const char* ThemeModeSettingKey = Prefs::ThemeModeKey;
constexpr const char* TermScheme = "termScheme";
constexpr const char* TermSchemeDefault = "default";
constexpr const char* DownloadFolderKey = "downloadFolder";
constexpr const char* InstallIdKey = "installId";
constexpr const char* Channel = "channel";
constexpr const char* AltChannel = "beta";
constexpr const char* RdpLeanModeOn = "rdpLeanModeOn";
constexpr const char* RdpLeanMode = "rdpLeanMode";
constexpr const char* ListAKey = "uiaAllowed";
constexpr const char* ListBKey = "uiaRefused";
constexpr const char* ListCKey = "usbShared";
constexpr const char* ListDKey = "usbExcluded";
constexpr const char* LinesEKey = "usbNotes";
constexpr const char* ShareFixed = "rdpShareFixed";
constexpr const char* ShareRootFixed = "rdpShareRootFixed";
constexpr const char* ShareFolder = "rdpShareFolder";
constexpr const char* AutostartName = "pylonar";
constexpr const char* AutostartDisplayName = "Pylonar";

}  // namespace

void PrefsReader::ReadFilesWith(FileReader reader) { g_reader.store(reader); }

const fs::path& Prefs::Path() { return S().path; }

Json Prefs::Load() {
  try {
    if (auto root = ReadFileRoot(Storage::DataFolder() / FileName)) return std::move(*root);
  } catch (...) {
  }
  return Json::object();
}

namespace {

// Whether the log has said that the settings file may not be read, since the last save that
// could read it: said once, not at every save.
std::atomic<bool> g_unreadableTold{false};

// Reads the file for a save; a file this user may not read is said in the log, and the save
// fails with the file left as it is.
std::optional<Json> ReadForSave(const fs::path& path) {
  try {
    std::optional<Json> file = ReadFileRoot(path);
    g_unreadableTold = false;
    return file;
  } catch (const fs::filesystem_error& e) {
    const int code = e.code().value();
    if ((code == EACCES || code == EPERM) && !g_unreadableTold.exchange(true)) {
      struct stat st {};
      char mode[64] = "";
      if (::lstat(path.c_str(), &st) == 0)
        std::snprintf(mode, sizeof mode, " (mode %04o, owner %u)", static_cast<unsigned>(st.st_mode & 07777),
                      static_cast<unsigned>(st.st_uid));
      Platform::Log("settings: " + path.filename().string() + mode +
                    " may not be read by this user; it is left as it is, " +
                    "and changed settings stay in this run's memory until a save can read it");
    }
    throw;
  }
}

}  // namespace

void Prefs::Save() {
  fs::path aside;
  {
    std::lock_guard lock(S().rootMu);
    SaveLock fileLock(S().path);
    std::optional<Json> file = ReadForSave(S().path);
    if (!file) {
      // Damaged is what does not load twice in a row: a read that was disturbed loads the
      // second time, and the person's settings stay.
      file = ReadForSave(S().path);
      if (file) Platform::Log("settings: a read of " + S().path.filename().string() + " did not load; the next one did");
    }
    Json tree;
    if (file) {
      tree = std::move(*file);
      ApplyChanges(tree, S().root, S().changed);
    } else {
      // What is there did not load: it is moved aside and this process's tree replaces it.
      aside = MoveAside(S().path);
      tree = S().root;
    }
    Storage::WriteFileAtomic(S().path, Dump(tree));
    // The file as written is what this process read last.
    S().root = std::move(tree);
    S().changed.clear();
  }
  // Told with no lock held: the translation reads a setting, the inbox saves a file.
  if (!aside.empty()) TellMovedAside(aside);
}

void Prefs::Remember(const std::string& key, const Boxed& def) {
  {
    std::lock_guard lock(S().defaultsMu);
    S().defaults[key] = def;
  }
  if (t_readKeys) t_readKeys->push_back(key);
}

bool Prefs::GetBool(const std::string& key, bool def) {
  Remember(key, def);
  std::lock_guard lock(S().rootMu);
  auto it = S().root.find(key);
  return (it != S().root.end() && it->is_boolean()) ? it->get<bool>() : def;
}

std::string Prefs::GetString(const std::string& key, const std::string& def) {
  Remember(key, def);
  std::lock_guard lock(S().rootMu);
  auto it = S().root.find(key);
  return (it != S().root.end() && it->is_string()) ? it->get<std::string>() : def;
}

double Prefs::GetNumber(const std::string& key, double def) {
  Remember(key, def);
  std::lock_guard lock(S().rootMu);
  auto it = S().root.find(key);
  return (it != S().root.end() && it->is_number()) ? it->get<double>() : def;
}

void Prefs::SetBool(const std::string& key, bool value) {
  Change({}, key, [&](Json& r) { r[key] = value; });
}
void Prefs::SetString(const std::string& key, const std::string& value) {
  Change({}, key, [&](Json& r) { r[key] = value; });
}
void Prefs::SetNumber(const std::string& key, double value) {
  Change({}, key, [&](Json& r) { r[key] = value; });
}

int32_t Prefs::ToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (v < -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int64_t Prefs::ToLong(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::vector<std::string> Prefs::GetStringList(const std::string& key) {
  std::vector<std::string> out;
  std::lock_guard lock(S().rootMu);
  auto sec = S().root.find(ListSectionKey);
  if (sec == S().root.end() || !sec->is_object()) return out;
  auto it = sec->find(key);
  if (it == sec->end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
  }
  return out;
}

void Prefs::SetStringList(const std::string& key, const std::vector<std::string>& items) {
  Change(ListSectionKey, key, [&](Json& r) {
    auto& sec = r[ListSectionKey];
    if (!sec.is_object()) sec = Json::object();
    sec[key] = Json(items);
  });
}

void Prefs::CollectReadKeys(bool on) {
  if (on) {
    t_readKeys.emplace();
  } else {
    t_readKeys.reset();
  }
}

std::vector<std::string> Prefs::TakeReadKeys() {
  if (!t_readKeys) return {};
  std::vector<std::string> out = std::move(*t_readKeys);
  t_readKeys.emplace();
  return out;
}

std::optional<Prefs::Boxed> Prefs::DefaultOf(const std::string& key) {
  std::lock_guard lock(S().defaultsMu);
  auto it = S().defaults.find(key);
  if (it == S().defaults.end()) return std::nullopt;
  return it->second;
}

std::optional<Prefs::Boxed> Prefs::CurrentValue(const std::string& key) {
  auto def = DefaultOf(key);
  if (!def) return std::nullopt;
  std::lock_guard lock(S().rootMu);
  auto it = S().root.find(key);
  if (it == S().root.end()) return def;
  if (std::holds_alternative<bool>(*def) && it->is_boolean()) return Boxed(it->get<bool>());
  if (std::holds_alternative<std::string>(*def) && it->is_string()) return Boxed(it->get<std::string>());
  if (std::holds_alternative<double>(*def) && it->is_number()) return Boxed(it->get<double>());
  return def;
}

bool Prefs::IsChanged(const std::string& key) {
  auto def = DefaultOf(key);
  if (!def) return false;
  auto cur = CurrentValue(key);
  return cur && !(*cur == *def);
}

// ---- Simple accessors ----
#define PYLONAR_INT_SETTING(Name, key, def)                            \
  int32_t Prefs::Name() { return GetInt(key, def); }                   \
  void Prefs::Set##Name(int32_t v) { SetNumber(key, static_cast<double>(v)); }

PYLONAR_INT_SETTING(VncQuality, "vncQuality", 8)
PYLONAR_INT_SETTING(OtpRelockMinutes, "otpRelockMinutes", 10)
PYLONAR_INT_SETTING(LinkPort, "linkPort", 47177)
PYLONAR_INT_SETTING(RdpIntOption, "rdpZoom", 0)
#undef PYLONAR_INT_SETTING


// ---- Settings with rules of their own ----

bool Prefs::IsNightHour(std::time_t unixSeconds) {
  std::tm tm{};
  localtime_r(&unixSeconds, &tm);
  return tm.tm_hour > 16 || tm.tm_hour < 5;
}

bool Prefs::ThemeModeFollowsDesktop() {
  const std::string mode = GetString(ThemeModeSettingKey, SystemMode);
  return mode != DarkMode && mode != LightMode && mode != ContrastMode && mode != TimeOfDayMode;
}

std::string Prefs::ThemeMode() {
  std::string mode = GetString(ThemeModeSettingKey, SystemMode);
  if (mode == DarkMode || mode == LightMode || mode == ContrastMode) return mode;
  if (mode == TimeOfDayMode) {
    auto now = static_cast<std::time_t>(Sys::UnixMs() / 1000);
    return IsNightHour(now) ? DarkMode : LightMode;
  }
  // Follow the desktop: light only when it asks for light.
  std::optional<Sys::ColourScheme> desk;
  try {
    desk = Sys::DesktopColourScheme();
  } catch (...) {
  }
  return desk == Sys::ColourScheme::Light ? LightMode : DarkMode;
}

void Prefs::SetThemeModeSetting(const std::string& mode) { SetString(ThemeModeSettingKey, mode); }

std::string Prefs::ThemeText() {
  std::string def = ThemeMode() == LightMode ? LightMode : TermSchemeDefault;
  return GetString(TermScheme, def);
}
void Prefs::SetThemeText(const std::string& scheme) { SetString(TermScheme, scheme); }

fs::path Prefs::DownloadFolder() {
  std::string f = GetString(DownloadFolderKey, "");
  if (!f.empty()) return fs::path(f);
  return Sys::HomeDir() / "Downloads" / "Pylonar";
}
void Prefs::SetDownloadFolder(const std::string& folder) { SetString(DownloadFolderKey, folder); }

std::string Prefs::InstallId() {
  // The check and the store run under one lock of their own, so two first callers on two
  // threads agree on one id.
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string id = GetString(InstallIdKey, "");
  if (id.empty()) {
    id = NewGuid();
    SetString(InstallIdKey, id);
  }
  return id;
}

std::string Prefs::Version() {
  std::string v = PYLONAR_VERSION;
  if (v.empty()) return "0.0.0";
  return v;
}

bool Prefs::IsAltChannel() { return GetString(Channel, "") == AltChannel; }
void Prefs::SetAltChannel(bool on) { SetString(Channel, on ? AltChannel : ""); }

std::string Prefs::RdpTextOption() {
  bool on = GetBool(RdpLeanModeOn, true);
  return GetString(RdpLeanMode, on ? "metered" : "off");
}

std::string Prefs::StreamText() { return GetString(StreamTextKey, "auto"); }

bool Prefs::Holds(const std::string& key) {
  std::lock_guard lock(S().rootMu);
  return S().root.contains(key);
}

std::vector<std::string> Prefs::ListA() { return Split(GetString(ListAKey, ""), ','); }
void Prefs::SetListA(const std::vector<std::string>& items) { SetString(ListAKey, Join(items, ',')); }
std::vector<std::string> Prefs::ListB() { return Split(GetString(ListBKey, ""), ','); }
void Prefs::SetListB(const std::vector<std::string>& items) { SetString(ListBKey, Join(items, ',')); }
std::vector<std::string> Prefs::ListC() { return Split(GetString(ListCKey, ""), ','); }
void Prefs::SetListC(const std::vector<std::string>& items) { SetString(ListCKey, Join(items, ',')); }
std::vector<std::string> Prefs::ListD() { return Split(GetString(ListDKey, ""), ','); }
void Prefs::SetListD(const std::vector<std::string>& items) { SetString(ListDKey, Join(items, ',')); }
std::vector<std::string> Prefs::LinesE() { return Split(GetString(LinesEKey, ""), '\n'); }
void Prefs::SetLinesE(const std::vector<std::string>& items) { SetString(LinesEKey, Join(items, '\n')); }

namespace {

std::vector<std::string> AutostartCommand() { return {Sys::ProgramPath().string(), Prefs::AutoStartSwitch}; }

}  // namespace

bool Prefs::IsAutoStart() {
  if (Storage::Portable()) return false;
  return Sys::ReadAutostart(AutostartName).has_value();
}

void Prefs::SetAutoStart(bool on) {
  if (Storage::Portable()) return;
  if (on) {
    Sys::WriteAutostart(AutostartName, AutostartDisplayName, AutostartCommand());
  } else {
    Sys::RemoveAutostart(AutostartName);
  }
}

void Prefs::RepairRunEntry() {
  if (Storage::Portable()) return;
  try {
    auto cmd = Sys::ReadAutostart(AutostartName);
    if (!cmd || cmd->empty()) return;
    std::string program = Sys::ProgramPath().string();
    if (program.empty()) return;
    bool names = false;
    for (const auto& a : *cmd) names = names || ContainsIgnoreCase(a, program);
    if (!names) Sys::WriteAutostart(AutostartName, AutostartDisplayName, AutostartCommand());
  } catch (...) {
  }
}

void Prefs::RepairShareFolder() {
  if (GetBool(ShareFixed, false)) return;
  SetBool(ShareFixed, true);
  std::string folder = GetString(ShareFolder, "");
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  if (folder.empty()) return;
  // The root of the folder's volume, without a trailing separator: a drive name where the
  // path has one, nothing on this system's single tree.
  std::string root = fs::path(folder).root_name().string();
  bool isRoot = EqualsIgnoreCase(folder, root) && !GetBool(ShareRootFixed, false);
  SetBool(ShareRootFixed, true);
  std::string oldPath = root + ShareFolderBase + "/" + ShareFolderOldName;
  if (isRoot || EqualsIgnoreCase(folder, oldPath)) {
    SetString(ShareFolder, root + ShareFolderBase + "/" + ShareFolderNewName);
  }
}

}  // namespace Pylonar::Base
