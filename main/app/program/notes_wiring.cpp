/*
 * Connects the main window to the notices shown over it. An event filter on the window drives two
 * paths: its first showing, together with the end of the start, opens the season notice once, and
 * each activation runs the what's-new check, which is handed the server popups check as its
 * continuation. The checks get their network, clock, thread and account access as callbacks built
 * here. The caller has to install this before the window first shows and call the returned
 * function when the splash has gone.
 */
#include "main/app/program/notes_wiring.h"
#include "main/app/program/designs_wiring.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <thread>

#include <QEvent>
#include <QPointer>

#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/cloud/services/service_extras.h"
#include "main/hosts/vault.h"
#include "main/network/http_client.h"
#include "main/security/pin_lock.h"
#include "main/kit/look.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/looks_page.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/tools/notes/season_notice.h"
#include "main/ui/tools/notes/server_popups.h"
#include "main/ui/tools/notes/whats_new.h"
#include "platform/clock.h"

namespace Pylonar {

namespace {

// The thread is detached and nothing joins it: `f` must own what it uses, and an exception that
// leaves `f` ends the program.
void Work(std::function<void()> f) { std::thread(std::move(f)).detach(); }
void Post(std::function<void()> f) { UI::UiTimer::Post(std::move(f)); }

// The data folder's birth time (the file system's own record of when it was made); none where
// the file system keeps none.
std::optional<int64_t> InstallAgeMs() {
  struct statx st {};
  // The call can succeed on a file system without birth times, so the returned mask decides
  // whether the field was filled.
  if (::statx(AT_FDCWD, Base::Storage::DataFolder().c_str(), 0, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
    return std::nullopt;
  // Seconds and nanoseconds are joined as milliseconds: 1700000000 s and 250000000 ns give
  // 1700000000250.
  const int64_t born = int64_t(st.stx_btime.tv_sec) * 1000 + st.stx_btime.tv_nsec / 1'000'000;
  return Sys::UnixMs() - born;
}

// Every failure, a thrown one included, comes back as no picture, so the caller needs no handler
// of its own.
std::optional<std::vector<uint8_t>> FetchPicture(const std::string& url) {
  try {
    Network::HttpOptions o;
    o.timeoutMs = UI::ServerPopups::PictureTimeoutMs;
    o.maxBodyBytes = UI::ServerPopups::MaxPictureBytes;
    Network::HttpClient client(nullptr, o);
    auto r = client.Get(url);
    if (!UI::ServerPopups::PictureFits(r.status, std::nullopt, r.body.size())) return std::nullopt;
    return std::vector<uint8_t>(r.body.begin(), r.body.end());
  } catch (...) {
    return std::nullopt;
  }
}

// The season notice's services: the person's hosts, the local date, the looks page's design
// tiles and its apply operation over the settings pages' services, the window's toast.
UI::SeasonNotice::Services SeasonServices(UI::MainWindow* window, std::shared_ptr<const UI::ThemeDesign> seasons,
                                          std::shared_ptr<const UI::SettingsServices> settings) {
  UI::SeasonNotice::Services s;
  s.seasons = std::move(seasons);
  s.hasHosts = [] {
    auto* vault = Base::Platform::Vault();
    return vault && !vault->Hosts().empty();
  };
  s.today = [] {
    std::time_t t = Sys::UnixMs() / 1000;
    std::tm local{};
    localtime_r(&t, &local);
    // `tm_year` counts from 1900 and `tm_mon` from 0: 5 March 2025 is held as 125, 2, 5 and
    // becomes 2025, 3, 5.
    return UI::SeasonNotice::Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  };
  s.currentDesign = [] { return UI::Look::Current()->Design(); };
  s.post = Post;
  s.tile = [](const std::string& id, const QString& name, bool selected, std::function<void()> click) -> QWidget* {
    const std::string mode = UI::Look::Current()->IsLight() ? Base::Prefs::LightMode : Base::Prefs::DarkMode;
    return new UI::LookCard(name, UI::LooksPage::PreviewPalette(id, mode), std::nullopt, QString(), selected, false,
                            std::move(click));
  };
  s.select = [](QWidget* tile, bool on) {
    if (auto* card = dynamic_cast<UI::LookCard*>(tile)) card->SetSelected(on);
  };
  // The callbacks can outlive the window; this pointer turns null when the window is destroyed,
  // and a toast asked for after that is dropped.
  QPointer<UI::MainWindow> w = window;
  s.applyLook = [w, settings] {
    UI::LooksPage::ApplyLook(settings ? *settings : UI::SettingsServices(), w, QString::fromStdString(Base::Lang::Tr("디자인을 바꿨습니다")),
                             QString::fromStdString(Base::Lang::Tr("새 디자인은 프로그램을 다시 시작하면 보입니다. 지금 다시 시작할까요?")));
  };
  s.notify = [w](const QString& text, const QString& glyph, const QString& action, std::function<void()> run, int ms) {
    if (w) w->Notify(text, glyph, UI::ToastHost::Action{action, std::move(run)}, ms);
  };
  return s;
}

// Watches the window's events as its child object, so it is destroyed with the window.
class Activations final : public QObject {
 public:
  Activations(UI::MainWindow* window, std::function<Cloud::CloudSync*()> cloud, std::shared_ptr<const UI::ThemeDesign> seasons,
              std::shared_ptr<const UI::SettingsServices> settings)
      : QObject(window), w_(window), cloud_(std::move(cloud)), seasons_(std::move(seasons)), settings_(std::move(settings)) {}

  // The start is over: the splash has closed (or there was none).
  void Started() {
    started_ = true;
    Offer();
  }

 protected:
  // Returning false lets the window handle every event as usual; this only listens.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      shown_ = true;
      Offer();
    }
    if (e->type() == QEvent::WindowActivate) Run();
    return false;
  }

 private:
  // The season notice is a modal: it waits for the main window to be up with the splash gone,
  // as the splash would lie over its buttons and hold the window's showing back.
  void Offer() {
    // Show and Started may come in either order, and the later one opens the notice. If the window
    // is hidden when Started comes, its next Show tries again.
    if (opened_ || !shown_ || !started_ || !w_ || !w_->isVisible()) return;
    // Set before the check, so a Show that arrives while the notice is up cannot open a second
    // one.
    opened_ = true;
    UI::SeasonNotice::Check(w_, SeasonServices(w_, seasons_, settings_));
  }

  Cloud::CloudLink* Link() const { return dynamic_cast<Cloud::CloudLink*>(cloud_ ? cloud_() : nullptr); }

  void Run() {
    UI::WhatsNew::Services n;
    n.version = [] { return Base::Prefs::Version(); };
    n.fetch = [](const std::string& url) {
      Network::HttpOptions o;
      o.timeoutMs = UI::WhatsNew::TimeoutMs;
      Network::HttpClient client(nullptr, o);
      auto r = client.Get(url);
      // A refused answer is reported by throwing, unlike the picture fetch, which returns nothing.
      if (!r.Success()) throw std::runtime_error("status " + std::to_string(r.status));
      return r.body;
    };
    n.work = Work;
    n.post = Post;
    n.locked = [] { return Security::AppLock::Locked(); };
    QPointer<UI::MainWindow> w = w_;
    // The continuation holds copies and a guarded window pointer instead of `this`, so it may run
    // after this object has gone.
    auto cloud = cloud_;
    UI::WhatsNew::Check(w_, [w, cloud] {
      if (!w) return;
      UI::ServerPopups::Services p;
      // The account is asked for at each call, so signing in or out between checks takes effect;
      // without a cloud link there are no popups, and popup events are dropped.
      p.popupsJson = [cloud]() -> std::optional<std::string> {
        auto* link = dynamic_cast<Cloud::CloudLink*>(cloud ? cloud() : nullptr);
        return link ? link->Extras().PopupsJson() : std::nullopt;
      };
      p.popupEvent = [cloud](const std::string& id, const std::string& event) {
        if (auto* link = dynamic_cast<Cloud::CloudLink*>(cloud ? cloud() : nullptr)) link->Extras().PopupEvent(id, event);
      };
      p.fetch = FetchPicture;
      p.work = Work;
      p.post = Post;
      p.tickMs = [] { return Sys::TickMs(); };
      p.installAgeMs = InstallAgeMs;
      // Only while no session is open, in a tab or in a window of its own.
      UI::ServerPopups::Check(w, [w] { return w && w->SessionViews().empty(); }, std::move(p));
    }, std::move(n));
  }

  QPointer<UI::MainWindow> w_;
  std::function<Cloud::CloudSync*()> cloud_;
  std::shared_ptr<const UI::ThemeDesign> seasons_;
  std::shared_ptr<const UI::SettingsServices> settings_;
  bool opened_ = false, shown_ = false, started_ = false;
};

}  // namespace

std::function<void()> WireNotes(UI::MainWindow* window, std::function<Cloud::CloudSync*()> cloud,
                                std::shared_ptr<const UI::ThemeDesign> seasons,
                                std::shared_ptr<const UI::SettingsServices> settings) {
  if (!window) return [] {};
  // The window owns the object. The guarded pointer makes the returned function do nothing once
  // the window is gone.
  QPointer<Activations> a = new Activations(window, std::move(cloud), std::move(seasons), std::move(settings));
  window->installEventFilter(a);
  return [a] {
    if (a) a->Started();
  };
}

}  // namespace Pylonar
