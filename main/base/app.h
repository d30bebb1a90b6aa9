// The application object's process-wide statics. This header holds the app-wide log and
// crash file; the application object's other statics join this class in their own files.
//
// The log: one line per call ("yyyy-MM-dd HH:mm:ss.fff | message"), appended in UTF-8 to a
// file in the data folder under one process-wide lock. The crash file takes unhandled and
// reported exceptions, one entry each, under the same lock. A new file starts with the UTF-8
// byte-order mark. Nothing here ever throws back into the caller: a line that cannot be
// written is lost.
#pragma once

#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace Pylonar::Base {

class App {
 public:
  static constexpr const char* LogSeparator = " | ";
  static constexpr const char* LogName = "trace.log";
  static constexpr const char* CrashName = "error.log";
  static constexpr const char* SupportLogName = "support-trace.log";
  static constexpr const char* SupportCrashName = "support-error.log";

  // Appends one log line. A null message still writes the time stamp and separator.
  static void Log(std::string_view message);
  static void Log(const char* message);
  // Appends one crash entry for the exception; null is ignored.
  static void LogException(std::exception_ptr error);
  static void LogException(const std::exception& error);

  // The data folder; the system's temporary folder in the support mode when portable.
  static std::filesystem::path LogFolder();
  static std::string LogFileName();
  static std::string CrashFileName();

  // Serialises the log and the crash file.
  static std::mutex& LogLock();

  // The process runs the remote-support mode (set once at start-up).
  static bool SupportMode();
  static void SetSupportMode(bool on);
};

}  // namespace Pylonar::Base
