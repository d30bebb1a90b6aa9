#include "main/serve/desk/device_desk.h"

#include "main/base/json_fields.h"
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
      budget_(std::move(budget)),
      deviceName_(std::move(deviceName)),
      deviceId_(std::move(deviceId)) {}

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

std::pair<int, int> DeviceDesk::MirrorSize(const MonitorRect& rect, int longest) {
  const double s = std::min(static_cast<double>(longest) / std::max(rect.width, rect.height), 1.0);
  return {std::max(1, static_cast<int>(rect.width * s)), std::max(1, static_cast<int>(rect.height * s))};
}

int64_t DeviceDesk::MirrorPause(size_t jpegBytes, int byteBudget) {
  return std::clamp<int64_t>(static_cast<int64_t>(jpegBytes) * 1000 / std::max(1, byteBudget), PauseMin, PauseMax);
}

using H = DeviceDesk::Handlers;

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

void H::Action(DeviceDesk& d, const Json& m, const Ack& ack) { d.RunAction(Str(m, "name"), ack); }

void H::RdpMove(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.RdpPointer(FlagMove, m);
  ack();
}

void H::RdpClick(DeviceDesk& d, const Json& m, const Ack& ack) {
  const uint32_t b = RdpButtonFlag(ButtonName(m));
  d.RdpPointer(FlagMove, m);
  d.RdpPointer(b | FlagDown, m);
  d.RdpPointer(b, m);
  ack();
}

void H::RdpButton(DeviceDesk& d, const Json& m, const Ack& ack) {
  const uint32_t b = RdpButtonFlag(ButtonName(m));
  d.RdpPointer(Bool(m, "down") ? b | FlagDown : b, m);
  ack();
}

void H::RdpWheel(DeviceDesk& d, const Json& m, const Ack& ack) {
  const int n = Int(m, "n", 0);
  for (int i = 0; i < std::min(std::abs(n), WheelCap); ++i) d.RdpPointer(n < 0 ? WheelDown : WheelUp, m);
  ack();
}

void H::StartStream(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.StartStream(m, d.SelectedRect());
  ack();
}

void H::StopStream(DeviceDesk& d, const Json&, const Ack& ack) {
  d.StopStream();
  ack();
}

void H::StreamBitrate(DeviceDesk& d, const Json& m, const Ack& ack) {
  std::shared_ptr<ScreenStream> stream;
  {
    std::lock_guard lock(d.m_);
    stream = d.stream_;
  }
  if (stream) stream->SetBitrate(Int(m, "kbps", StreamKbps));
  ack();
}

void H::KeyFrame(DeviceDesk& d, const Json&, const Ack& ack) {
  std::shared_ptr<ScreenStream> stream;
  {
    std::lock_guard lock(d.m_);
    stream = d.stream_;
  }
  if (stream) stream->KeyFrame();
  ack();
}

void H::StreamPointer(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.StreamPointer(m);
  ack();
}

void H::OpenView(DeviceDesk& d, const Json& m, const Ack& ack) {
  d.OpenView(m);
  ack();
}

void H::CloseView(DeviceDesk& d, const Json&, const Ack& ack) {
  d.EndDesktop();
  d.StopFrames(false);
  {
    std::lock_guard lock(d.m_);
    d.sessionView_.reset();
    d.framesView_.reset();
    d.desktop_ = false;
  }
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

void DeviceDesk::RdpPointer(uint32_t flags, const Json& m) {
  const int x = Int(m, "x", 0), y = Int(m, "y", 0);
  std::shared_ptr<DeskView> view;
  bool echo = false;
  {
    std::lock_guard lock(m_);
    view = framesView_;
    if ((flags & FlagMove) && (x != lastRdpX_ || y != lastRdpY_)) {
      lastRdpX_ = x;
      lastRdpY_ = y;
      echo = true;
    }
  }
  if (view) view->Pointer(flags, x, y);
  if (echo) send_("rdp-pointer", {{"x", x}, {"y", y}});
}

std::string H::Mode(DeviceDesk& d) {
  std::lock_guard lock(d.m_);
  return d.desktopMode_;
}

void H::DeskPointer(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (Mode(d) == MonitorMode) d.DesktopPointer(m, d.SelectedRect());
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
    const std::string b = ButtonName(m);
    const bool down = Bool(m, "down");
    {
      std::lock_guard lock(d.m_);
      if (down) d.pressed_.insert(b);
      else d.pressed_.erase(b);
    }
    if (d.n_->input) d.n_->input->Button(b, down);
  }
  ack();
}

