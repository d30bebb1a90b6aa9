#include "main/app/program/application.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <QDesktopServices>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>

#include "main/app/app.h"
#include "main/app/first_run.h"
#include "main/app/lang.h"
#include "main/core/reachability.h"
#include "main/core/release_check.h"
#include "main/core/remote_flags.h"
#include "main/core/vault.h"
#include "main/core/vpn_keep.h"
#include "main/instance/idle.h"
#include "platform/clock.h"
#include "main/core/pin_lock.h"
#include "main/core/platform_hooks.h"
#include "main/instance/crash_guard.h"
#include "main/instance/instance.h"
#include "main/instance/style_sheet.h"
#include "platform/x11clipboard/x11_clipboard.h"

namespace Pylonar {

namespace {
std::atomic<bool> g_quitting{false};
int g_termPipe[2] = {-1, -1};

void OnTerm(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(g_termPipe[1], &c, 1);
}

// Any image file becomes PNG bytes for the clipboard.
std::optional<std::vector<uint8_t>> ToPng(const std::vector<uint8_t>& bytes) {
  QImage img;
  if (!img.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  if (!img.save(&buf, "PNG")) return std::nullopt;
  return std::vector<uint8_t>(out.begin(), out.end());
}
}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setQuitOnLastWindowClosed(false);  // only Quit ends the program
  setApplicationName("Pylonar");
}

Application::~Application() = default;

Application* Application::Get() { return qobject_cast<Application*>(QCoreApplication::instance()); }

bool Application::Quitting() { return g_quitting.load(); }

bool Application::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  if (!CrashGuard::Run([&] { result = QApplication::notify(receiver, event); })) return false;
  return result;
}

void Application::Initialize() {
  setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  p.setColor(QPalette::Window, QColor(AppStyle::WindowBackground));
  p.setColor(QPalette::WindowText, QColor("#DDE2EB"));
  p.setColor(QPalette::Base, QColor("#1C2433"));
  p.setColor(QPalette::AlternateBase, QColor("#161C28"));
  p.setColor(QPalette::Text, QColor("#DDE2EB"));
  p.setColor(QPalette::Button, QColor("#222A3A"));
  p.setColor(QPalette::ButtonText, QColor("#DDE2EB"));
  p.setColor(QPalette::Highlight, QColor("#3B6FE0"));
  p.setColor(QPalette::HighlightedText, QColor("#FFFFFF"));
  setPalette(p);
  QFont f = font();
  QStringList families;
  for (const auto& fam : AppStyle::FontFamilies()) families << QString::fromStdString(fam);
  f.setFamilies(families);
  setFont(f);
  setStyleSheet(QString::fromStdString(AppStyle::Sheet()));
}

void Application::WatchTermination() {
  // The session ends the program with SIGTERM: that is an orderly Quit.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termPipe) != 0) return;
  term_ = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, this);
  connect(term_, &QSocketNotifier::activated, this, [this] {
    char c;
    [[maybe_unused]] auto n = ::read(g_termPipe[0], &c, 1);
    Quit();
  });
  struct sigaction sa{};
  sa.sa_handler = OnTerm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

namespace {
// The main window as the shell sees it.
class WindowShell : public UI::Shell {
 public:
  explicit WindowShell(MainWindow* w) : w_(w) {}
  void Show() override {
    if (w_) w_->BringToFront();
  }
  bool IsVisible() override { return w_ && w_->isVisible(); }
  void Notify(const std::string& text, const std::string&, const std::string&, std::function<void()>, int) override {
    if (w_) w_->ShowNotice(text);
  }
  void OnSyncState() override {}
  void UpdateJumpList() override {}
  void SnapCurrentTab() override {}
  void OfferLastSession() override {}
  void AddHost() override {}
  void ForEachViewReadShortcuts() override {}
  void OpenMiniTransfer() override {}
  void HookLookNews() override {}
  void ShowMergeDialog(const nlohmann::json&) override {}
  void ShowQuickOpen() override {}
  void WriteClipboardText(const std::string& text) override { Sys::X11Clipboard::WriteText(text); }
  std::string CurrentDesign() override { return {}; }
  void OpenFolder(const std::string& folder) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  }

 private:
  QPointer<MainWindow> w_;
};

