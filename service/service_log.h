// The service log: one line per event, written by the service process and by every helper
// process into the same file.
//
// Line: "MM-DD hh:mm:ss.mmm [pid/sSESSION] word[ detail] number\n" (local time; the number is
// printed as an unsigned 32-bit value, so -1 shows as 4294967295). Past 262144 bytes the
// file is moved aside as "<log>.old" (replacing an older one) before the next line.
//
// Writers in different processes take an exclusive lock on the log file around the size
// check, the move and the write, so a line is never lost to a rotation in another process
// and two processes never rotate the same file twice.
#pragma once

#include <cstdint>
#include <string>

namespace Pylonar::Service {

inline constexpr uint64_t LogRotateBytes = 262144;

// The log file, fixed at the first call for the life of the process; empty means nothing is
// logged. PYLONAR_HELPER_LOG (1 to 259 characters) names it for an unprivileged process and
// is ignored by a privileged one. Otherwise, a program that runs from the admin-only folder
// (ServiceFolder) logs to LogFolder()/service.log; a copy elsewhere logs nothing.
const std::string& LogPath();

// Writes one line. `detail` may be null. Control characters in the word or detail are
// written as '?', so an event is always one line. Failures are silent.
void LogEvent(const char* word, const char* detail, uint32_t number);
inline void LogEvent(const char* word, uint32_t number) { LogEvent(word, nullptr, number); }

// For details of outside origin: the text is cut to at most 79 bytes (at a character
// boundary) before it is logged.
void LogEventWide(const char* word, const std::string& text, uint32_t number);
// The longest start of `text` of at most `maxBytes` bytes that ends on a character boundary.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// Writes lines to one log file by the rules above (LogEvent uses one for LogPath()).
// `privileged` refuses to follow a link at the log's path and creates its folder.
class LogWriter {
 public:
  explicit LogWriter(std::string path, bool privileged = false);
  void Write(const char* word, const char* detail, uint32_t number);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool privileged_;
};

// The session number shown in this process's lines. By default the process's login
// session when it has a numeric id, else 0; a session helper that runs outside the session
// (started by the service) sets the session it serves the screen of.
void SetLogSession(uint32_t session);

}  // namespace Pylonar::Service
