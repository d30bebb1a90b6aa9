/*
 * Lets the live wallpaper take the place of the X11 desktop and tells when it may not run or
 * should rest. BlockReason and PauseReason both answer with a translated reason, or with nothing
 * when the wallpaper may go on; the tests in DeskBlocks are asked anew on each BlockReason call.
 * Attach and IsAttached work on the window's native id.
 */
#include "main/ui/play/aquarium_desk.h"

#include <cstdlib>
#include <string>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "platform/wallpaper/desk_window.h"

namespace Pylonar::UI {

namespace {

using Base::Lang;
namespace Desk = Sys::DeskWindow;

// An X display reached over the network (a forwarded or remote session) has a host before its
// colon.
bool RemoteDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return false;
  const std::string d = display;
  const auto colon = d.find(':');
  // "host:10.0" has its colon at 4 and counts as remote; ":0" has it at 0 and "unix:0" names the
  // local socket, so both are local.
  return colon != std::string::npos && colon > 0 && d.substr(0, colon) != "unix";
}

class X11Desk final : public DeskWallpaper::Native {
 public:
  explicit X11Desk(DeskBlocks blocks) : blocks_(std::move(blocks)) {}

  // The first reason that holds wins, so the order decides which text is given when several apply.
  // An unset test in blocks_ is skipped, as calling an empty std::function throws.
  std::optional<std::string> BlockReason() override {
    if (RemoteDisplay()) return Lang::Tr("원격 세션");
    if ((blocks_.streaming && blocks_.streaming())) return Lang::Tr("이 PC의 화면을 보여 주는 중");
    if (blocks_.rdpHost && blocks_.rdpHost()) return Lang::Tr("RDP 연결 중");
    if (Base::App::SupportMode()) return Lang::Tr("원격 지원 모드");
    return std::nullopt;
  }

  std::optional<std::string> PauseReason(QWidget* window) override {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !window) return std::nullopt;
    const QRect g = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    // Qt gives the geometry in logical pixels, while X11 windows are measured in physical ones:
    // 1280 x 720 at ratio 1.5 becomes 1920 x 1080.
    const Desk::Rect monitor{int(g.x() * ratio), int(g.y() * ratio), int(g.width() * ratio), int(g.height() * ratio)};
    switch (Desk::CoveringWindow(monitor, window->winId())) {
      case Desk::Cover::Maximized: return Lang::Tr("최대화된 창");
      case Desk::Cover::FullScreen: return Lang::Tr("전체 화면 창");
      case Desk::Cover::Uncovered: break;
    }
    return std::nullopt;
  }

  QRect PrimaryMonitor() override {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1280, 720);
  }

  bool Attach(QWidget* window) override {
    // Under another platform plugin winId is no X11 window id, so it must not reach MakeDesktop.
    if (QGuiApplication::platformName() != "xcb") return false;
    return Desk::MakeDesktop(window->winId());
  }

  bool IsAttached(QWidget* window) override { return window && Desk::IsDesktop(window->winId()); }

 private:
  DeskBlocks blocks_;
};

}  // namespace

std::shared_ptr<DeskWallpaper::Native> X11DeskWallpaper(DeskBlocks blocks) { return std::make_shared<X11Desk>(std::move(blocks)); }

}  // namespace Pylonar::UI
