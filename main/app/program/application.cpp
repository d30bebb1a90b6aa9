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

#include "main/app/app.h"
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

void Application::Boot(const Args& args) {
  CrashGuard::InstallProcessHandler();
  WatchTermination();
  Core::Platform::SetLog([](std::string_view text) { App::Log(text); });
  Core::Platform::SetQuit([] { QMetaObject::invokeMethod(Application::Get(), [] { Application::Get()->Quit(); }); });
  Core::Platform::SetRunOnUi([](std::function<void()> action) {
    QMetaObject::invokeMethod(Application::Get(), [a = std::move(action)] { CrashGuard::Run(a); });
  });
  Core::Platform::SetReadClipboardText([] { return Sys::X11Clipboard::ReadText(); });
  Core::Platform::SetWriteClipboardText([](const std::string& t) { Sys::X11Clipboard::WriteText(t); });
  Core::Platform::SetReadClipboardImage([] { return Sys::X11Clipboard::ReadImagePng(); });
  Core::Platform::SetWriteClipboardImage([](const std::vector<uint8_t>& bytes) {
    if (auto png = ToPng(bytes)) Sys::X11Clipboard::WriteImagePng(*png);
  });
  App::Log(std::string(StartLogPrefix) + DescribeArgs(args));

  if (!HasArg(args, Switches::NoSplash)) {
    splash_ = std::make_unique<Splash>();
    splash_->show();
  }
  main_ = new MainWindow([this] { Restart(); }, [this] { Quit(); });
  Instance::Listen([](Args received) {
    QMetaObject::invokeMethod(Application::Get(), [received = std::move(received)] {
      if (auto* app = Application::Get()) app->HandleHandOff(received);
    });
  });
  main_->BringToFront();
  if (splash_) {
    // The splash stays until the main window has been painted once.
    QTimer::singleShot(0, this, [this] { splash_.reset(); });
  }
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