// The tray icon: show the window, quit.
class WindowTray : public UI::Tray {
 public:
  WindowTray(MainWindow* w, std::function<void()> quit) {
    icon_ = new QSystemTrayIcon(QApplication::windowIcon(), w);
    icon_->setToolTip("Pylonar");
    auto* menu = new QMenu(w);
    QObject::connect(menu->addAction(QString::fromStdString(Core::Lang::Tr("창 열기"))), &QAction::triggered, w,
                     [w] { w->BringToFront(); });
    QObject::connect(menu->addAction(QString::fromStdString(Core::Lang::Tr("종료"))), &QAction::triggered, w,
                     [quit] { quit(); });
    icon_->setContextMenu(menu);
    QObject::connect(icon_, &QSystemTrayIcon::activated, w, [w](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger) w->BringToFront();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
    else App::Log("Tray: this desktop has no notification area");
  }
  void SetTip(const std::string& text) override {
    if (icon_) icon_->setToolTip(text.empty() ? QString("Pylonar") : QString::fromStdString(text));
  }
  std::function<void()> Toast(const std::string& title, const std::string& text, const std::string&, const std::string&,
                              std::function<void()>) override {
    if (icon_ && icon_->isVisible()) icon_->showMessage(QString::fromStdString(title), QString::fromStdString(text));
    return [] {};
  }
  void Hide() override {
    if (icon_) icon_->hide();
  }

 private:
  QPointer<QSystemTrayIcon> icon_;
};

class WindowSplash : public Designs::SplashHandle {
 public:
  WindowSplash() : w_(new Splash) { w_->show(); }
  ~WindowSplash() override { delete w_; }
  bool Clicked() override { return w_ && w_->Clicked(); }
  void Close() override {
    if (w_) w_->close();
  }

 private:
  QPointer<Splash> w_;
};
}  // namespace

Neighbours Application::ProgramNeighbours() {
  Neighbours n;
  n.makeShell = [this]() -> std::shared_ptr<UI::Shell> {
    main_ = new MainWindow([this] { Restart(); }, [this] { Quit(); });
    return std::make_shared<WindowShell>(main_);
  };
  n.makeTray = [this](UI::Shell&) -> std::shared_ptr<UI::Tray> {
    return std::make_shared<WindowTray>(main_, [this] { Quit(); });
  };
  n.openVault = [] { return std::make_unique<Core::Vault>(); };
  n.setProcessHooks = [] {
    Core::Platform::SetRunOnUi([](std::function<void()> action) { UI::UiTimer::Post([a = std::move(action)] { CrashGuard::Run(a); }); });
    Core::Platform::SetReadClipboardText([] { return Sys::X11Clipboard::ReadText(); });
    Core::Platform::SetReadClipboardImage([] { return Sys::X11Clipboard::ReadImagePng(); });
    Core::Platform::SetWriteClipboardImage([](const std::vector<uint8_t>& bytes) {
      if (auto png = ToPng(bytes)) Sys::X11Clipboard::WriteImagePng(*png);
    });
  };
  n.listen = [] {
    Instance::Listen([](Args received) {
      QMetaObject::invokeMethod(Application::Get(), [received = std::move(received)] {
        if (auto* app = Application::Get()) app->HandleHandOff(received);
      });
    });
  };
  n.openRequests = [this](const Args& args) {
    HandOffRequest r = ParseHandOff(args);
    if (r.host || r.bundle) HandleHandOff(args);
  };
  n.endLifetime = [] {
    Instance::StopListening();
    exit(0);
  };
  n.idleMs = [] { return Idle::Milliseconds(); };
  n.startReleaseCheck = [] { Core::Updater::Program().Start(); };
  n.startFirstRun = [] { Core::FirstRun::Run(); };
  n.startRemoteFlags = [] { Core::RemoteFlags::Start(); };
  n.startReachability = [](std::function<bool()> keepGoing) { Core::Reachability::Start(std::move(keepGoing)); };
  n.refreshRoutes = [] { Core::VpnKeep::Refresh(); };
  return n;
}

void Application::Boot(const Args& args) {
  int64_t start = Sys::TickMs();
  CrashGuard::InstallProcessHandler();
  WatchTermination();
  std::shared_ptr<Designs::SplashHandle> splash;
  if (!HasArg(args, Switches::NoSplash)) splash = std::make_shared<WindowSplash>();
  boot_ = std::make_unique<class Boot>(ProgramNeighbours());
  boot_->Run(args, splash, start);
  if (main_) main_->SetUnavailable(boot_->Unavailable());
}

void Application::RunSupport(const Args& args) {
  CrashGuard::InstallProcessHandler();
  WatchTermination();
  App::Log(std::string(StartLogPrefix) + DescribeArgs(args));
  support_ = new SupportWindow(ArgAfter(args, Switches::SupportCode).value_or(""), [this] { Quit(); });
  support_->show();
}

void Application::HandleHandOff(const Args& args) {
  if (!main_) return;
  HandOffRequest r = ParseHandOff(args);
  if (!r.sendToFiles.empty()) {
    main_->ShowRequest(DescribeArgs(args));
    return;
  }
  main_->BringToFront();
  if (Core::AppLock::Locked() && r.namesTarget) {
    App::Log(RefusedWhileLockedLine);
    return;
  }
  main_->ShowRequest(DescribeArgs(args));
}

void Application::Quit() {
  if (g_quitting.exchange(true)) return;
  if (boot_) {
    boot_->Quit();
    return;
  }
  App::Log("Quit");
  Instance::StopListening();
  exit(0);
}

void Application::Restart() {
  if (!Instance::StartSuccessor()) {
    App::Log("Restart: the new process did not start");
    return;
  }
  Quit();
}

}  // namespace Pylonar
