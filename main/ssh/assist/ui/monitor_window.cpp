/*
 * Keeps a window of server figures up to date by sampling over the host's session. A timer calls
 * ReadNow, which samples on a worker thread and posts the result to ShowFigures on the UI thread;
 * a tick that comes while a sample is out is skipped. A process-wide table, guarded by one mutex,
 * maps each host to its windows, so that Open can raise an existing one and CloseFor can close
 * them all.
 */
#include "main/ssh/assist/ui/monitor_window.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "main/base/lang.h"

namespace Pylonar::Ssh {

using Base::Lang;

namespace {

std::mutex& TrackMu() {
  static std::mutex mu;
  return mu;
}
// A QPointer turns null when its window is destroyed, so readers test each entry before use.
std::map<AssistHost*, std::vector<QPointer<MonitorWindow>>>& Tracked() {
  static std::map<AssistHost*, std::vector<QPointer<MonitorWindow>>> map;
  return map;
}

std::string Percent(double v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.0f %%", v);
  return buf;
}

}  // namespace

// The sampling function refers to the host, not to the window, so the host must outlive every
// sample.
MonitorWindow::MonitorWindow(AssistHost& host)
    : QWidget(nullptr, Qt::Window),
      host_(host),
      monitor_(std::make_shared<ServerMonitor>(
          [&host](const std::string& c, int s) { return host.Run(c, s); })) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(Lang::TrFormat("서버 모니터 - {0}", host.DisplayName())));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 14, 16, 14);
  figures_ = new QLabel;
  figures_->setTextFormat(Qt::PlainText);
  figures_->setStyleSheet("font-size: 13px;");
  box->addWidget(figures_, 1);
  status_ = new QLabel(QString::fromStdString(Lang::Tr("읽는 중…")));
  status_->setStyleSheet("color: gray;");
  box->addWidget(status_);
  resize(360, 240);
  timer_.Start(0, ServerMonitor::IntervalMs, [this] { ReadNow(); });
}

MonitorWindow::~MonitorWindow() {
  *alive_ = false;
  // The timer stops before the join so that no new reading starts; the join then waits for a
  // sample still being taken.
  timer_.Stop();
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(TrackMu());
  // The window's own QPointer is not null yet at this point, hence the comparison with this
  // besides the null test.
  for (auto& [h, list] : Tracked()) std::erase_if(list, [this](const auto& w) { return !w || w == this; });
}

MonitorWindow* MonitorWindow::Open(AssistHost& host) {
  {
    std::lock_guard lock(TrackMu());
    for (const auto& w : Tracked()[&host])
      if (w) {
        w->show();
        w->raise();
        w->activateWindow();
        return w;
      }
  }
  auto* w = new MonitorWindow(host);
  // Track locks the mutex itself, which is why the search above gives it up first; std::mutex
  // cannot be locked twice by one thread.
  Track(host, w);
  w->show();
  return w;
}

void MonitorWindow::Track(AssistHost& host, MonitorWindow* window) {
  std::lock_guard lock(TrackMu());
  Tracked()[&host].push_back(window);
}

void MonitorWindow::CloseFor(AssistHost& host) {
  std::vector<QPointer<MonitorWindow>> list;
  {
    // The list is taken out under the lock but closed outside it, since closing leads to the
    // destructor, which locks the same mutex.
    std::lock_guard lock(TrackMu());
    list = Tracked()[&host];
    Tracked().erase(&host);
  }
  for (auto& w : list)
    if (w) w->close();
}

void MonitorWindow::ReadNow() {
  if (reading_) return;
  reading_ = true;
  // reading_ is false, so the last worker has already posted its result and this join is short.
  // Assigning to a thread that is still joinable would end the program.
  if (worker_.joinable()) worker_.join();
  std::shared_ptr<bool> alive = alive_;
  auto monitor = monitor_;
  worker_ = std::thread([this, alive, monitor] {
    auto f = monitor->Sample();
    UI::UiTimer::Post([this, alive, f] {
      if (!*alive) return;
      reading_ = false;
      ShowFigures(f);
    });
  });
}

void MonitorWindow::ShowFigures(const std::optional<ServerFigures>& f) {
  // A failed reading changes only the status line; the last good figures stay on show and in
  // shown_.
  if (!f) {
    status_->setText(QString::fromStdString(Lang::Tr("서버에서 수치를 읽지 못했습니다.")));
    return;
  }
  shown_ = f;
  char load[64];
  std::snprintf(load, sizeof load, "%.2f  %.2f  %.2f", f->Load1, f->Load5, f->Load15);
  std::string text;
  text += Lang::TrFormat("CPU: {0} ({1}코어)", f->CpuPercent ? Percent(*f->CpuPercent) : std::string("…"), f->Cores) + "\n";
  text += Lang::TrFormat("부하: {0}", std::string(load)) + "\n";
  // Used memory is the total less what is available: 8000000 kB with 6000000 kB available counts
  // as 2000000 kB used.
  text += Lang::TrFormat("메모리: {0} / {1} ({2})", ServerMonitor::SizeText(f->MemTotalKb - f->MemAvailableKb),
                         ServerMonitor::SizeText(f->MemTotalKb), Percent(f->MemUsedPercent())) + "\n";
  if (f->SwapTotalKb > 0)
    text += Lang::TrFormat("스왑: {0} / {1}", ServerMonitor::SizeText(f->SwapTotalKb - f->SwapFreeKb),
                           ServerMonitor::SizeText(f->SwapTotalKb)) + "\n";
  text += Lang::TrFormat("디스크 (/): {0} / {1} ({2})", ServerMonitor::SizeText(f->DiskUsedKb),
                         ServerMonitor::SizeText(f->DiskTotalKb), Percent(f->DiskUsedPercent())) + "\n";
  text += Lang::TrFormat("가동 시간: {0}", ServerMonitor::UptimeText(f->UptimeSec));
  figures_->setText(QString::fromStdString(text));
  status_->setText(QString::fromStdString(Lang::TrFormat("{0}초마다 새로 읽습니다.", ServerMonitor::IntervalMs / 1000)));
}

}  // namespace Pylonar::Ssh