void H::SelectMonitor(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (Mode(d) == MonitorMode) {
    const auto list = d.n_->screen ? d.n_->screen->Monitors() : std::vector<MonitorRect>{};
    int index = Int(m, "index", -1);
    if (index < 0 || index >= static_cast<int>(list.size())) index = -1;
    d.selected_ = index;
    Base::App::Log("Companion host: " + d.deviceName_ + " selected monitor " +
                   (index < 0 ? std::string("all") : std::to_string(index + 1)));
    d.SendMonitorList(list);
    int size = 0;
    {
      std::lock_guard lock(d.mirrorLock_);
      if (d.mirrorOn_) size = d.mirrorSize_;
    }
    if (size) d.MirrorOn(size);
  }
  ack();
}

void H::Mirror(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (Mode(d) == MonitorMode) {
    if (!Bool(m, "on")) d.MirrorOff();
    else d.MirrorOn(std::clamp(Int(m, "size", MirrorDefault), MirrorMin, MirrorMax));
  }
  ack();
}

void H::ExtendedMonitor(DeviceDesk& d, const Json& m, const Ack& ack) {
  if (d.DesktopMode() == ExtendedMode) d.OpenExtended(m);
  ack();
}

void H::ExtendedMonitorOff(DeviceDesk& d, const Json&, const Ack& ack) {
  if (d.DesktopMode() == ExtendedMode) d.CloseExtended();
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

void DeviceDesk::OpenView(const Json& m) {
  EndDesktop();
  StopFrames(false);
  {
    std::lock_guard lock(m_);
    sessionView_.reset();
    framesView_.reset();
    desktop_ = false;
  }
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
    {
      std::lock_guard lock(m_);
      framesView_ = view;
    }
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
  if (mode == MonitorMode) SendMonitors();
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
  MirrorOff();
  CloseExtended();
}

std::string DeviceDesk::DesktopMode() const {
  std::lock_guard lock(m_);
  return desktopMode_;
}

MonitorRect DeviceDesk::SelectedRect() const { return n_->screen ? n_->screen->SelectedRect(selected_) : MonitorRect{}; }

void DeviceDesk::SendMonitors() {
  const auto list = n_->screen ? n_->screen->Monitors() : std::vector<MonitorRect>{};
  const int sel = selected_;
  if (sel == -2 || sel >= static_cast<int>(list.size())) {
    auto primary = std::find_if(list.begin(), list.end(), [](const MonitorRect& r) { return r.primary; });
    selected_ = primary == list.end() ? 0 : static_cast<int>(primary - list.begin());
  }
  SendMonitorList(list);
}

void DeviceDesk::SendMonitorList(const std::vector<MonitorRect>& list) {
  Json entries = Json::array();
  for (size_t i = 0; i < list.size(); ++i)
    entries.push_back({{"index", i}, {"x", list[i].x}, {"y", list[i].y}, {"width", list[i].width},
                       {"height", list[i].height}, {"primary", list[i].primary}});
  send_("monitors", {{"list", entries}, {"selected", selected_.load()}});
  const MonitorRect r = SelectedRect();
  send_("monitor-size", {{"width", r.width}, {"height", r.height}});
}

bool DeviceDesk::MirrorRunning() const {
  std::lock_guard lock(const_cast<std::mutex&>(mirrorLock_));
  return mirrorOn_;
}

void DeviceDesk::MirrorOn(int size) {
  MirrorOff();
  uint64_t generation;
  {
    std::lock_guard lock(mirrorLock_);
    mirrorOn_ = true;
    mirrorSize_ = size;
    lastSize_ = {0, 0};
    lastPicture_.clear();
    pause_ = PauseMin;
    generation = ++mirrorGeneration_;
  }
  std::weak_ptr<DeviceDesk> weak = weak_from_this();
  auto timer = Sys::GetClock().Schedule(0, 0, [weak, generation] {
    if (auto self = weak.lock()) self->MirrorStep(generation);
  });
  std::lock_guard lock(mirrorLock_);
  if (mirrorGeneration_ == generation) mirrorTimer_ = std::move(timer);
}

void DeviceDesk::MirrorOff() {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(mirrorLock_);
    ++mirrorGeneration_;
    mirrorOn_ = false;
    timer = std::move(mirrorTimer_);
  }
  if (timer) timer->Cancel();
}

