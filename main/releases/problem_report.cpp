#include "main/releases/problem_report.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zip.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Releases {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Member names of secrets: passwords, keys, tokens, credentials of every kind, the PIN record
// and the account's sync state and named values.
constexpr const char* SecretNames =
    "pass|pwd|secret|token|key|credential|auth|cookie|session|signature|private|cert|salt|seed|sync|"
    "bearer|(?-i:(?:pin|Pin|PIN)(?![a-z]))|^named\\.";

// Values that are credentials whatever their member's name.
constexpr const char* SecretValues[] = {
    "^\\s*(bearer|basic|digest|token)\\s+\\S+",
    "eyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]*",
    "-----BEGIN [A-Z0-9 ]*(PRIVATE KEY|CERTIFICATE)-----",
    "\\b[a-z][a-z0-9+.-]{0,30}://[^/\\s:@]{0,256}:[^/\\s@]+@",
    "\\b(sk|pk|rk)-[A-Za-z0-9_-]{16,}",
    "\\bgh[pousr]_[A-Za-z0-9]{20,}",
    "\\bxox[abprs]-[A-Za-z0-9-]{10,}",
    "\\bAKIA[0-9A-Z]{16}\\b",
    "\\bAIza[0-9A-Za-z_-]{30,}",
    // A long opaque token: letters and digits mixed, no spaces, at least 32 characters.
    "^(?![/~.])(?=[^\\s]*[0-9])(?=[^\\s]*[A-Za-z])[A-Za-z0-9+/_.~-]{32,}={0,2}$",
};

// A GUID (the install id and the like) is an identifier, not a credential.
constexpr const char* Guid = "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$";

// Log text: (pattern, replacement), applied in order, all ignoring case.
const std::pair<const char*, const char*> LogRules[] = {
    {"-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\\s\\S]*?(-----END [A-Z0-9 ]*PRIVATE KEY-----|$)", "***"},
    {"\\b(bearer|basic)(\\s+)[A-Za-z0-9._~+/=-]+", "$1$2***"},
    {"eyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]*", "***"},
    {"(\\b[a-z][a-z0-9+.-]{0,30}://[^/\\s:@]{0,256}:)[^/\\s@]+@", "$1***@"},
    {"\\b((?:sk|pk|rk)-|gh[pousr]_|xox[abprs]-|AKIA|AIza)[A-Za-z0-9_-]{10,}", "$1***"},
    // name=value and "name": value pairs; the name part is bounded so that a long run of
    // letters is rejected quickly.
    {"(\\b[a-z0-9_.-]{0,32}(?:password|passwd|pwd|passphrase|secret|token|api[_-]?key|access[_-]?key|"
     "private[_-]?key|authorization|cookie|session[_-]?id|credential|pin|otp)[a-z0-9_.-]{0,32}\"?\\s*[:=]\\s*)"
     "(?!(?:bearer|basic)\\s|\\*\\*\\*)(\"[^\"]*\"|'[^']*'|[^\\s,;&]+)",
     "$1***"},
};

struct Compiled {
  std::unique_ptr<icu::RegexPattern> secretNames;
  std::vector<std::unique_ptr<icu::RegexPattern>> secretValues;
  std::unique_ptr<icu::RegexPattern> guid;
  std::vector<std::pair<std::unique_ptr<icu::RegexPattern>, icu::UnicodeString>> logRules;
};

std::unique_ptr<icu::RegexPattern> Compile(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError pe;
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, pe, status));
  if (U_FAILURE(status) || !p) throw std::logic_error(std::string("bad report pattern: ") + pattern);
  return p;
}

const Compiled& Patterns() {
  static const Compiled c = [] {
    Compiled out;
    out.secretNames = Compile(SecretNames);
    for (const char* v : SecretValues) out.secretValues.push_back(Compile(v));
    out.guid = Compile(Guid);
    for (const auto& [p, r] : LogRules) out.logRules.emplace_back(Compile(p), icu::UnicodeString::fromUTF8(r));
    return out;
  }();
  return c;
}

bool Finds(const icu::RegexPattern& p, const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(text, status));
  if (U_FAILURE(status) || !m) return false;
  bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

bool IsPlain(const Json& j) { return j.is_string() || j.is_number() || j.is_boolean(); }

bool ShouldBlank(const Json& value, bool secretName) {
  if (!IsPlain(value)) return false;
  if (secretName) return true;
  return value.is_string() && Report::LooksSecret(value.get_ref<const std::string&>());
}

void Walk(Json& node, bool secretContext) {
  if (node.is_object()) {
    std::vector<std::string> names;
    for (const auto& [name, v] : node.items()) names.push_back(name);
    for (const std::string& name : names) {
      Json& value = node[name];
      bool secret = Report::IsSecretName(name);
      if (ShouldBlank(value, secret)) {
        value = Report::Blanked;
      } else {
        Walk(value, secret);
      }
    }
  } else if (node.is_array()) {
    // The elements of an array have no names of their own: the name holding it counts.
    for (Json& e : node) {
      if (ShouldBlank(e, secretContext)) {
        e = Report::Blanked;
      } else if (e.is_array()) {
        Walk(e, secretContext);
      } else {
        Walk(e, false);
      }
    }
  }
}

