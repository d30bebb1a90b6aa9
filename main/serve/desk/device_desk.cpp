#include "main/serve/desk/device_desk.h"

#include "platform/json_fields.h"
#include "main/serve/desk/desk_handlers.h"
#include "main/serve/desk/desk_protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/serve/listener/device_session.h"
#include "platform/text.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;
namespace P = DeskProtocol;

namespace {

std::string Str(const Json& m, const char* key) { return Base::JsonFields::Text(m, key); }
bool Bool(const Json& m, const char* key) { return Base::JsonFields::Flag(m, key); }
constexpr auto Int = &Base::JsonFields::Int<Json>;
double Num(const Json& m, const char* key, double def) { return Base::JsonFields::Number(m, key).value_or(def); }

constexpr uint32_t FlagMove = 0x0800, FlagDown = 0x8000, WheelUp = 0x0278, WheelDown = 0x0388;
constexpr const char* ViewKindDesktop = "desktop";
constexpr const char* ViewKindRdp = "rdp";
constexpr const char* ViewKindOther = "session";
constexpr const char* ViewFixedText = "pylonar";
constexpr const char* DesktopTitle = "Desktop";

}  // namespace

DeviceDesk::DeviceDesk(NeighboursPtr neighbours, SendFn send, std::function<Budget()> budget, std::string deviceName,
                       std::string deviceId)
    : n_(neighbours ? std::move(neighbours) : std::make_shared<const Neighbours>()),
      send_(std::move(send)),
      deviceName_(deviceName),
      mirror_(std::make_shared<DeskMirror>(n_, send_, budget, deviceName)),
      stream_(std::make_shared<DeskStream>(n_, send_, deviceName, deviceId)),
      frames_(std::make_shared<DeskFrames>(n_, send_, budget, deviceName, deviceId)),
      thumbs_(std::make_shared<DeskThumbs>(n_, send_)),
      control_(std::make_unique<DeskControl>(n_, send_, deviceName)) {}

DeviceDesk::~DeviceDesk() { Close(); }

std::string DeviceDesk::MachineName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

std::string DeviceDesk::ButtonName(const Json& m) {
  const std::string b = Str(m, "button");
  return b == Right || b == Middle ? b : Left;
}

uint32_t DeviceDesk::RdpButtonFlag(const std::string& button) {
  if (button == Right) return 0x2000;
  if (button == Middle) return 0x4000;
  return 0x1000;
}

std::optional<std::string> DeviceDesk::TerminalKey(int vk, bool ctrl, bool alt, bool shift) {
  std::optional<std::string> r;
  static const std::map<int, std::string> fixed{{33, "\x1b[5~"}, {34, "\x1b[6~"}, {35, "\x1b[F"},  {36, "\x1b[H"},
                                                {37, "\x1b[D"},  {38, "\x1b[A"},  {39, "\x1b[C"},  {40, "\x1b[B"},
                                                {45, "\x1b[2~"}, {46, "\x1b[3~"}, {112, "\x1bOP"}, {113, "\x1bOQ"},
                                                {114, "\x1bOR"}, {115, "\x1bOS"}};
  static const char* const fNumbers[] = {"15", "17", "18", "19", "20", "21", "23", "24"};
  if (vk == 8) r = "\x7f";
  else if (vk == 9) r = shift ? "\x1b[Z" : "\t";
  else if (vk == 13) r = "\r";
  else if (vk == 27) r = "\x1b";
  else if (vk == 32) r = ctrl ? std::string(1, '\0') : " ";
  else if (auto it = fixed.find(vk); it != fixed.end()) r = it->second;
  else if (vk >= 48 && vk <= 57) r = std::string(1, static_cast<char>(vk));
  else if (vk >= 65 && vk <= 90) r = std::string(1, static_cast<char>(ctrl ? vk - 64 : shift ? vk : vk + 32));
  else if (vk >= 116 && vk <= 123) r = std::string("\x1b[") + fNumbers[vk - 116] + "~";
  if (r && alt) r = "\x1b" + *r;
  return r;
}

using H = DeviceDesk::Handlers;

namespace {
// The device's pointer on the frames view, at the request's point.
void RdpPointer(DeviceDesk& d, uint32_t flags, const Json& m) { d.Frames().Pointer(flags, Int(m, "x", 0), Int(m, "y", 0)); }
}  // namespace