// One picture of the mirror, then the next step after the pause.
void DeviceDesk::MirrorStep(uint64_t generation) {
  if (closed_ || mirrorGeneration_ != generation) return;
  try {
    const MonitorRect r = SelectedRect();
    int size;
    {
      std::lock_guard lock(mirrorLock_);
      size = mirrorSize_;
    }
    if (r.width > 0 && r.height > 0) {
      const auto [pw, ph] = MirrorSize(r, size);
      bool resized;
      {
        std::lock_guard lock(mirrorLock_);
        resized = lastSize_ != std::make_pair(pw, ph);
        if (resized) {
          lastSize_ = {pw, ph};
          lastPicture_.clear();
        }
      }
      if (resized) send_("mirror-size", {{"width", pw}, {"height", ph}});
      const Budget b = budget_ ? budget_() : Budget{};
      const int byteBudget = b.byteBudget, quality = b.imageQuality;
      auto jpeg = n_->screen ? n_->screen->CaptureJpeg(r, pw, ph, std::min(quality, MirrorQualityCap)) : std::nullopt;
      bool changed = false;
      if (jpeg) {
        std::lock_guard lock(mirrorLock_);
        changed = *jpeg != lastPicture_;
        if (changed) {
          lastPicture_ = *jpeg;
          pause_ = MirrorPause(jpeg->size(), byteBudget);
        }
      }
      if (changed)
        send_("mirror-frame", {{"x", 0}, {"y", 0},
                               {"picture", Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()))}});
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: the mirror ended: ") + e.what());
    MirrorOff();
    return;
  }
  std::weak_ptr<DeviceDesk> weak = weak_from_this();
  int64_t pause;
  {
    std::lock_guard lock(mirrorLock_);
    if (mirrorGeneration_ != generation) return;
    pause = pause_;
  }
  auto timer = Sys::GetClock().Schedule(pause, 0, [weak, generation] {
    if (auto self = weak.lock()) self->MirrorStep(generation);
  });
  std::lock_guard lock(mirrorLock_);
  if (mirrorGeneration_ == generation) mirrorTimer_ = std::move(timer);
}

void DeviceDesk::StartStream(const Json& m, const MonitorRect& target) {
  StopStream();
  const int w = Int(m, "width", 0), h = Int(m, "height", 0);
  const int fps = Int(m, "fps", StreamFps), kbps = Int(m, "kbps", StreamKbps);
  std::string error = "the screen stream is not available";
  std::weak_ptr<DeviceDesk> weak = weak_from_this();
  auto holder = std::make_shared<std::weak_ptr<ScreenStream>>();
  auto stream = n_->startStream ? n_->startStream(target, w, h, fps, kbps,
                                                        [weak, holder] {
                                                          auto self = weak.lock();
                                                          if (!self) return;
                                                          bool current;
                                                          {
                                                            std::lock_guard lock(self->m_);
                                                            current = self->stream_ && self->stream_ == holder->lock();
                                                            if (current) {
                                                              self->stream_.reset();
                                                              self->rateTimer_.reset();
                                                            }
                                                          }
                                                          if (current) self->send_("stream-ended", Json::object());
                                                        },
                                                        error)
                                   : nullptr;
  if (!stream) {
    Base::App::Log("Companion host: the screen stream did not start: " + error);
    send_("stream-info", {{"error", error}});
    return;
  }
  *holder = stream;
  {
    std::lock_guard lock(m_);
    stream_ = stream;
    streamRect_ = target;
    lastBytes_ = 0;
  }
  send_("stream-info", {{"port", stream->Port()}, {"token", stream->Token()}, {"width", stream->Width()},
                        {"height", stream->Height()}, {"hardware", stream->Hardware()}});
  auto timer = Sys::GetClock().Schedule(RatePeriodMs, RatePeriodMs, [weak, stream] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    uint64_t bits;
    {
      std::lock_guard lock(self->m_);
      if (self->stream_ != stream) return;
      const uint64_t total = stream->BytesSent();
      bits = (total - std::min(total, self->lastBytes_)) * 8;
      self->lastBytes_ = total;
    }
    self->send_("stream-rate", {{"kbps", static_cast<int64_t>(bits / RatePeriodMs)}});
  });
  std::lock_guard lock(m_);
  if (stream_ == stream) rateTimer_ = std::move(timer);
}

