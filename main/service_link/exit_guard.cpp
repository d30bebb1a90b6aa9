/*
 * Runs the steps of an end in a fixed order and keeps one background thread that listens for the
 * shutdown signal. Start fills g_watch under the lock; the thread dispatches OnShutdown, so a
 * session end runs through OnEnd on that thread. Stop joins the thread before it closes the bus
 * the thread uses.
 */
#include "main/service_link/exit_guard.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <systemd/sd-bus.h>

#include "main/base/app.h"

namespace Pylonar::ServiceLink {

namespace {
// Logs a standard exception instead of passing it on, so one failing step does not keep the later
// ones from running.
void Guarded(const char* what, const std::function<void()>& fn) {
  if (!fn) return;
  try {
    fn();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Exit guard: ") + what + ": " + e.what());
  }
}
// The thread and the signal match keep raw pointers to this object, so it must stay at one address
// until the join.
struct Watch {
  ExitGuard::Neighbours neighbours;
  sd_bus* bus = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;
};
std::mutex g_watchMu;
std::unique_ptr<Watch> g_watch;

int OnShutdown(sd_bus_message* m, void* watch, sd_bus_error*) {
  int starting = 0;
  // The signal also comes with false, when a shutdown is over or called off; that is ignored.
  if (sd_bus_message_read(m, "b", &starting) >= 0 && starting)
    ExitGuard::OnEnd(static_cast<Watch*>(watch)->neighbours, ExitGuard::End::SessionEnds);
  return 0;
}
}  // namespace

bool ExitGuard::Start(Neighbours neighbours) {
  std::lock_guard lock(g_watchMu);
  if (g_watch) return true;
  auto w = std::make_unique<Watch>();
  w->neighbours = std::move(neighbours);
  if (sd_bus_open_system(&w->bus) < 0) return false;
  if (sd_bus_match_signal(w->bus, nullptr, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                          "PrepareForShutdown", &OnShutdown, w.get()) < 0) {
    sd_bus_flush_close_unref(w->bus);
    return false;
  }
  Watch* raw = w.get();
  w->thread = std::thread([raw] {
    while (!raw->stop.load()) {
      int r = sd_bus_process(raw->bus, nullptr);
      if (r < 0) break;
      // More messages may be queued, so process again before waiting.
      if (r > 0) continue;
      // In microseconds: a wait of at most 250 ms, after which the stop flag is seen.
      sd_bus_wait(raw->bus, 250 * 1000);
    }
  });
  g_watch = std::move(w);
  return true;
}

void ExitGuard::Stop() {
  std::unique_ptr<Watch> w;
  {
    std::lock_guard lock(g_watchMu);
    // Taken out under the lock but joined outside it.
    w = std::move(g_watch);
  }
  if (!w) return;
  w->stop = true;
  if (w->thread.joinable()) w->thread.join();
  sd_bus_flush_close_unref(w->bus);
}

bool ExitGuard::OnEnd(const Neighbours& h, End end) {
  if (end == End::Cancelled) return false;
  bool closing = end == End::ProgramClosed;
  Base::App::Log(closing ? "Exit guard: the program is closed" : "Exit guard: the session ends");
  Guarded("streams", h.stopStreams);
  Guarded("game", h.saveGame);
  Guarded("devices", [&] {
    if (h.tellDevices) h.tellDevices(closing ? ClosingNotice : SessionEndNotice);
  });
  if (!closing) return false;
  Base::App::Log("Exit guard: ending the process");
  Guarded("exit handlers", h.raiseExit);
  if (h.endProcess) h.endProcess(0);
  return true;
}

}  // namespace Pylonar::ServiceLink
