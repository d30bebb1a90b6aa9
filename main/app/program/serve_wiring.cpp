#include "main/app/program/serve_wiring.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThreadPool>
#include <memory>
#include <mutex>

#include <QVBoxLayout>
#include <map>

#include <future>
#include <thread>

#include "main/app/program/desk_views.h"

#include "main/app/program/link_services.h"
#include "main/app/program/macro_wiring.h"
#include "main/app/program/phone_wiring.h"
#include "main/usb/usb_ip_host.h"
#include "main/serve/desk/device_desk.h"
#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/displays/extended_monitor.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/input/link_pads.h"
#include "main/serve/input/local_input.h"
#include "main/serve/input/pen_input.h"
#include "main/serve/input/virtual_pads.h"
#include "main/serve/stream/capture/stream_capture.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/windows/program_list.h"
#include "main/serve/windows/session_windows.h"
#include "main/serve/listener/host_neighbours.h"
#include "main/app/program/play_run_wiring.h"
#include "main/serve/listener/host_crypto.h"
#include "main/serve/watch/link_watch.h"
#include "main/serve/watch/screen_stream_server.h"
#include "main/webremote/edges/window_edge.h"
#include "main/service_link/secure_service.h"
#include "main/serve/listener/device_session.h"
#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_host_pc.h"
#include "main/serve/game_features/game_pause.h"
#include "main/serve/game_features/tool_limiter.h"
#include "main/serve/game_features/side_tasks.h"
#include "main/serve/game_features/uia_host.h"
#include "main/serve/games/game_library.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/panels/pc_power.h"
#include "main/serve/panels/pc_manage_rules.h"
#include "main/serve/panels/obs_client.h"
#include "main/serve/panels/pc_apps.h"
#include "main/serve/panels/pc_host.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_monitors.h"
#include "main/serve/panels/pc_neighbours.h"
#include "main/network/this_pc.h"
#include "main/link/request_table.h"
#include "main/link/rtc_services.h"
#include "main/link/messages.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/cloud/approval/link_secrets.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/ui/devices/devices_bar.h"
#include "platform/wayland/data_control.h"
#include "platform/wayland/mutter.h"
#include "platform/wayland/mutter_clipboard.h"
#include "platform/wayland/portal.h"
#include "platform/gpu/nvidia_gpu.h"
#include "platform/x11clipboard/x11_clipboard.h"

namespace Pylonar {

using Companion::CompanionHost;

std::function<void()> ShowPairingPrompt(QWidget* owner, const std::string& title, const std::string& subtitle,
                                        const std::string& code, const std::string& button,
                                        std::function<void()> refuse) {
  auto* modal = new UI::Modal(owner, QString::fromStdString(title), QString::fromStdString(subtitle), UI::Ui::DesktopGlyph);
  modal->setAttribute(Qt::WA_DeleteOnClose);
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 12, 0, 12);
  auto* digits = UI::Ui::Text(QString::fromStdString(code), 34, std::nullopt, 700);
  digits->setAlignment(Qt::AlignHCenter);
  digits->setObjectName("pairing-code");
  v->addWidget(digits);
  modal->SetContent(box);
  modal->AddButton(QString::fromStdString(button), false, std::move(refuse), UI::Ui::DangerTone);
  modal->show();
  QPointer<UI::Modal> weak(modal);
  return [weak] {
    if (weak) weak->Close(std::nullopt);
  };
}

