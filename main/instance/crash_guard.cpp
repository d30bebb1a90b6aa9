#include "main/instance/crash_guard.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "main/app/app.h"

namespace Pylonar {

namespace {
std::atomic<int> g_reported{0};
std::once_flag g_installed;

[[noreturn]] void OnTerminate() {
  if (auto e = std::current_exception()) CrashGuard::Report(e);
  else App::Log("The program ended without an exception to report (std::terminate).");
  std::abort();
}
}  // namespace

void CrashGuard::Report(std::exception_ptr error) noexcept {
  if (!error) return;
  g_reported.fetch_add(1);
  App::LogException(error);
}

bool CrashGuard::Run(const std::function<void()>& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    Report(std::current_exception());
    return false;
  }
}

void CrashGuard::InstallProcessHandler() {
  std::call_once(g_installed, [] { std::set_terminate(OnTerminate); });
}

int CrashGuard::Reported() { return g_reported.load(); }

}  // namespace Pylonar