void DeviceDesk::StopStream() {
  std::shared_ptr<ScreenStream> stream;
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(m_);
    stream = std::move(stream_);
    stream_.reset();
    timer = std::move(rateTimer_);
  }
  if (timer) timer->Cancel();
  if (stream) stream->Stop();
}

bool DeviceDesk::ExtendedOpen() const {
  std::lock_guard lock(m_);
  return extended_ != nullptr;
}

void DeviceDesk::OpenExtended(const Json& m) {
  const int w = Int(m, "width", 0), h = Int(m, "height", 0);
  const int scale = std::clamp(Int(m, "scale", ExtendedScaleMin), ExtendedScaleMin, ExtendedScaleMax);
  const int kbps = std::clamp(Int(m, "kbps", StreamKbps), ExtendedKbpsMin, ExtendedKbpsMax);
  const Json stream{{"width", 0}, {"height", 0}, {"fps", StreamFps}, {"kbps", kbps}};
  std::shared_ptr<ExtendedScreen> same;
  {
    std::lock_guard lock(m_);
    if (extended_ && extendedAsked_ == std::array<int, 3>{w, h, scale}) same = extended_;
  }
  // The same display again: its size and a new stream of it.
  if (same) {
    send_(DeskProtocol::ExtendedMonitor, {{"width", same->width}, {"height", same->height}});
    StartStream(stream, same->target);
    return;
  }
  CloseExtended();
  uint64_t generation;
  {
    std::lock_guard lock(m_);
    extendedAsked_ = {w, h, scale};
    generation = ++extendedGeneration_;
  }
  Base::App::Log("Companion host: " + deviceName_ + " asks for an extended monitor of " + std::to_string(w) + "x" +
                 std::to_string(h) + " at " + std::to_string(scale) + "%");
  std::weak_ptr<DeviceDesk> weak = weak_from_this();
  auto make = [weak, n = n_, w, h, scale, owner = deviceId_, stream, generation] {
    std::string error;
    auto screen = n->openExtended(w, h, scale, owner, error);
    auto self = weak.lock();
    const bool current = self && !self->closed_ && self->extendedGeneration_ == generation &&
                         self->DesktopMode() == ExtendedMode;
    if (!screen) {
      if (current) self->send_(DeskProtocol::ExtendedMonitor, {{"error", error}});
      return;
    }
    if (current) {
      std::lock_guard lock(self->m_);
      self->extended_ = screen;
    } else {
      if (screen->dispose) screen->dispose();
      return;
    }
    self->send_(DeskProtocol::ExtendedMonitor, {{"width", screen->width}, {"height", screen->height}});
    self->StartStream(stream, screen->target);
  };
  if (n_->task) n_->task(std::move(make));
  else make();
}

void DeviceDesk::CloseExtended() {
  std::shared_ptr<ExtendedScreen> screen;
  {
    std::lock_guard lock(m_);
    ++extendedGeneration_;
    screen = std::move(extended_);
    extended_.reset();
  }
  if (!screen) return;
  StopStream();
  auto dispose = [screen] {
    if (screen->dispose) screen->dispose();
  };
  if (n_->task) n_->task(dispose);
  else dispose();
}

void DeviceDesk::StreamPointer(const Json& m) {
  MonitorRect r;
  {
    std::lock_guard lock(m_);
    if (!stream_) return;
    r = streamRect_;
  }
  if (!n_->input) return;
  const double fx = std::clamp(Num(m, "x", 0), 0.0, 1.0), fy = std::clamp(Num(m, "y", 0), 0.0, 1.0);
  const std::string action = Str(m, "action").empty() ? "move" : Str(m, "action");
  const std::string button = Str(m, "button").empty() ? Left : Str(m, "button");
  n_->input->Mouse(action, button, static_cast<int>(fx * (r.width - 1) + r.x), static_cast<int>(fy * (r.height - 1) + r.y),
                      Int(m, "extra", 0));
}

void DeviceDesk::Close() {
  if (closed_.exchange(true)) return;
  EndDesktop();
  CloseExtended();
  MirrorOff();
  StopStream();
  StopFrames(true);
  Thumbs(false);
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
