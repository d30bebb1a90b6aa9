#include "service/service_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "service/service_paths.h"
#include "service/session_query.h"

namespace Pylonar::Service {
namespace fs = std::filesystem;

namespace {

std::mutex g_logLock;
std::atomic<int64_t> g_session{-1};

std::string ComputeLogPath() {
  if (!IsPrivileged()) {
    const char* env = std::getenv("PYLONAR_HELPER_LOG");
    if (env != nullptr) {
      size_t n = std::strlen(env);
      if (n >= 1 && n <= 259) return env;
    }
  }
  std::string folder = ServiceFolder().string();
  std::string own = OwnExePath();
  if (!folder.empty() && SameFile(ParentFolder(own), folder)) return (LogFolder() / "service.log").string();
  return {};
}

uint32_t SessionNumber() {
  int64_t s = g_session.load();
  if (s >= 0) return static_cast<uint32_t>(s);
  uint32_t n = ProcessSession(::getpid()).value_or(0);
  int64_t expected = -1;
  g_session.compare_exchange_strong(expected, n);
  return n;
}

void Clean(std::string& s) {
  for (char& c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
}

// Opens the log for one line: locked, still the file at the path, and below the size
// limit (moving it aside first when it is past the limit). -1 when it cannot be opened.
int OpenForLine(const std::string& path, bool privileged) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (privileged ? O_NOFOLLOW : 0);
    Sys::UniqueFd fd(::open(path.c_str(), flags, 0644));
    if (!fd && errno == ENOENT && privileged) {
      std::error_code ec;
      fs::create_directories(fs::path(path).parent_path(), ec);
      fd.reset(::open(path.c_str(), flags, 0644));
    }
    if (!fd) return -1;
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // Each attempt that goes on closes its descriptor, and with it the lock, before the next.
    struct stat open{}, named{};
    if (::fstat(fd.get(), &open) != 0 || ::stat(path.c_str(), &named) != 0 || open.st_dev != named.st_dev ||
        open.st_ino != named.st_ino) {
      continue;  // another process moved it aside meanwhile: open the new one
    }
    if (static_cast<uint64_t>(static_cast<uint32_t>(open.st_size)) > LogRotateBytes ||
        static_cast<uint64_t>(open.st_size) > UINT32_MAX) {
      ::rename(path.c_str(), (path + ".old").c_str());
      continue;
    }
    return fd.release();
  }
  return -1;
}

}  // namespace

const std::string& LogPath() {
  static const std::string path = ComputeLogPath();
  return path;
}

void SetLogSession(uint32_t session) { g_session.store(session); }

LogWriter::LogWriter(std::string path, bool privileged) : path_(std::move(path)), privileged_(privileged) {}

void LogWriter::Write(const char* word, const char* detail, uint32_t number) {
  if (path_.empty()) return;
  std::string w = word != nullptr ? word : "";
  std::string d = detail != nullptr ? detail : "";
  Clean(w);
  Clean(d);

  int64_t ms = Sys::UnixMs();
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm{};
  ::localtime_r(&secs, &tm);
  char head[96];
  std::snprintf(head, sizeof head, "%02d-%02d %02d:%02d:%02d.%03d [%lu/s%lu] ", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000), static_cast<unsigned long>(::getpid()),
                static_cast<unsigned long>(SessionNumber()));
  std::string line = head + w + (detail != nullptr ? " " + d : std::string()) + " " + std::to_string(number) + "\n";

  std::lock_guard lock(g_logLock);
  const Sys::UniqueFd fd(OpenForLine(path_, privileged_));
  if (!fd) return;
  // One write per line: with O_APPEND the line lands whole at the end of the file.
  ssize_t n;
  do {
    n = ::write(fd.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

void LogEvent(const char* word, const char* detail, uint32_t number) {
  try {
    static LogWriter writer(LogPath(), IsPrivileged());
    writer.Write(word, detail, number);
  } catch (...) {
    // The log never reports its own failures.
  }
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void LogEventWide(const char* word, const std::string& text, uint32_t number) {
  LogEvent(word, CutUtf8(text, 79).c_str(), number);
}

}  // namespace Pylonar::Service
