// The server monitor window of an SSH view: load, processor, memory, disk and uptime of the
// server, read through a command over the session every few seconds while it is open.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <QWidget>

#include "main/ssh/assist/server_monitor.h"
#include "main/ssh/assist/ui/assist_host.h"
#include "main/kit/ui_timer.h"

class QLabel;

namespace Pylonar::Ssh {

class MonitorWindow : public QWidget {
 public:
  explicit MonitorWindow(AssistHost& host);
  ~MonitorWindow() override;

  // Opens (or raises) the monitor window of `host`.
  static MonitorWindow* Open(AssistHost& host);
  // Records that `window` belongs to `host`; the record goes when the window closes.
  static void Track(AssistHost& host, MonitorWindow* window);
  // Closes every monitor window of `host` (the view closes).
  static void CloseFor(AssistHost& host);

  // Takes one reading now (a worker thread; the figures show when it is done).
  void ReadNow();
  // The figures shown last (none before the first reading).
  const std::optional<ServerFigures>& Shown() const { return shown_; }
  bool Reading() const { return reading_; }

 private:
  void ShowFigures(const std::optional<ServerFigures>& f);

  AssistHost& host_;
  std::shared_ptr<ServerMonitor> monitor_;
  std::optional<ServerFigures> shown_;
  QLabel* figures_;
  QLabel* status_;
  UI::UiTimer timer_;
  bool reading_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread worker_;
};

}  // namespace Pylonar::Ssh
