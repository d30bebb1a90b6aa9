// The app-wide log and the crash file.
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Base {
namespace fs = std::filesystem;

namespace {

constexpr const char Bom[] = "\xEF\xBB\xBF";
constexpr const char* LineEnd = "\n";
constexpr const char* CrashEnd = "\n----------------------------------------\n";

// Atomic because logging threads read it without holding the log lock.
std::atomic<bool> g_supportMode{false};

// Splits the clock into whole seconds and a millisecond part kept within 0 to 999, even before
// 1970: for -1 ms the part is 999 and the seconds are (-1 - 999) / 1000 = -1.
std::tm LocalNow(int64_t& ms) {
  int64_t unixMs = Sys::UnixMs();
  ms = ((unixMs % 1000) + 1000) % 1000;
  std::time_t secs = static_cast<std::time_t>((unixMs - ms) / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// "2026-01-31 17:04:05.123"
std::string LogStamp() {
  int64_t ms = 0;
  std::tm tm = LocalNow(ms);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// "2026-01-31T17:04:05.123+0100"
std::string CrashStamp() {
  int64_t ms = 0;
  std::tm tm = LocalNow(ms);
  char zone[8] = "";
  std::strftime(zone, sizeof zone, "%z", &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms, zone);
}

// Appends `text` to the file in one write; a new (empty) file first gets the byte-order
// mark. Returns false on any error.
bool Append(const fs::path& path, const std::string& text) {
  // The open creates a missing file but no missing folder, and it fails when the path's last part
  // is a symbolic link. Mode 0600 matters only at creation.
  Sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return false;
  struct stat st{};
  std::string out;
  // The size check and the write are separate steps, so callers hold LogLock; otherwise two
  // threads could both find the file empty and each write a mark.
  if (::fstat(fd.get(), &st) == 0 && st.st_size == 0) out = Bom;
  out += text;
  bool ok = Sys::WriteAll(fd.get(), out);
  // release() gives up ownership first, so the destructor does not close the descriptor a second
  // time.
  if (::close(fd.release()) != 0) ok = false;  // a line is written only when its close succeeds
  return ok;
}

std::string TypeName(const std::type_info& t) {
  int status = 0;
  // The demangler allocates with malloc, hence std::free as the deleter. When it fails, the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return (status == 0 && d) ? std::string(d.get()) : std::string(t.name());
}

// Type and message, then every nested exception, innermost last.
void Describe(const std::exception& e, std::string& out, int depth) {
  if (depth > 0) out += "\n ---> ";
  out += TypeName(typeid(e));
  out += ": ";
  out += e.what();
  // Bounds the recursion: depth 32 still descends, depth 33 writes its own text and stops, so a
  // chain yields at most 34 descriptions.
  if (depth > 32) return;
  try {
    // Does nothing when e carries no nested exception, which ends the chain.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    Describe(inner, out, depth + 1);
  } catch (...) {
    out += "\n ---> (an exception that is not a std::exception)";
  }
}

// The stamp is taken under the lock, so entries from several threads are stamped in the order they
// are written.
void WriteCrash(const std::string& description) {
  std::lock_guard lock(Base::App::LogLock());
  Append(Base::App::LogFolder() / Base::App::CrashFileName(), CrashStamp() + Base::App::LogSeparator + description + CrashEnd);
}

}  // namespace

std::mutex& Base::App::LogLock() {
  static auto* mu = new std::mutex;  // never destroyed: late threads may still log
  return *mu;
}

bool Base::App::SupportMode() { return g_supportMode.load(); }
void Base::App::SetSupportMode(bool on) { g_supportMode.store(on); }

fs::path Base::App::LogFolder() {
  if (SupportMode() && Storage::Portable()) {
    std::error_code ec;
    fs::path t = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : t;
  }
  return Storage::DataFolder();
}

std::string Base::App::LogFileName() { return (SupportMode() && Storage::Portable()) ? SupportLogName : LogName; }
std::string Base::App::CrashFileName() {
  return (SupportMode() && Storage::Portable()) ? SupportCrashName : CrashName;
}

void Base::App::Log(std::string_view message) {
  try {
    // The mutex is not recursive and LogFolder runs while it is held, so nothing called from here
    // may log on the same thread.
    std::lock_guard lock(LogLock());
    std::string line = LogStamp() + LogSeparator;
    line.append(message);
    line += LineEnd;
    Append(LogFolder() / LogFileName(), line);
  } catch (...) {
    // The line is lost; the caller never sees a logging failure.
  }
}

// A string_view must not be built from a null pointer, so null becomes an empty view. The explicit
// type also selects the other overload instead of recursing.
void Base::App::Log(const char* message) { Log(message ? std::string_view(message) : std::string_view()); }

void Base::App::LogException(const std::exception& error) {
  try {
    std::string text;
    // The text is built before WriteCrash takes the lock, which keeps the locked section short.
    Describe(error, text, 0);
    WriteCrash(text);
  } catch (...) {
  }
}

void Base::App::LogException(std::exception_ptr error) {
  if (!error) return;
  try {
    // An exception_ptr can't be inspected directly; rethrowing it lets the handlers sort
    // std::exception types from the rest.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    LogException(e);
  } catch (...) {
    try {
      WriteCrash("an exception that is not a std::exception");
    } catch (...) {
    }
  }
}

}  // namespace Pylonar::Base
