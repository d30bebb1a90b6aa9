#include "main/app/program/process_wiring.h"

#include <cstdio>
#include <optional>
#include <vector>

#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QMetaObject>

#include "main/app/program/application.h"
#include "main/app/program/boot.h"
#include "main/app/program/cloud_wiring.h"
#include "main/app/program/phone_wiring.h"
#include "main/app/program/splash_wiring.h"
#include "main/base/platform_hooks.h"
#include "main/instance/crash_guard.h"
#include "main/instance/idle.h"
#include "main/instance/instance.h"
#include "main/kit/ui_timer.h"
#include "main/phone/link/phone_reach.h"
#include "main/network/vpn_keep.h"
#include "main/releases/first_run.h"
#include "main/releases/release_check.h"
#include "main/releases/remote_flags.h"
#include "platform/x11clipboard/x11_clipboard.h"

namespace Pylonar {

namespace {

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

void RunUiWorkOnUiThread() {
  Base::Platform::SetRunOnUi([](std::function<void()> action) { UI::UiTimer::Post([a = std::move(action)] { CrashGuard::Run(a); }); });
}

void EndProcess() {
  Instance::StopListening();
  EndSplashes();
  std::fflush(nullptr);
  _exit(0);
}

Network::Reachability::Neighbours ReachThrough(std::shared_ptr<ProgramPhone> phone) {
  return {std::make_shared<Link::PhoneReach>([phone] { return phone->Current(); }), {}};
}

void AddProcessHooks(Neighbours& n, std::shared_ptr<ProgramPhone> phone) {
  n.setProcessNeighbours = [] {
    RunUiWorkOnUiThread();
    Base::Platform::SetReadClipboardText([] { return Sys::X11Clipboard::ReadText(); });
    Base::Platform::SetReadClipboardImage([] { return Sys::X11Clipboard::ReadImagePng(); });
    Base::Platform::SetWriteClipboardImage([](const std::vector<uint8_t>& bytes) {
      if (auto png = ToPng(bytes)) Sys::X11Clipboard::WriteImagePng(*png);
    });
  };
  n.listen = [] {
    // Taken on the UI thread, unless the program has begun quitting: the start handed over
    // then hears so and starts by itself once this process has ended.
    Instance::Listen([](ReceivedHandOff received) {
      QMetaObject::invokeMethod(Application::Get(), [received = std::move(received)] {
        auto* app = Application::Get();
        if (!app || Application::Quitting() || !received.Take()) return;
        app->HandleHandOff(received.args);
      });
    });
  };
  n.stopHandOffs = [] { Instance::BeginQuitting(); };
  n.endLifetime = [] { EndProcess(); };
  n.idleMs = [] { return Idle::Milliseconds(); };
  n.startReleaseCheck = [] { Releases::Updater::Program().Start(); };
  n.startFirstRun = [] { Releases::FirstRun({}).Run(); };
  n.startRemoteFlags = [] { Releases::RemoteFlags::Start(RemoteFlagsSource()); };
  n.startReachability = [phone = std::move(phone)](std::function<bool()> keepGoing) {
    Network::Reachability::Start(std::move(keepGoing), ReachThrough(phone));
  };
  n.refreshRoutes = [] { Network::VpnKeep::Refresh(); };
}

}  // namespace Pylonar
