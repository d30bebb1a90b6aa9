// The crash guard: an exception that nobody caught goes to the crash file (App's crash
// log) instead of ending the program where the program can go on. The window's event
// handlers run inside Run, so a failing handler loses its own work and nothing else.
// Threads that the program starts run their body inside Run too. Where nothing can be
// saved (an exception escaping a thread of a library, std::terminate), the terminate
// handler writes the crash entry before the process ends.
#pragma once

#include <exception>
#include <functional>

namespace Pylonar {

class CrashGuard {
 public:
  // Runs `fn`; an exception is written to the crash file and false is returned.
  static bool Run(const std::function<void()>& fn) noexcept;
  // Writes the exception to the crash file; null is ignored.
  static void Report(std::exception_ptr error) noexcept;
  // Installs the process-wide handler (std::set_terminate); once per process.
  static void InstallProcessHandler();
  // The number of exceptions reported in this run.
  static int Reported();
};

}  // namespace Pylonar