const std::unordered_map<std::string_view, H::Fn>& H::Table() {
  static const std::unordered_map<std::string_view, Fn> table = {
      {P::Key, &Keys},
      {P::KeyCombo, &Keys},
      {P::Text, &Keys},
      {P::TypeText, &Keys},
      {P::TextLine, &Keys},
      {P::Run, &Keys},
      {P::Action, &Action},
      {P::SessionKey, &SessionKey},
      {P::ListHosts, &ListHosts},
      {P::ConnectHost, &ConnectHost},
      {P::ConnectHosts, &ConnectHosts},
      {P::CloseSession, &CloseSession},
      {P::FocusSession, &FocusSession},
      {P::ReconnectSession, &ReconnectSession},
      {P::SplitSessions, &SplitSessions},
      {P::ListMacros, &ListMacros},
      {P::Macro, &Macro},
      {P::Broadcast, &Broadcast},
      {P::ListPrograms, &ListPrograms},
      {P::ObsCommand, &ObsCommand},
      {P::ObsState, &ObsState},
      {P::PlaySound, &PlaySound},
      {P::HandoffRequest, &HandoffRequest},
      {P::HandoffResult, &HandoffResult},
      {P::Thumbs, &Thumbs},
      {P::FramesSetup, &FramesSetup},
      {P::RdpMove, &RdpMove},
      {P::RdpClick, &RdpClick},
      {P::RdpButton, &RdpButton},
      {P::RdpWheel, &RdpWheel},
      {P::StartStream, &StartStream},
      {P::StopStream, &StopStream},
      {P::StreamBitrate, &StreamBitrate},
      {P::KeyFrame, &KeyFrame},
      {P::StreamPointer, &StreamPointer},
      {P::OpenView, &OpenView},
      {P::CloseView, &CloseView},
      {P::DeskPointer, &DeskPointer},
      {P::DeskClick, &DeskClick},
      {P::DeskMove, &DeskMove},
      {P::DeskWheel, &DeskWheel},
      {P::DeskButton, &DeskButton},
      {P::SelectMonitor, &SelectMonitor},
      {P::Mirror, &Mirror},
      {P::ExtendedMonitor, &ExtendedMonitor},
      {P::ExtendedMonitorOff, &ExtendedMonitorOff},
  };
  return table;
}

bool DeviceDesk::Handle(const Json& m, const std::function<void()>& ack) {
  const auto& table = Handlers::Table();
  const auto it = table.find(Str(m, P::Type));
  if (it == table.end()) return false;
  it->second(*this, m, ack);
  return true;
}

void H::Keys(DeviceDesk& d, const Json& m, const Ack& ack) { d.OnKeys(Str(m, P::Type), m, ack); }

// The remote control of this program, the thumbnails and the frames view's set-up.
void H::SessionKey(DeviceDesk& d, const Json& m, const Ack&) { d.Control().SessionKey(m); }
void H::ListHosts(DeviceDesk& d, const Json&, const Ack&) { d.Control().ListHosts(); }
void H::ConnectHost(DeviceDesk& d, const Json& m, const Ack&) { d.Control().ConnectHost(m); }
void H::ConnectHosts(DeviceDesk& d, const Json& m, const Ack&) { d.Control().ConnectHosts(m); }
void H::CloseSession(DeviceDesk& d, const Json& m, const Ack&) { d.Control().CloseSession(m); }
void H::FocusSession(DeviceDesk& d, const Json& m, const Ack&) { d.Control().FocusSession(m); }
void H::ReconnectSession(DeviceDesk& d, const Json& m, const Ack&) { d.Control().ReconnectSession(m); }
void H::SplitSessions(DeviceDesk& d, const Json& m, const Ack&) { d.Control().SplitSessions(m); }
void H::ListMacros(DeviceDesk& d, const Json& m, const Ack& ack) { d.Control().Macro(false, m, d.SessionView(), ack); }
void H::Macro(DeviceDesk& d, const Json& m, const Ack& ack) { d.Control().Macro(true, m, d.SessionView(), ack); }
void H::Broadcast(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.Control().Broadcast(Str(m, "text"));
  ack();
}
void H::ListPrograms(DeviceDesk& d, const Json&, const Ack&) { d.Control().ListPrograms(); }
void H::ObsCommand(DeviceDesk& d, const Json& m, const Ack& ack) { d.Control().ObsCommand(m, ack); }
void H::ObsState(DeviceDesk& d, const Json&, const Ack&) { d.Control().ObsState(); }
void H::PlaySound(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.Control().PlaySound(m);
  ack();
}
void H::HandoffRequest(DeviceDesk& d, const Json& m, const Ack&) { d.Control().HandoffRequest(m); }
void H::HandoffResult(DeviceDesk& d, const Json& m, const Ack&) { d.Control().HandoffResult(m); }
void H::Thumbs(DeviceDesk& d, const Json& m, const Ack&) { d.Thumbs().Set(Bool(m, "on")); }
void H::FramesSetup(DeviceDesk& d, const Json& m, const Ack&) { d.Frames().Setup(m); }