std::string LocalTime(const char* format) {
  std::time_t t = static_cast<std::time_t>(Sys::UnixMs() / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

// A value of /etc/os-release (quotes removed), or empty.
std::string OsRelease(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = Trim(line.substr(key.size() + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return {};
}

std::string Kernel() {
  utsname u{};
  if (uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.version;
}

std::string Machine() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  return u.machine;
}

std::string ProcessArch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string Runtime() {
  std::string s;
#if defined(__clang__)
  s = "Clang " __clang_version__;
#elif defined(__GNUC__)
  s = "GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." + std::to_string(__GNUC_PATCHLEVEL__);
#else
  s = "C++";
#endif
  s += ", C++ " + std::to_string(__cplusplus);
  return s;
}

int64_t ResidentMiB() {
  auto statm = Sys::ReadWholeFile("/proc/self/statm");
  if (!statm) return 0;
  std::istringstream in(*statm);
  long long size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<long long>(sysconf(_SC_PAGESIZE)) / 1048576;
}

// Seconds since the process started: the system's uptime minus the process's start tick.
int64_t RunningSeconds() {
  auto stat = Sys::ReadWholeFile("/proc/self/stat");
  auto uptime = Sys::ReadWholeFile("/proc/uptime");
  if (!stat || !uptime) return 0;
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat->substr(close + 2));
  std::string field;
  // Field 3 (state) is the first after the name; the start time is field 22.
  for (int i = 3; i < 22 && in >> field; ++i) {
  }
  long long start = 0;
  if (!(in >> start)) return 0;
  double up = std::strtod(uptime->c_str(), nullptr);
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return 0;
  double running = up - static_cast<double>(start) / static_cast<double>(ticks);
  return running > 0 ? static_cast<int64_t>(running) : 0;
}

// [d.]hh:mm:ss
std::string Span(int64_t seconds) {
  int64_t d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
  char buf[64];
  if (d > 0) {
    std::snprintf(buf, sizeof buf, "%lld.%02lld:%02lld:%02lld", static_cast<long long>(d), static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(s));
  }
  return buf;
}

// The archive being written; entry data must live until it is closed.
class Archive {
 public:
  explicit Archive(const fs::path& path) : path_(path) {
    int err = 0;
    zip_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!zip_) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, err);
      std::string why = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      throw std::runtime_error("cannot create " + path.string() + ": " + why);
    }
  }
  ~Archive() {
    if (zip_) zip_discard(zip_);
  }
  void Add(const std::string& name, std::string text) {
    data_.push_back(std::move(text));
    const std::string& d = data_.back();
    zip_source_t* src = zip_source_buffer(zip_, d.data(), d.size(), 0);
    if (!src) throw std::runtime_error("cannot add " + name + ": " + zip_strerror(zip_));
    zip_int64_t idx = zip_file_add(zip_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      throw std::runtime_error("cannot add " + name + ": " + zip_strerror(zip_));
    }
    if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) != 0) {
      throw std::runtime_error("cannot compress " + name + ": " + zip_strerror(zip_));
    }
  }
  void Close() {
    if (!zip_) return;
    if (zip_close(zip_) != 0) {
      std::string why = zip_strerror(zip_);
      zip_discard(zip_);
      zip_ = nullptr;
      throw std::runtime_error("cannot write " + path_.string() + ": " + why);
    }
    zip_ = nullptr;
    ::chmod(path_.c_str(), Sys::PrivateFileMode);
  }

 private:
  fs::path path_;
  zip_t* zip_ = nullptr;
  std::deque<std::string> data_;
};

}  // namespace

bool Report::IsSecretName(std::string_view name) {
  return Finds(*Patterns().secretNames, icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))));
}

bool Report::LooksSecret(std::string_view value) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
  if (Finds(*Patterns().guid, u)) return false;
  for (const auto& p : Patterns().secretValues) {
    if (Finds(*p, u)) return true;
  }
  return false;
}

std::string Report::Redact(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (const auto& [pattern, replacement] : Patterns().logRules) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
    if (U_FAILURE(status) || !m) throw std::runtime_error("log redaction failed");
    icu::UnicodeString out = m->replaceAll(replacement, status);
    if (U_FAILURE(status)) throw std::runtime_error("log redaction failed");
    u = out;
  }
  std::string result;
  u.toUTF8String(result);
  return result;
}

void Report::Blank(Json& node) { Walk(node, false); }

