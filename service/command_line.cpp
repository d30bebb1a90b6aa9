#include "service/command_line.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/systemd/service_manager.h"
#include "platform/systemd/session_watch.h"
#include "service/parameters.h"
#include "service/service_log.h"
#include "service/service_main.h"
#include "service/service_paths.h"
#include "service/session_query.h"

namespace Pylonar::Service {

namespace {

bool Is(const std::string& arg, const char* word) { return ::strcasecmp(arg.c_str(), word) == 0; }


// Runs the service until SIGTERM or SIGINT (or orphan removal). The signals are blocked in
// every thread and taken by one watcher thread, which tells a stop at system shutdown from
// an ordinary one.
int RunService(ServiceContext& ctx) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  StopEvent stop;
  std::atomic<bool>& shuttingDown = ShuttingDownFlag();
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    timespec wait{0, 250 * 1000 * 1000};
    while (!done.load()) {
      int sig = ::sigtimedwait(&set, nullptr, &wait);
      if (sig <= 0) continue;
      try {
        if (ctx.manager.SystemStopping() && !shuttingDown.exchange(true)) {
          LogEvent("shutdown", static_cast<uint32_t>(sig));
        }
      } catch (...) {
      }
      stop.Set();
    }
  });
  int rc = ServiceMain(ctx, stop, shuttingDown, [](std::function<void()> changed) {
    return std::static_pointer_cast<void>(std::make_shared<Sys::SessionWatch>(std::move(changed)));
  });
  done.store(true);
  watcher.join();
  return rc;
}

}  // namespace

uint32_t ParseSession(const std::string& text) {
  // Leading white space and a sign are taken as strtoul takes them; anything else gives 0.
  const char* s = text.c_str();
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 10);
  if (end == s) return 0;
  return static_cast<uint32_t>(v);
}

void PrintWhere(ServiceContext& ctx) {
  HelperChoice choice = ctx.neighbours.pickHelperSession();
  std::printf("console %lu, helper session %ld (for Pylonar in session %ld): %s\n",
              static_cast<unsigned long>(ConsoleSession()), static_cast<long>(choice.target),
              static_cast<long>(choice.appSession), choice.reason.c_str());
  std::string folder = ServiceFolder().string();
  bool there = SameFile(ParentFolder(OwnExePath()), folder);
  std::string app = ReadParam("AppPath");
  std::printf("admin-only folder: %s (this file %s there)\nrecorded app: %s\n", folder.c_str(),
              there ? "is" : "is not", app.empty() ? "(none)" : app.c_str());
  std::fflush(stdout);
}

int ServiceEntry(ServiceContext& ctx, const std::vector<std::string>& args) {
  bool vpnKeep = args.size() >= 2 && Is(args[1], "vpnkeep");
  if (!args.empty()) {
    const std::string& cmd = args[0];
    if (Is(cmd, "install")) return InstallService(ctx, vpnKeep);
    if (Is(cmd, "uninstall")) return UninstallService(ctx);
    if (Is(cmd, "vdd-install")) return ctx.neighbours.vddInstall();
    if (Is(cmd, "vdd-uninstall")) return ctx.neighbours.vddUninstall();
    if (Is(cmd, "vigem-install")) return InstallViGEmBus();
    if (Is(cmd, "helper") && args.size() >= 2) {
      return ctx.neighbours.helperMain(ParseSession(args[1]));
    }
    if (Is(cmd, "where")) {
      PrintWhere(ctx);
      return 0;
    }
  }
  if (!Sys::StartedByServiceManager()) {
    std::fputs(Usage, stderr);
    return 1;
  }
  return RunService(ctx);
}

int ServiceProgramMain(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto manager = Sys::MakeSystemdManager(SystemRoot());
    auto firewall = MakeNftFirewall();
    ServiceNeighbours neighbours = BuiltNeighbours();
    ServiceContext ctx{*manager, *firewall, neighbours};
    return ServiceEntry(ctx, args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pylonar-service: %s\n", e.what());
  } catch (...) {
    std::fputs("pylonar-service: unexpected failure\n", stderr);
  }
  return 1;
}

}  // namespace Pylonar::Service