void H::Action(DeviceDesk& d, const Json& m, const Ack& ack) { d.RunAction(Str(m, "name"), ack); }

void H::RdpMove(DeviceDesk& d, const Json& m, const Ack& ack) {
  RdpPointer(d, FlagMove, m);
  ack();
}

void H::RdpClick(DeviceDesk& d, const Json& m, const Ack& ack) {
  const uint32_t b = RdpButtonFlag(ButtonName(m));
  RdpPointer(d, FlagMove, m);
  RdpPointer(d, b | FlagDown, m);
  RdpPointer(d, b, m);
  ack();
}

void H::RdpButton(DeviceDesk& d, const Json& m, const Ack& ack) {
  const uint32_t b = RdpButtonFlag(ButtonName(m));
  RdpPointer(d, Bool(m, "down") ? b | FlagDown : b, m);
  ack();
}

void H::RdpWheel(DeviceDesk& d, const Json& m, const Ack& ack) {
  const int n = Int(m, "n", 0);
  for (int i = 0; i < std::min(std::abs(n), WheelCap); ++i) RdpPointer(d, n < 0 ? WheelDown : WheelUp, m);
  ack();
}

void H::StartStream(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.Stream().Start(m, d.Mirror().SelectedRect());
  ack();
}

void H::StopStream(DeviceDesk& d, const Json&, const Ack& ack) {
  d.Stream().Stop();
  ack();
}

void H::StreamBitrate(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.Stream().SetBitrate(Int(m, "kbps", DeskStream::Kbps));
  ack();
}

void H::KeyFrame(DeviceDesk& d, const Json&, const Ack& ack) {
  d.Stream().KeyFrame();
  ack();
}

void H::StreamPointer(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.Stream().Pointer(m);
  ack();
}

void H::OpenView(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.OpenView(m);
  ack();
}

void H::CloseView(DeviceDesk& d, const Json&, const Ack& ack) {
  d.LeaveView();
  ack();
}

void DeviceDesk::OnKeys(const std::string& kind, const Json& m, const std::function<void()>& ack) {
  std::string text = Base::JsonFields::Text(m, "text", Str(m, "value"));
  const int vk = Int(m, "vk", 0);
  const bool ctrl = Bool(m, "ctrl"), alt = Bool(m, "alt"), shift = Bool(m, "shift"), win = Bool(m, "win");
  bool desktop;
  std::shared_ptr<DeskView> view;
  {
    std::lock_guard lock(m_);
    desktop = desktop_;
    view = sessionView_;
  }
  auto& in = n_->input;
  if (desktop) {
    if (in) {
      if (kind == P::KeyCombo) in->Chord(vk, ctrl, alt, shift, win);
      else if (kind == P::Key) in->SendKey(vk, Bool(m, "down"));
      else if (kind == P::Text || kind == P::TypeText) in->Type(text);
      else if (kind == P::TextLine) in->Type(text + "\n");
      else if (kind == P::Run) {
        if (const auto program = Sys::TrimAscii(text); !program.empty()) in->Open(std::string(program));
      }
    }
    ack();
    return;
  }
  if (!view || !n_->post) {
    ack();
    return;
  }
  n_->post([view, kind, text, vk, ctrl, alt, shift, win, down = Bool(m, "down"), ack] {
    switch (view->ViewKind()) {
      case DeskView::Kind::Rdp:
        if (kind == P::KeyCombo) view->SendCombo(vk, ctrl, alt, shift, win);
        else if (kind == P::Key) view->SendKey(vk, down);
        else if (kind == P::Text || kind == P::TypeText) view->TypeText(text);
        else if (kind == P::TextLine) view->TypeText(text + "\n");
        else if (kind == P::Run) view->RunProgram(text);
        break;
      case DeskView::Kind::Ssh:
        if (kind == P::KeyCombo) {
          if (auto t = TerminalKey(vk, ctrl, alt, shift)) view->SendText(*t);
        } else if (kind == P::Text || kind == P::TypeText) {
          view->SendText(text);
        } else if (kind == P::TextLine || kind == P::Run) {
          view->SendText(text + "\r");
        }
        break;
      case DeskView::Kind::Other: break;
    }
    ack();
  });
}