namespace {

// This PC's clipboard for one stream session: the seat's where a wlroots compositor offers its
// data control; in GNOME's Wayland session, where the person let its compositor's services
// serve without asking, the compositor's own through a session of its remote desktop that the
// stream holds; else the X display's. A compositor that the environment names counts whatever
// the session's type says (sway started from a console login keeps the console's): what is put
// on XWayland's clipboard by a program without a focused X window never reaches its Wayland
// programs.
Companion::ClipboardAccess SessionClipboardAccess() {
  namespace W = Platform::Wayland;
  const char* display = getenv("WAYLAND_DISPLAY");
  const bool wayland = W::IsWaylandSession() || (display && *display);
  if (wayland && W::DataControlClipboard::Offered())
    return {[] { return W::DataControlClipboard::ReadText(); },
            [](const std::string& text) { return W::DataControlClipboard::WriteText(text); }};
  if (wayland && W::UnattendedAccess() && W::QueryMutterOffer().remoteDesktop) {
    std::string error;
    const std::shared_ptr<W::MutterClipboard> clip = W::MutterClipboard::Open(error);
    if (clip)
      return {[clip] { return clip->ReadText(); }, [clip](const std::string& text) { return clip->WriteText(text); }};
    Base::App::Log("Link stream: GNOME's clipboard cannot be shared: " + error);
  }
  return {[] { return Sys::X11Clipboard::ReadText(); },
          [](const std::string& text) { return Sys::X11Clipboard::WriteText(text); }};
}

// The one program a viewer asked to see, as the session's windows follow it: a pinned app is
// started when it does not run (the PC panels' launch permission holds for it) and followed by
// its process, a running program by the process the viewer named.
nlohmann::json WithStreamedApp(Companion::PcNeighbours& pc, const nlohmann::json& request) {
  namespace P = Companion::StreamProtocol;
  using Companion::StreamSessionWindows;
  nlohmann::json r = request;
  const auto text = [&](const char* key) {
    const auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  namespace Rules = Companion::PcManageRules;
  const auto mayLaunch = [](const std::string& what) {
    const auto refusal = Rules::Check(Rules::OpLaunch, Base::Prefs::GetBool(Companion::PcManage::ManagementKey, true),
                                      Base::Prefs::GetBool(Companion::PcManage::ExtraKey, false),
                                      Companion::PcPower::SessionLocked());
    if (refusal) Base::App::Log("Link stream: " + what + " is not started: " + *refusal);
    return !refusal;
  };
  if (const std::string game = text(P::LaunchGame); !game.empty()) {
    const auto found = Games::GameLibrary::Find(game);
    if (!found || !mayLaunch("the game " + game)) return r;
    if (!Games::GameLibrary::IsRunning(found->Folder) && !found->Start())
      Base::App::Log("Link stream: the game " + found->Name + " did not start");
    if (found->Folder.size() > 3) r[StreamSessionWindows::ProgramFolderKey] = found->Folder;
    r[StreamSessionWindows::ProgramNameKey] = found->Name;
  } else if (const std::string id = text(P::App); !id.empty()) {
    if (!mayLaunch("the app " + id)) return r;
    const auto [found, process, name] = Companion::PcApps::LaunchForStream(pc, id);
    if (found) {
      r[StreamSessionWindows::ProgramProcessKey] = process;
      r[StreamSessionWindows::ProgramNameKey] = name;
    }
  } else if (const std::string process = text(P::AppProcess); !process.empty()) {
    r[StreamSessionWindows::ProgramProcessKey] = process;
    r[StreamSessionWindows::ProgramNameKey] = Companion::PcManageRules::TrimExe(process);
  }
  return r;
}

// This PC's input for viewers and devices: keyboard and mouse through the session's sink,
// touch, pen and gamepads as uinput devices, the service's helper while the desktop is locked;
// a streamed app is started through the PC panels' neighbours `pc`; the video path lends the link
// port to `tunnel`, and the devices a viewer shared through `usb` go when its stream ends; game
// mode caps the frame rate through `cap` and freezes the game through `pause`, and the virtual
// displays come from `displays`; a session moved to the console runs `guard` and each session
// holds this PC awake through `awake`; the device desks `desks` get the input and the pen; the
// sessions and their watchers take the viewers' data channels through the table `channels`.
void WireLocalInput(const std::shared_ptr<ProgramPlay>& play, Companion::DeviceDesk::Neighbours& desks, std::shared_ptr<Companion::PcNeighbours> pc,
                    std::shared_ptr<Companion::FpsCap> cap, std::shared_ptr<Companion::GamePause> pause,
                    std::shared_ptr<Companion::Displays::PcDisplays> displays,
                    const std::shared_ptr<Link::TunnelRawUdp>& tunnel,
                    const std::shared_ptr<Usb::UsbIpHost>& usb, std::shared_ptr<ServiceLink::ConsoleGuard> guard,
                    std::shared_ptr<ServiceLink::PowerRequest> awake,
                    Link::PylonarLink::RequestTable& requests,
                    const std::shared_ptr<Link::PylonarLink::NamedChannels>& channels,
                    const std::shared_ptr<ProgramLocalInput>& localInput) {
  using namespace Companion;
  // Input that linked devices send to this PC counts as the person's presence for the play time
  // of `play`.
  auto input = XLocalInput::ForSession([play] {
    if (play) play->Time().use.MarkLinkInput();
  });
  auto sink = MakeSessionSink();
  auto devices = MakeUinputBackEnd([sink] {
    const VirtualScreen s = sink->Screen();
    return std::make_pair(std::max(s.width, 1), std::max(s.height, 1));
  });
  auto pen = std::make_shared<SyntheticPen>(devices);
  auto bus = std::make_shared<UinputPadBus>(
      [devices] { return devices->PadProblem(); },
      (Pylonar::ServiceLink::SecureService::BesidePath()).string(), Pylonar::ServiceLink::SecureService::ExpectedDigest());
  auto makePads = [devices](std::function<void(const nlohmann::json&)> send) -> std::shared_ptr<PadSink> {
    return ViewerPads::Create(devices, std::move(send));
  };
  desks.input = input;
  desks.pen = pen;
  StreamNeighbours stream;
  stream.input = input;
  stream.pen = pen;
  // A session moved to the console runs the program's console guard.
  stream.guard = std::move(guard);
  // Each session keeps this PC awake while it streams.
  stream.keepAwake = std::move(awake);
  stream.touch = std::make_shared<TouchInput>(WithSinkTouch(sink, devices));
  stream.serviceUsable = [] { return Pylonar::ServiceLink::SecureService::IsUsable(); };
  stream.openRoute = [] { return MakeServiceRoute([] { return true; }); };
  stream.screen = [sink] {
    const VirtualScreen s = sink->Screen();
    return ViewRect{s.left, s.top, s.width, s.height};
  };
  stream.padsAllowed = [bus] { return !bus->ProblemText(false); };
  stream.makePads = makePads;
  stream.windows = [pc](const nlohmann::json& request, SessionWindowsAccess access) {
    return StreamSessionWindows::Make(WithStreamedApp(*pc, request), std::move(access));
  };
  // The session's side tasks, and the sleep after a goodbye, held to the PC panels' power
  // permission.
  stream.sideTasks = [input](const nlohmann::json& request, std::function<void(const nlohmann::json&)> send,
                             std::function<bool()> ended) {
    return StartSideTasks(request, [input] { return input->ForegroundName(); }, std::move(send), std::move(ended));
  };
  stream.sleepAfterGoodbye = [] { std::thread([] { SleepAfterSession(); }).detach(); };
  // A viewer's probe for a text field under a point, read through the accessibility tree; one
  // at a time per session, each on a thread that keeps the probe while it runs.
  stream.textProbe = [](std::function<void(const nlohmann::json&)> send) -> StreamNeighbours::TextProbeFn {
    auto self = std::make_shared<std::weak_ptr<TextProbe>>();
    auto probe = std::make_shared<TextProbe>(&UiaHost::TextAt, std::move(send), [self](std::function<void()> run) {
      std::thread([keep = self->lock(), run = std::move(run)] { run(); }).detach();
    });
    *self = probe;
    return [probe](int32_t x, int32_t y, const nlohmann::json& id, int32_t originY, int32_t height) {
      probe->Request(x, y, id, originY, height);
    };
  };
  // Game mode: the games' frame-rate cap, the pause while the player is away, the GPU hold.
  stream.game = GameHostHooks(std::move(cap), std::move(pause));
  // The clipboard goes to viewers that ask for it, chosen for each session.
  stream.clipboard.open = &SessionClipboardAccess;
  // Beyond the physical screen: the secure desktop's pictures and virtual displays.
  stream.virtualDisplayWanted = [displays] { return displays->IsWanted(); };
  stream.capture = StreamCapture::With(StreamDisplays::System(std::move(displays)));
  // The UDP video path lends the link port to the raw UDP tunnel while it holds it.
  stream.udp.Tunnel = tunnel;
  stream.channels = channels;
  // Only the device streaming now may use the USB devices it shares with this PC.
  if (usb) stream.viewerGone = [usb](const std::string& deviceId) { usb->DropSender(deviceId); };
  // A second device may watch each session; the notice to the person here is shown on the UI
  // thread.
  WatchNeighbours watch;
  watch.post = [](std::function<void()> fn) { UI::UiTimer::Post(std::move(fn)); };
  watch.udp.Tunnel = tunnel;
  watch.channels = channels;
  stream.openTap = [watch](const StreamTapInfo& info) { return LinkWatch::OpenTap(watch, info); };
  stream.closeTap = [](const std::shared_ptr<StreamTap>& tap) { LinkWatch::CloseTap(tap); };
  // A device's cursor query lands on the resize border of a window it came near.
  auto edges = std::make_shared<Web::WindowEdge>(Web::XWindowDesk());
  localInput->Use({.stream = std::move(stream),
                   .pads = {.input = input,
                            .padProblem = [bus] { return bus->ProblemText(false); },
                            .makePads = makePads,
                            .snap = [edges](int x, int y) { return edges->FindEdge(x, y); }}});
  requests.SetIfNone(Link::Msg::Stream, [localInput](const auto& ch, const auto& r) { return localInput->ServeStream(ch, r); });
  requests.SetIfNone(Link::Msg::Gamepad, [localInput](const auto& ch, const auto& r) { return localInput->ServePads(ch, r); });
}

// A device's screen stream of one monitor on a TLS port of its own, with the companion host's
// certificate. The monitor is found by its rectangle among the capture's monitors.
std::shared_ptr<Companion::ScreenStream> StartScreenStream(const Companion::MonitorRect& target, int width, int height,
                                                           int fps, int kbps, std::function<void()> ended,
                                                           std::string& error) {
  using Companion::ScreenStreamNative;
  try {
    int32_t index = -1;
    for (int32_t i = 0; i < 16 && index < 0; ++i) {
      ScreenStreamNative::Rect r;
      if (!ScreenStreamNative::qvs_monitor_rect(i, &r)) break;
      if (r.x == target.x && r.y == target.y && r.width == target.width && r.height == target.height) index = i;
    }
    if (index < 0) {
      error = "the monitor is not there";
      return nullptr;
    }
    auto stream = Companion::ScreenStreamServer::Open(Companion::HostCrypto::LoadCertificate(), index, width, height,
                                                      fps, kbps, error);
    if (stream && ended) stream->Closed.connect([ended] { ended(); });
    return stream;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

// An extra display of the virtual display driver for a device, placed and scaled as that device
// had it last; the stream captures its rectangle.
std::shared_ptr<Companion::ExtendedScreen> OpenExtendedScreen(const std::shared_ptr<Companion::Displays::PcDisplays>& displays,
                                                             int width, int height, int scale, const std::string& owner,
                                                             std::string& error) {
  auto monitor = Companion::Displays::ExtendedMonitor::Open(displays, width, height, scale, owner, error);
  if (!monitor) return nullptr;
  auto screen = std::make_shared<Companion::ExtendedScreen>();
  screen->width = monitor->Width;
  screen->height = monitor->Height;
  screen->target = {monitor->X, monitor->Y, monitor->ActualWidth, monitor->ActualHeight};
  screen->dispose = [monitor] { monitor->Dispose(); };
  return screen;
}

// A black window over one monitor of `monitors`; any click or key takes it away.
class CoverWindow final : public QWidget {
 public:
  CoverWindow(std::string id, std::shared_ptr<Companion::PcMonitors> monitors)
      : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
        id_(std::move(id)),
        monitors_(std::move(monitors)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Pylonar cover"));
    setStyleSheet(QStringLiteral("background: #000000;"));
    setCursor(Qt::BlankCursor);
  }
  ~CoverWindow() override {
    if (monitors_) monitors_->CoverClosed(id_);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { close(); }
  void keyPressEvent(QKeyEvent*) override { close(); }

 private:
  std::string id_;
  std::shared_ptr<Companion::PcMonitors> monitors_;
};

// The PC panels' neighbours in the main window and on the desktop, over the displays of
// `displays` (which hold these neighbours for their monitors' restore: kept weakly here).
class ProgramPcNeighbours final : public Companion::PcNeighbours {
 public:
  ProgramPcNeighbours(std::function<QWidget*()> owner, const std::shared_ptr<Companion::Displays::PcDisplays>& displays)
      : owner_(std::move(owner)), displays_(displays) {}
  std::string DeviceName() override { return Network::ThisPc::ComputerName(); }
  // The GPU figures of the NVIDIA driver's library where it serves, else those the kernel
  // gives of the first adapter that reports its load.
  std::optional<double> GpuLoad() override {
    const auto g = gpu_.Read();
    return g && g->busyPercent ? std::optional<double>(*g->busyPercent) : std::nullopt;
  }
  std::optional<int> GpuTemperature() override {
    const auto g = gpu_.Read();
    return g ? g->temperatureC : std::nullopt;
  }
  std::optional<int64_t> GpuBytes() override {
    const auto g = gpu_.Read();
    return g ? g->memoryBytes : std::nullopt;
  }
  std::string GpuName() override {
    const auto g = gpu_.Read();
    return g ? g->name : std::string();
  }
  void Toast(const std::string& text) override {
    if (auto* main = dynamic_cast<UI::MainWindow*>(owner_ ? owner_() : nullptr))
      main->Notify(QString::fromStdString(text), UI::Ui::DesktopGlyph, std::nullopt,
                   Companion::PcManage::ToastMs);
  }
  void ShowCover(const std::string& id, const Companion::PcMonitorRect& r) override {
    auto& slot = covers_[id];
    if (slot) return;
    auto displays = displays_.lock();
    slot = new CoverWindow(id, displays ? displays->Monitors() : nullptr);
    slot->setGeometry(r.x, r.y, r.width, r.height);
    slot->show();
  }
  void HideCover(const std::string& id) override {
    auto it = covers_.find(id);
    if (it == covers_.end()) return;
    if (it->second) it->second->close();
    covers_.erase(it);
  }
  std::vector<Companion::PcProgram> Programs() override {
    std::vector<Companion::PcProgram> list;
    for (const auto& p : Companion::ProgramList::Programs(false)) list.push_back({p.name, p.shortcut, p.target});
    return list;
  }
  std::optional<std::string> FileIcon(const std::string& file, int size) override {
    const auto png = Companion::ProgramList::FileIcon(file, size);
    if (!png) return std::nullopt;
    return std::string(png->begin(), png->end());
  }
  // The display arrangement put right again: the busy reason while a virtual display is in
  // use.
  std::optional<std::string> RestoreDisplay(const std::string& reason) override {
    auto displays = displays_.lock();
    const std::string busy = displays ? displays->Layout().RestoreNow(reason) : std::string();
    if (busy.empty()) return std::nullopt;
    return busy;
  }
  // A pin's program (its application entry, or a program file) starts without a shell.
  void Launch(const std::string& target) override { Companion::ProgramList::Launch(target); }

 private:
  std::function<QWidget*()> owner_;
  std::weak_ptr<Companion::Displays::PcDisplays> displays_;
  Sys::GpuFigureSource gpu_;
  // The black windows shown over monitors, by the monitor's id.
  std::map<std::string, QPointer<CoverWindow>> covers_;
};

}  // namespace

namespace {

// The PC panels with the displays of `displays`: their monitors, the virtual display driver and
// the start-up repair of the display arrangement.
class HostPcWithDisplays final : public Companion::HostPc {
 public:
  // The element host asks `defaultDesktop` whether the input desktop is the default one.
  HostPcWithDisplays(std::shared_ptr<Companion::PcNeighbours> neighbours,
                     std::shared_ptr<Companion::Displays::PcDisplays> displays, std::shared_ptr<Link::MailboxTakers> mailbox,
                     std::shared_ptr<ProgramElementHost> elements, std::function<bool()> defaultDesktop)
      : pc_(std::move(neighbours), displays->Monitors()),
        displays_(std::move(displays)),
        mailbox_(std::move(mailbox)),
        elements_(std::move(elements)),
        defaultDesktop_(std::move(defaultDesktop)) {}
  bool PcManageRequest(const Companion::LinkChannel& link, const nlohmann::json& request) override {
    return pc_.PcManageRequest(link, request);
  }
  void StartSoundTimes() override { pc_.StartSoundTimes(); }
  void InitGamePause() override { pc_.InitGamePause(); }
  void StartGameFeatures() override { pc_.StartGameFeatures(); }
  void StartGamePause() override { pc_.StartGamePause(); }
  bool VirtualMonitorAvailable() override { return displays_->IsAvailable(); }
  void StartDisplayLayout(const std::string& reason) override { displays_->Layout().Start(reason); }
  void StartUiaHost() override {
    if (elements_) elements_->Start(mailbox_, defaultDesktop_);
  }
  void StartStatsHistory() override { pc_.StartStatsHistory(); }
  std::optional<std::string> ProgramIcon(const std::string& path) override { return pc_.ProgramIcon(path); }
  std::optional<std::string> Cover(const std::string& path, int w, int h, int maxBytes) override {
    return pc_.Cover(path, w, h, maxBytes);
  }

 private:
  Companion::PcHost pc_;
  const std::shared_ptr<Companion::Displays::PcDisplays> displays_;
  std::shared_ptr<Link::MailboxTakers> mailbox_;
  std::shared_ptr<ProgramElementHost> elements_;
  std::function<bool()> defaultDesktop_;
};

}  // namespace

// The companion host's neighbours in the program: the account of the running cloud (set
// each time the host is brought in line), the main window's UI thread and pairing prompt, the
// devices menu's watchers of the pairings and the device link that announces this PC to the
// account; the device desks work with `desks`.
class ProgramHostNeighbours final : public Companion::CompanionHostNeighbours {
 public:
  ProgramHostNeighbours(std::shared_ptr<Companion::DeviceDesk::Neighbours> desks, std::shared_ptr<ProgramPlay> play,
                        ProgramHost::Responders responders)
      : desks_(std::move(desks)), play_(std::move(play)), responders_(std::move(responders)) {}
  void SetOwner(std::function<QWidget*()> owner) {
    std::lock_guard lock(m_);
    owner_ = std::move(owner);
  }
  void SetCloud(Cloud::CloudSync* cloud) {
    std::lock_guard lock(m_);
    cloud_ = cloud;
    link_ = dynamic_cast<Cloud::CloudLink*>(cloud);
  }
  void Watch(std::function<void()> changed) {
    std::lock_guard lock(m_);
    watchers_.push_back(std::move(changed));
  }
  void AnnounceThrough(std::weak_ptr<const ProgramPhone> phone) {
    std::lock_guard lock(m_);
    phone_ = std::move(phone);
  }

  // The host started or stopped: the device link tells the account this PC's end point again
  // at once (only while it runs; its own announcements go on besides).
  void AnnounceLink(const std::string& reason) override {
    (void)reason;
    std::shared_ptr<const ProgramPhone> phone;
    {
      std::lock_guard lock(m_);
      phone = phone_.lock();
    }
    if (phone) phone->AnnounceAgain();
  }

  bool IsSignedIn() override {
    auto* cloud = CurrentCloud();
    return cloud && cloud->IsSignedIn();
  }
  std::optional<std::string> LinkSecret() override {
    auto* link = CurrentLink();
    return link ? link->Secrets().LinkSecret() : std::nullopt;
  }
  std::optional<std::string> ReloadLinkSecret() override {
    auto* link = CurrentLink();
    return link ? link->Secrets().ReloadLinkSecret() : std::nullopt;
  }
  void SubscribeLinkSecretChanged(std::function<void()> changed) override {
    if (auto* link = CurrentLink()) link->Secrets().LinkSecretChanged.connect(std::move(changed));
  }
  std::string AccountId() override {
    auto* link = CurrentLink();
    return link ? link->AccountId() : std::string();
  }
  void Post(std::function<void()> work) override { UI::UiTimer::Post(std::move(work)); }
  void PlayFeedPush(const Json& event) override {
    if (play_) play_->Time().feed.Push(event);
  }
  std::function<void()> ShowPairingPrompt(const std::string& title, const std::string& subtitle,
                                          const std::string& code, const std::string& button,
                                          std::function<void()> refuse) override {
    std::function<QWidget*()> owner;
    {
      std::lock_guard lock(m_);
      owner = owner_;
    }
    return Pylonar::ShowPairingPrompt(owner ? owner() : nullptr, title, subtitle, code, button, std::move(refuse));
  }
  void Changed() override {
    std::vector<std::function<void()>> watchers;
    {
      std::lock_guard lock(m_);
      watchers = watchers_;
    }
    for (auto& changed : watchers) changed();
  }
  // A device's requests on the desktop: the monitors and their mirror of this display.
  bool DeviceRequest(const CompanionHost::LinkPtr& session, const Json& message) override {
    return desks_.Handle(session, message);
  }
  void DeviceSessionEnded(const CompanionHost::Link* session) override { desks_.Ended(session); }
  // This PC's desktop and the main window's sessions, for the paired devices.
  Json SessionList() override { return desks_.SessionList(); }
  std::unique_ptr<CompanionHost::Announcement> NewResponder() override {
    return responders_ ? responders_() : CompanionHost::SystemResponder();
  }

 private:
  Cloud::CloudSync* CurrentCloud() {
    std::lock_guard lock(m_);
    return cloud_;
  }
  Cloud::CloudLink* CurrentLink() {
    std::lock_guard lock(m_);
    return link_;
  }

  std::mutex m_;
  std::function<QWidget*()> owner_;
  Cloud::CloudSync* cloud_ = nullptr;
  Cloud::CloudLink* link_ = nullptr;
  std::vector<std::function<void()>> watchers_;
  std::weak_ptr<const ProgramPhone> phone_;
  Companion::DeviceDesks desks_;
  std::shared_ptr<ProgramPlay> play_;
  const ProgramHost::Responders responders_;
};

ProgramHost::ProgramHost(std::shared_ptr<ProgramPlay> play, Responders responders)
    : play_(std::move(play)),
      desks_(std::make_shared<Companion::DeviceDesk::Neighbours>()),
      neighbours_(std::make_shared<ProgramHostNeighbours>(desks_, play_, std::move(responders))),
      host_(std::make_shared<CompanionHost>(neighbours_)) {}

ProgramHost::~ProgramHost() = default;

void ProgramHost::SetOwner(std::function<QWidget*()> owner) { neighbours_->SetOwner(std::move(owner)); }

void ProgramHost::SetCloud(Cloud::CloudSync* cloud) { neighbours_->SetCloud(cloud); }

void ProgramHost::AnnounceThrough(const std::shared_ptr<const ProgramPhone>& phone) { neighbours_->AnnounceThrough(phone); }

void ProgramHost::WireOnce(const std::function<void()>& wire) { std::call_once(wired_, wire); }

std::function<std::string()> ProgramHost::OwnId() const {
  return [host = host_] { return host->Identity().first; };
}

void ProgramHost::KeepPlayEvents(boost::signals2::connection events) { playEvents_ = events; }

PairedDevicesNeighbours ProgramHost::PairedDevices() const {
  PairedDevicesNeighbours h;
  h.list = [host = host_] {
    std::vector<UI::PairedDevice> out;
    for (const auto& d : host->PairedDevices()) out.push_back({d.id, d.name, host->IsOnline(d.id)});
    return out;
  };
  h.forget = [host = host_](const std::string& id) { host->Forget(id); };
  h.watch = [neighbours = neighbours_](std::function<void()> changed) { neighbours->Watch(std::move(changed)); };
  return h;
}

void AddCompanionHost(Neighbours& n, std::shared_ptr<ProgramHost> host, std::function<QWidget*()> owner,
                      std::shared_ptr<Link::MailboxTakers> mailbox, std::shared_ptr<ProgramElementHost> elements,
                      std::shared_ptr<ProgramLocalInput> localInput, std::shared_ptr<Link::TunnelRawUdp> tunnel) {
  // The PC panels, with the displays' answers and the game host's pause, cap and lid around them.
  if (!n.displays) n.displays = Companion::Displays::PcDisplays::Make();
  auto displays = n.displays;
  auto pc = MakeProgramPcNeighbours(owner, displays);
  // No graphics driver limiter on this system yet: the frame-rate tool's profile serves.
  auto cap = std::make_shared<Companion::FpsCap>(nullptr, std::make_shared<Companion::ToolLimiter>());
  auto pause = Companion::SessionGamePause();
  // The element host opens the input desktop only while it is the default one (the local input
  // knows it once wired; before, it is taken to be).
  auto defaultDesktop = [desks = host->Desks()] {
    auto input = desks->input;
    return !input || input->CanOpenInputDesktop();
  };
  n.hostPc = std::make_shared<Companion::GameHostPc>(
      std::make_shared<HostPcWithDisplays>(pc, displays, std::move(mailbox), std::move(elements), std::move(defaultDesktop)),
      cap, pause);
  // The account, the main window and the devices menu, for the host before it starts.
  host->SetOwner(owner);
  // The games' events reach the paired devices (and the play feed) through the host.
  if (const auto& play = host->RunPlay())
    host->KeepPlayEvents(play->Time().companions.connect(
        [weak = std::weak_ptr<CompanionHost>(host->Host())](const nlohmann::json& event) {
          if (auto h = weak.lock()) h->PlayEvent(event);
        }));
  // A default sound output left on a virtual device by an earlier run is put back.
  displays->Sound().CheckLater("start");
  if (!n.requests) n.requests = std::make_shared<Link::PylonarLink::RequestTable>();
  if (!n.channels) n.channels = std::make_shared<Link::PylonarLink::NamedChannels>();
  n.refreshHost = [host, pc, cap, pause, displays, tunnel, usb = n.usbReceiver, guard = n.consoleGuard, awake = n.keepAwake,
                   requests = n.requests, channels = n.channels,
                   localInput](Cloud::CloudSync* cloud) {
    host->WireOnce([&] {
      // The desks' monitors and their mirror of this display.
      auto& desks = *host->Desks();
      desks.screen = std::make_shared<Companion::DeskScreen>();
      desks.post = [](std::function<void()> fn) { UI::UiTimer::Post(std::move(fn)); };
      desks.startStream = StartScreenStream;
      desks.extendedAvailable = [displays] { return displays->IsAvailable(); };
      desks.openExtended = [displays](int width, int height, int scale, const std::string& device, std::string& error) {
        return OpenExtendedScreen(displays, width, height, scale, device, error);
      };
      desks.obs = std::make_shared<Companion::ObsDesk>();
      WireLocalInput(host->RunPlay(), desks, pc, cap, pause, displays, tunnel, usb, guard, awake, *requests, channels, localInput);
      desks.task = [](std::function<void()> fn) {
        QThreadPool::globalInstance()->start(std::move(fn));
      };
      // Device-link channels that greet the host; without the host running they are not taken.
      requests->SetIfNone(Link::Msg::Companion, [companion = host->Host()](const auto& channel, const auto& hello) {
        return companion->OnChannel(channel, hello);
      });
    });
    // The host runs only for a signed-in account; devices prove the account's device-link
    // secret and pairings are bound to the account's id.
    host->SetCloud(cloud);
    host->Host()->Refresh();
  };
  n.disconnectDevices = [companion = host->Host()] { companion->SendAll(CompanionHost::Link::Reason::Stopped); };
}

std::shared_ptr<Companion::PcNeighbours> MakeProgramPcNeighbours(
    std::function<QWidget*()> owner, const std::shared_ptr<Companion::Displays::PcDisplays>& displays) {
  return std::make_shared<ProgramPcNeighbours>(std::move(owner), displays);
}

void AddDeskWindow(ProgramHost& host, UI::MainWindow* window, UI::WindowStart* start, Hosts::Vault* vault) {
  // Paired devices hear the sessions list again whenever the tabs change (the host holds the
  // desk window: it is held weakly here).
  auto desk = ProgramDeskWindow(window, start, vault, [weak = std::weak_ptr<CompanionHost>(host.Host())] {
    if (auto companion = weak.lock()) companion->SendSessions();
  });
  auto& desks = *host.Desks();
  desks.window = desk;
  // Asked on a session's thread: the views are looked up on the UI thread.
  desks.findView = [desk](const std::string& id) -> std::shared_ptr<Companion::DeskView> {
    auto found = std::make_shared<std::promise<std::shared_ptr<Companion::DeskView>>>();
    auto result = found->get_future();
    UI::UiTimer::Post([desk, id, found] {
      std::shared_ptr<Companion::DeskView> view;
      for (auto& [tabId, v] : desk->SessionViews())
        if (tabId == id) view = v;
      found->set_value(view);
    });
    // A UI thread that does not answer (the program is ending) finds nothing.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return nullptr;
    return result.get();
  };
}

void AddLinkServices(Neighbours& n, std::shared_ptr<const ProgramHost> host, std::function<Cloud::CloudSync*()> cloud,
                     std::shared_ptr<const ProgramPhone> phone, std::shared_ptr<ProgramLocalInput> localInput,
                     std::function<bool(const Companion::LinkChannel&, const nlohmann::json&)> stream) {
  ProgramLinkServices::HostNeighbours h{n.refreshHost, n.disconnectDevices, std::move(cloud), std::move(stream),
                                        std::move(phone)};
  if (host)
    h.channel = [companion = host->Host()](const Companion::LinkChannel& link, const nlohmann::json& hello) {
      return companion->OnChannel(link, hello);
    };
  h.input = std::move(localInput);
  n.link = std::make_shared<ProgramLinkServices>(std::move(h));
}

}  // namespace Pylonar