std::string Report::CleanSettings(std::string_view text) {
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) return NotJsonPlaceholder;
  if (root.is_null()) return NullPlaceholder;
  Blank(root);
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string Report::ReadTail(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + path.string());
  in.seekg(0, std::ios::end);
  auto size = static_cast<size_t>(in.tellg());
  std::string prefix;
  size_t from = 0;
  if (size > limit) {
    from = size - limit;
    prefix = TailMarker;
  }
  in.seekg(static_cast<std::streamoff>(from));
  std::string bytes(size - from, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
  std::string text;
  size_t skip = 0;
  if (from == 0) {
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) skip = 3;
  } else {
    // The continuation bytes of a character cut by the seek stand for one character.
    while (skip < bytes.size() && skip < 3 && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
    if (skip > 0) Sys::AppendUtf8(text, Sys::ReplacementChar);
  }
  text += Sys::CleanUtf8(std::string_view(bytes).substr(skip));
  return prefix + text;
}

std::string Report::SystemVersion() {
  std::string kernel = Kernel();
  auto osRelease = Sys::ReadWholeFile("/etc/os-release");
  if (!osRelease) osRelease = Sys::ReadWholeFile("/usr/lib/os-release");
  if (!osRelease) return kernel;
  std::string pretty = OsRelease(*osRelease, "PRETTY_NAME");
  std::string id = OsRelease(*osRelease, "ID");
  std::string version = OsRelease(*osRelease, "VERSION_ID");
  std::string codename = OsRelease(*osRelease, "VERSION_CODENAME");
  if (pretty.empty() && id.empty()) return kernel;
  std::string s = pretty + " | " + id + " " + version;
  if (!codename.empty()) s += " (" + codename + ")";
  return s + " | " + kernel;
}

std::string Report::Summary() {
  const char* eol = "\r\n";
  std::string s;
  s += "Pylonar " + Base::Prefs::Version() + (Hosts::Vault::Portable() ? " (portable)" : "") + eol;
  s += "Time: " + LocalTime("%Y-%m-%d %H:%M:%S") + eol;
  s += "Language: " + Base::Lang::Current() + ", colour mode setting: " + Base::Prefs::GetString(Base::Prefs::ThemeModeKey, Base::Prefs::SystemMode) +
       ", colour mode: " + Base::Prefs::ThemeMode() + eol;
  s += "System: " + SystemVersion() + eol;
  s += "Runtime: " + Runtime() + ", process " + ProcessArch() + ", system " + Machine() + eol;
  struct sysinfo si{};
  long long memMiB = sysinfo(&si) == 0 ? static_cast<long long>(si.totalram) * si.mem_unit / 1048576 : 0;
  s += "Processors: " + std::to_string(std::thread::hardware_concurrency()) + ", memory: " + std::to_string(memMiB) +
       " MiB" + eol;
  s += "Working set: " + std::to_string(ResidentMiB()) + " MiB, running for " + Span(RunningSeconds()) + eol;
  Hosts::Vault* vault = Base::Platform::Vault();
  size_t hosts = vault ? vault->Hosts().size() : 0;
  bool account = vault && fs::exists(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  s += "Saved hosts: " + std::to_string(hosts) + ", cloud account: " + (account ? "yes" : "no") + eol;
  s += "Data folder: " + Hosts::Vault::DataFolder().string() + eol;
  return s;
}

fs::path Report::Build() {
  fs::path folder = Sys::HomeDir() / FolderName;
  if (!fs::is_directory(folder)) Sys::CreatePrivateDirs(folder);
  fs::path path = folder / (std::string(FilePrefix) + LocalTime(FileTimeFormat) + FileSuffix);
  Archive zip(path);
  try {
    const fs::path& data = Hosts::Vault::DataFolder();
    for (const char* name : {Base::App::LogName, Base::App::CrashName, Base::App::SupportLogName}) {
      fs::path log = data / name;
      if (!fs::is_regular_file(log)) continue;
      zip.Add(name, Redact(ReadTail(log, LogLimit)));
    }
    // The settings are read as the settings store reads them: only a regular file of at most
    // the size outside JSON may have, never through a link and without waiting on a FIFO.
    // Whatever else stands in the file's place is left out of the report, as a missing file is.
    const fs::path settings = data / Base::Prefs::FileName;
    const auto text = Sys::ReadOwnFile(settings, Base::JsonFields::Limits{}.MaxBytes);
    const int why = text ? 0 : errno;
    if (!text && why != ENOENT && why != ELOOP && why != EINVAL && why != EFBIG)
      throw std::system_error(why, std::generic_category(), "cannot read " + settings.string());
    if (text) {
      std::string_view t = *text;
      if (t.rfind("\xEF\xBB\xBF", 0) == 0) t.remove_prefix(3);
      zip.Add(Base::Prefs::FileName, CleanSettings(Sys::CleanUtf8(t)));
    }
    zip.Add(SummaryName, Summary());
  } catch (...) {
    // Keep what was written so far, then report the first error.
    try {
      zip.Close();
    } catch (...) {
    }
    throw;
  }
  zip.Close();
  return path;
}

}  // namespace Pylonar::Releases