void DeviceDesk::RunAction(const std::string& name, const std::function<void()>& ack) {
  bool desktop;
  std::shared_ptr<DeskView> view;
  {
    std::lock_guard lock(m_);
    desktop = desktop_;
    view = sessionView_;
  }
  auto work = [n = n_, desktop, view, name, ack] {
    const bool rdp = view && view->ViewKind() == DeskView::Kind::Rdp;
    auto* in = n->input.get();
    static const std::set<std::string> known{"next-desktop", "previous-desktop", "task-view", "secure-attention", "lock", "snip"};
    if (!known.count(name)) {
      if (n->runCommand) n->runCommand(name);
    } else if (desktop && in) {
      if (name == "next-desktop") in->Chord(0x127, true, false, false, true);
      else if (name == "previous-desktop") in->Chord(0x125, true, false, false, true);
      else if (name == "task-view") in->Chord(9, false, false, false, true);
      else if (name == "lock") in->LockWorkStation();
      else if (name == "snip") in->Chord(83, false, false, true, true);
    } else if (rdp) {
      if (name == "next-desktop") view->NextDesktop();
      else if (name == "previous-desktop") view->PreviousDesktop();
      else if (name == "task-view") view->SendTabCombo();
      else if (name == "secure-attention") view->SendCtrlAltDel();
      else if (name == "snip") view->SendCombo(83, false, false, true, true);
    }
    ack();
  };
  if (n_->post) n_->post(work);
  else work();
}

std::string H::Mode(DeviceDesk& d) {
  std::lock_guard lock(d.m_);
  return d.desktopMode_;
}

void H::DeskPointer(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (Mode(d) == MonitorMode) d.DesktopPointer(m, d.Mirror().SelectedRect());
  ack();
}

void H::DeskClick(DeviceDesk& d, const Json& m, const Ack& ack) {
  auto& in = d.n_->input;
  if (!Mode(d).empty() && in) {
    in->Button(ButtonName(m), true);
    in->Button(ButtonName(m), false);
  }
  ack();
}

void H::DeskMove(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (!Mode(d).empty()) d.RelativeMove(Num(m, "dx", 0), Num(m, "dy", 0));
  ack();
}

void H::DeskWheel(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (!Mode(d).empty() && d.n_->input)
    d.n_->input->Wheel(std::clamp(Int(m, "n", 0), -WheelCap, WheelCap), Bool(m, "horizontal"));
  ack();
}

void H::DeskButton(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (!Mode(d).empty()) {
    d.Press(ButtonName(m), Bool(m, "down"));
  }
  ack();
}

void H::SelectMonitor(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (Mode(d) == MonitorMode) d.Mirror().Select(Int(m, "index", -1));
  ack();
}

void H::Mirror(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (Mode(d) == MonitorMode) {
    if (!Bool(m, "on")) d.Mirror().Off();
    else d.Mirror().On(std::clamp(Int(m, "size", DeskMirror::SizeDefault), DeskMirror::SizeMin, DeskMirror::SizeMax));
  }
  ack();
}

void H::ExtendedMonitor(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (d.DesktopMode() != ExtendedMode) return ack();
  d.Stream().OpenExtended(m, [weak = d.weak_from_this()] {
    auto desk = weak.lock();
    return desk && desk->DesktopMode() == ExtendedMode;
  });
  ack();
}

void H::ExtendedMonitorOff(DeviceDesk& d, const Json&, const Ack& ack) {
  if (d.DesktopMode() == ExtendedMode) d.Stream().CloseExtended();
  ack();
}

