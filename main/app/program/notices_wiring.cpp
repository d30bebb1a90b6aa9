/*
 * Joins the online watch and the notices bell to the program's window, tray, account and saved
 * computers through callbacks. The watch is made before it has a window, so its callbacks share a
 * Place that stays empty until Follow fills it. A reachability change posts the watch's check to
 * the UI thread. AttachNotices calls Follow first, so the watch gets its window even where no bell
 * can be placed, then gives the bell callbacks that look up the account and the saved computer at
 * each use.
 */
#include "main/app/program/notices_wiring.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPointer>
#include <QUrl>

#include <mutex>

#include "main/base/platform_hooks.h"
#include "main/cloud/cloud_sync.h"
#include "main/hosts/vault.h"
#include "main/network/reachability.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/ui/notices/notice_panel.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "main/ui/tray/tray_icon.h"

namespace Pylonar {

// Shared by the owner and the watch's callbacks, so a watch that outlives ProgramOnlineWatch still
// finds it. `lock` is not recursive: nothing called under it may come back to Follow or to these
// callbacks.
struct ProgramOnlineWatch::Place {
  std::mutex lock;
  QPointer<UI::MainWindow> window;
  std::function<void(const Hosts::Host&)> connect;
  std::function<std::shared_ptr<UI::TrayIcon>()> tray;
};

namespace {
std::shared_ptr<UI::OnlineWatch> MakeWatch(std::shared_ptr<ProgramOnlineWatch::Place> place) {
  UI::OnlineWatch::Neighbours h;
  h.find = [](const std::string& id) -> std::optional<Hosts::Host> {
    auto* vault = Base::Platform::Vault();
    return vault ? vault->Find(id) : std::nullopt;
  };
  h.isOpen = [place](const Hosts::Host& host) {
    std::lock_guard g(place->lock);
    return place->window && place->window->HasTab(host.Id);
  };
  h.reachable = [](const Hosts::Host& host) { return Network::Reachability::Cached(host); };
  h.nudge = [] { Network::Reachability::Nudge(); };
  // The tray is fetched under the lock but used after it: the shared pointer keeps the icon alive,
  // and code run by Toast can reach the Place again without a deadlock.
  h.toast = [place](const std::string& title, const std::string& text, std::function<void()> click) {
    std::shared_ptr<UI::TrayIcon> tray;
    {
      std::lock_guard g(place->lock);
      if (place->tray) tray = place->tray();
    }
    if (tray) tray->Toast(title, text, {}, {}, std::move(click));
  };
  h.connect = [place](const Hosts::Host& host) {
    QPointer<UI::MainWindow> w;
    std::function<void(const Hosts::Host&)> connect;
    {
      std::lock_guard g(place->lock);
      w = place->window;
      connect = place->connect;
    }
    if (!w) return;
    w->BringToFront();
    if (connect) connect(host);
  };
  return std::make_shared<UI::OnlineWatch>(std::move(h));
}

// Without an account the fields keep their defaults. The open request is asked for apart from the
// list, so `openAsk` can be set while `listed` is not.
UI::NoticeRules::DeviceState DeviceOf(Cloud::CloudSync* cloud, const std::string& id) {
  UI::NoticeRules::DeviceState d;
  if (!cloud) return d;
  for (const auto& device : cloud->Devices()) {
    if (device.Id != id) continue;
    d.listed = true;
    d.approved = device.Approved;
    d.fixedKind = device.Kind == UI::ApprovalDialog::SpecialKind;
  }
  d.openAsk = cloud->HasOpenRequest(id);
  return d;
}
}  // namespace

// `place_` has to be declared before `watch_`, which is built from it, and `sweep_` last, so that
// it disconnects before the other two are destroyed.
ProgramOnlineWatch::ProgramOnlineWatch() : place_(std::make_shared<Place>()), watch_(MakeWatch(place_)) {
  // The sweep raises its change on its own thread; the check reads the window's tabs, so it
  // runs on the UI thread.
  std::weak_ptr<UI::OnlineWatch> weak = watch_;
  // The handler holds the watch weakly and locks it twice, as it may go between the sweep and the
  // posted check. With nothing watched no check is posted.
  sweep_ = Network::Reachability::Changed().connect([weak](const Network::Reachability::Map&) {
    auto watch = weak.lock();
    if (!watch || !watch->AnyWatched()) return;
    UI::UiTimer::Post([weak] {
      if (auto w = weak.lock()) w->Check();
    });
  });
}

void ProgramOnlineWatch::Follow(UI::MainWindow* window, std::function<void(const Hosts::Host&)> connect,
                                std::function<std::shared_ptr<UI::TrayIcon>()> tray) {
  std::lock_guard g(place_->lock);
  place_->window = window;
  place_->connect = std::move(connect);
  place_->tray = std::move(tray);
}

void AttachNotices(NoticesWiring wiring) {
  if (wiring.watch) wiring.watch->Follow(wiring.window, wiring.connect, wiring.tray);
  UI::MainWindow* window = wiring.window;
  if (!window || !window->Title().Tools()) return;
  QPointer<UI::MainWindow> win(window);
  UI::NoticeNeighbours neighbours;
  auto cloud = wiring.cloud;
  neighbours.device = [cloud](const std::string& id) { return DeviceOf(cloud ? cloud() : nullptr, id); };
  neighbours.clockOffset = [cloud]() -> int64_t {
    auto* c = cloud ? cloud() : nullptr;
    return c ? c->ClockOffset() : 0;
  };
  neighbours.hostSaved = [](const std::string& id) {
    auto* vault = Base::Platform::Vault();
    return vault && vault->Find(id).has_value();
  };
  neighbours.connect = [win, connect = wiring.connect](const std::string& id) {
    auto* vault = Base::Platform::Vault();
    auto host = vault ? vault->Find(id) : std::nullopt;
    if (!host || !win) return;
    win->BringToFront();
    if (connect) connect(*host);
  };
  neighbours.openSync = [win, sync = wiring.sync] {
    if (win && sync) sync->Open(win);
  };
  neighbours.decide = [win, cloud, approvals = wiring.approvals](const Base::Notice& notice, const std::string& mode) {
    if (!win || !approvals) return;
    Cloud::CloudDevice device;
    bool found = false;
    if (auto* c = cloud ? cloud() : nullptr)
      for (const auto& d : c->Devices())
        if (d.Id == notice.Target) {
          device = d;
          found = true;
        }
    // A device that is not in the account's list, or with no account at hand, is rebuilt from the
    // notice, so that the question can still be put.
    if (!found) {
      device.Id = notice.Target;
      device.Name = notice.Text;
      device.ExpiresAt = notice.Deadline;
      device.Kind = notice.Tag;
    }
    // OpenMode passes no answer. A mode not named here ends as AllowWord, so a new one needs its
    // own branch above the last.
    const char* action = mode == UI::NoticeNeighbours::OpenMode ? nullptr
                         : mode == "decline"                      ? UI::ApprovalDialog::DeclineWord
                         : mode == "approveKind"                  ? UI::ApprovalDialog::TemporaryWord
                                                                  : UI::ApprovalDialog::AllowWord;
    approvals->Ask(win, device, nullptr, action);
  };
  neighbours.shellOpen = [](const std::string& target) {
    const QString t = QString::fromStdString(target);
    // Only this exact lower-case prefix makes a web address; "/tmp/a#1.txt" goes to fromLocalFile,
    // which keeps the # as part of the name.
    const QUrl url = t.startsWith("https://") ? QUrl(t) : QUrl::fromLocalFile(t);
    QDesktopServices::openUrl(url);
  };
  auto* bell = new UI::NoticeBell(window, std::move(neighbours));
  // The cast is unchecked, so the tools must be laid out by a QHBoxLayout; index 0 puts the bell
  // before the tools already there.
  static_cast<QHBoxLayout*>(window->Title().Tools()->layout())->insertWidget(0, bell, 0, Qt::AlignVCenter);
}

}  // namespace Pylonar