void DeviceDesk::RelativeMove(double dx, double dy) {
  int ix, iy;
  {
    std::lock_guard lock(m_);
    rx_ += dx;
    ry_ += dy;
    const double tx = std::trunc(rx_), ty = std::trunc(ry_);
    rx_ -= tx;
    ry_ -= ty;
    ix = static_cast<int>(std::clamp(tx, -double(MoveCap), double(MoveCap)));
    iy = static_cast<int>(std::clamp(ty, -double(MoveCap), double(MoveCap)));
  }
  if ((ix || iy) && n_->input) n_->input->MouseRaw(ix, iy);
}

void DeviceDesk::DesktopPointer(const Json& m, const MonitorRect& r) {
  if (r.width <= 0 || r.height <= 0) return;
  const int x = r.x + static_cast<int>(std::nearbyint(std::clamp(Num(m, "x", 0), 0.0, 1.0) * (r.width - 1)));
  const int y = r.y + static_cast<int>(std::nearbyint(std::clamp(Num(m, "y", 0), 0.0, 1.0) * (r.height - 1)));
  const int phase = Int(m, "phase", 2);
  const bool right = Bool(m, "right");
  const double pressure = std::clamp(Num(m, "pressure", 0.5), 0.0, 1.0);
  if (n_->pen && n_->pen->Send(phase, x, y, pressure, Int(m, "tx", 0), Int(m, "ty", 0), right, Bool(m, "eraser"))) {
    std::lock_guard lock(m_);
    penUsed_ = true;
    return;
  }
  if (phase == 4 || !n_->input) return;
  const char* action = phase == 1 ? "down" : phase == 3 ? "up" : "move";
  n_->input->Mouse(action, right ? Right : Left, x, y, 0);
}

void DeviceDesk::SendViewOpened(const std::string& id, const std::string& mode, const std::string& kind, bool rdp,
                                const std::string& title, const std::string& subtitle) {
  send_("view-opened", {{"id", id}, {"mode", mode}, {"kind", kind}, {"rdp", rdp}, {"title", title},
                        {"subtitle", subtitle}, {"via", ViewFixedText}});
}

void DeviceDesk::Press(const std::string& button, bool down) {
  {
    std::lock_guard lock(m_);
    if (down) pressed_.insert(button);
    else pressed_.erase(button);
  }
  if (n_->input) n_->input->Button(button, down);
}

std::shared_ptr<DeskView> DeviceDesk::SessionView() const {
  std::lock_guard lock(m_);
  return desktop_ ? nullptr : sessionView_;
}

void DeviceDesk::LeaveView() {
  EndDesktop();
  frames_->Stop(false);
  std::lock_guard lock(m_);
  sessionView_.reset();
  desktop_ = false;
}

void DeviceDesk::OpenView(const Json& m) {
  LeaveView();
  const std::string id = Str(m, "id"), mode = Str(m, "mode");
  Base::App::Log("Companion host: " + deviceName_ + " opens " + mode + " view of " + id);
  if (id == DesktopId && OpenDesktop(mode)) return;
  if ((mode == SessionMode || mode == PlainMode) && id == DesktopId) {
    {
      std::lock_guard lock(m_);
      desktop_ = true;
    }
    SendViewOpened(DesktopId, mode, ViewKindDesktop, true, DesktopTitle, MachineName());
    return;
  }
  auto view = n_->findView ? n_->findView(id) : nullptr;
  if (view && mode == SessionMode) {
    const bool rdp = view->ViewKind() == DeskView::Kind::Rdp;
    {
      std::lock_guard lock(m_);
      sessionView_ = view;
    }
    SendViewOpened(id, mode, rdp ? ViewKindRdp : ViewKindOther, rdp, view->Title(), view->DisplayName());
    return;
  }
  if (view && mode == FramesMode && view->ViewKind() == DeskView::Kind::Rdp && view->Connected()) {
    frames_->Open(view);
    SendViewOpened(id, mode, ViewKindRdp, true, view->Title(), view->DisplayName());
    return;
  }
  send_("view-closed", {{"reason", "not-found"}});
}

bool DeviceDesk::OpenDesktop(const std::string& mode) {
  const Json features = CompanionHost::Features();
  const bool known = mode == InputMode || mode == PointerMode || mode == ExtendedMode || mode == MonitorMode;
  if (!known || std::find(features.begin(), features.end(), mode) == features.end()) return false;
  if (mode == ExtendedMode && !(n_->openExtended && n_->extendedAvailable && n_->extendedAvailable())) {
    send_("view-closed", {{"reason", "no-virtual-display"}});
    return true;
  }
  {
    std::lock_guard lock(m_);
    desktop_ = true;
    desktopMode_ = mode;
  }
  SendViewOpened(DesktopId, mode, ViewKindDesktop, true, DesktopTitle, MachineName());
  Base::App::Log("Companion host: " + deviceName_ + " in desktop mode " + mode);
  if (mode == MonitorMode) mirror_->SendList();
  return true;
}

void DeviceDesk::EndDesktop() {
  std::set<std::string> held;
  bool pen = false;
  {
    std::lock_guard lock(m_);
    if (desktopMode_.empty()) return;
    Base::App::Log("Companion host: " + deviceName_ + " left desktop mode " + desktopMode_);
    desktopMode_.clear();
    held.swap(pressed_);
    rx_ = ry_ = 0;
    pen = std::exchange(penUsed_, false);
  }
  if (n_->input)
    for (const auto& b : held) n_->input->Button(b, false);
  if (pen && n_->pen) n_->pen->Release();
  mirror_->Off();
  stream_->CloseExtended();
}

std::string DeviceDesk::DesktopMode() const {
  std::lock_guard lock(m_);
  return desktopMode_;
}

void DeviceDesk::Close() {
  if (closed_.exchange(true)) return;
  EndDesktop();
  mirror_->Close();
  stream_->Close();
  frames_->Close();
  thumbs_->Close();
}

bool DeviceDesks::Handle(const std::shared_ptr<CompanionHost::Link>& session, const Json& m) {
  std::shared_ptr<DeviceDesk> desk;
  {
    std::lock_guard lock(mu_);
    auto& slot = desks_[session.get()];
    if (!slot) {
      std::weak_ptr<CompanionHost::Link> weak = session;
      slot = std::make_shared<DeviceDesk>(
          neighbours_,
          [weak](const std::string& kind, Json body) {
            if (auto s = weak.lock()) s->SendKind(kind, std::move(body));
          },
          [weak] {
            auto s = weak.lock();
            const auto b = s ? s->CurrentBudget() : CompanionHost::Link::BudgetFor(CompanionHost::Link::LanLabel, false);
            return DeviceDesk::Budget{b.byteBudget, static_cast<int>(b.imageQuality), b.shortestInterval};
          },
          session->DeviceName(), session->DeviceId());
    }
    desk = slot;
  }
  return desk->Handle(m, [weak = std::weak_ptr<CompanionHost::Link>(session), m] {
    if (auto s = weak.lock()) s->Ack(m);
  });
}

DeviceDesks::Json DeviceDesks::SessionList() {
  Json list = Json::array();
  list.push_back({{"id", DeviceDesk::DesktopId},
                  {"kind", DesktopKind},
                  {"name", Base::Lang::Tr("데스크톱")},
                  {"display", DeviceDesk::MachineName()},
                  {"state", ConnectedState},
                  {"controllable", true}});
  const auto window = neighbours_ ? neighbours_->window : nullptr;
  if (!window) return list;
  auto rows = std::make_shared<std::promise<std::vector<DeskWindow::SessionRow>>>();
  auto read = rows->get_future();
  auto take = [window, rows] {
    try {
      rows->set_value(window->SessionRows());
    } catch (...) {
      rows->set_exception(std::current_exception());
    }
  };
  if (neighbours_->post) neighbours_->post(take);
  else take();
  std::vector<DeskWindow::SessionRow> found;
  try {
    if (read.wait_for(std::chrono::milliseconds(UiWaitMs)) == std::future_status::ready) found = read.get();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: the sessions could not be listed: ") + e.what());
  }
  for (const auto& r : found) {
    const char* state = !r.state ? OtherState : *r.state == 0 ? ConnectingState : *r.state == 1 ? ConnectedState : OtherState;
    list.push_back({{"id", r.id},
                    {"kind", r.rdp ? RdpKind : SessionKind},
                    {"name", r.name},
                    {"display", r.display},
                    {"state", state},
                    {"controllable", r.rdp && r.controllable}});
  }
  return list;
}

void DeviceDesks::Ended(const CompanionHost::Link* session) {
  std::shared_ptr<DeviceDesk> desk;
  {
    std::lock_guard lock(mu_);
    auto it = desks_.find(session);
    if (it == desks_.end()) return;
    desk = std::move(it->second);
    desks_.erase(it);
  }
  desk->Close();
}

}  // namespace Pylonar::Companion
