#include "main/serve/desk/desk_control.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/serve/desk/device_desk.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;
using Base::JsonFields::Text;

namespace {

constexpr const char* HandoffGlyph = "\u21C4";  // ⇄
constexpr const char* MoveMarker = " (move)";

// The first `limit` texts of an array field; other members are skipped.
std::vector<std::string> Texts(const Json& m, const char* key, size_t limit) {
  std::vector<std::string> out;
  auto it = m.find(key);
  if (it == m.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (out.size() >= limit) break;
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

using DeskRuns::OnUi;

// Off the UI thread; a failure is logged.
void OffUi(const DeviceDeskNeighbours& n, std::function<void()> fn) {
  DeskRuns::OffUi(n, [fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Companion host: a device request failed: ") + e.what());
    }
  });
}

}  // namespace

Json DeskControl::HostEntry(const Hosts::Host& h) {
  // No secret of the host leaves this PC.
  return {{"id", h.Id},         {"title", h.Title()},         {"protocol", Hosts::ProtocolName(h.Protocol)},
          {"group", h.Group},   {"favourite", h.Favourite},   {"tags", h.Tags},
          {"lastConnected", h.LastConnected}, {"address", h.Address}};
}

Json DeskControl::SessionDetails(const Hosts::Host& h) {
  return {{"computer", DeviceDesk::MachineName()}, {"protocol", Hosts::ProtocolName(h.Protocol)},
          {"address", h.Address},      {"port", h.Port},
          {"user", h.User},            {"altPort", h.AltPort},
          {"domain", h.Domain},        {"altAddress", h.AltAddress},
          {"name", h.Title()},         {"os", Hosts::HostOsName(h.Os)}};
}

DeskControl::DeskControl(DeviceDeskNeighboursPtr neighbours, DeskSendFn send, std::string deviceName)
    : n_(std::move(neighbours)), send_(std::move(send)), deviceName_(std::move(deviceName)) {}

void DeskControl::SessionKey(const Json& m) {
  if (auto window = n_->window) OnUi(*n_, [window, id = Text(m, "id"), key = Text(m, "key")] {
    if (window->SessionKey(id, key)) window->Activate();
  });
}

void DeskControl::ListHosts() {
  Json hosts = Json::array();
  if (auto window = n_->window) DeskRuns::WaitOnUi(*n_, [&] {
    for (const auto& h : window->SavedHosts()) hosts.push_back(HostEntry(h));
  });
  send_("hosts", {{"hosts", hosts}});
}

void DeskControl::ConnectHost(const Json& m) {
  if (auto window = n_->window) OnUi(*n_, [window, id = Text(m, "id")] {
    for (const auto& h : window->SavedHosts())
      if (h.Id == id) {
        window->Connect(h);
        window->Activate();
        return;
      }
  });
}

void DeskControl::ConnectHosts(const Json& m) {
  if (auto window = n_->window) OnUi(*n_, [window, ids = Texts(m, "ids", ConnectLimit)] {
    const auto saved = window->SavedHosts();
    std::vector<Hosts::Host> hosts;
    for (const auto& want : ids)
      for (const auto& h : saved)
        if (h.Id == want) {
          hosts.push_back(h);
          break;
        }
    if (hosts.empty()) return;
    if (hosts.size() == 1) window->Connect(hosts[0]);
    else window->ConnectMany(hosts);
    window->Activate();
  });
}

void DeskControl::CloseSession(const Json& m) {
  if (auto window = n_->window) OnUi(*n_, [window, id = Text(m, "id")] { window->CloseSession(id); });
}

void DeskControl::FocusSession(const Json& m) {
  if (auto window = n_->window) OnUi(*n_, [window, id = Text(m, "id")] {
    if (window->FocusSession(id)) window->Activate();
  });
}

void DeskControl::ReconnectSession(const Json& m) {
  if (auto window = n_->window) OnUi(*n_, [window, id = Text(m, "id")] { window->Reconnect(id); });
}

void DeskControl::SplitSessions(const Json& m) {
  if (auto window = n_->window) OnUi(*n_, [window, ids = Texts(m, "ids", SplitLimit)] {
    if (window->ShowSideBySide(ids)) window->Activate();
  });
}

void DeskControl::ListPrograms() {
  OffUi(*n_, [n = n_, send = send_] {
    Json list = Json::array();
    if (auto in = n->input)
      for (const auto& p : in->Programs())
        list.push_back({{"name", p.name}, {"command", p.command}, {"icon", p.icon}, {"group", p.group}, {"kind", p.kind}});
    send("programs", {{"programs", list}});
  });
}

void DeskControl::ObsCommand(const Json& m, const Ack& ack) {
  OffUi(*n_, [n = n_, name = Text(m, "name"), ack] {
    struct Acks {
      std::function<void()> ack;
      ~Acks() { ack(); }  // also when the command failed
    } done{ack};
    if (auto obs = n->obs) obs->Command(name);
  });
}

void DeskControl::ObsState() {
  OffUi(*n_, [n = n_, send = send_] {
    std::pair<std::vector<std::string>, std::vector<std::string>> state;
    if (auto obs = n->obs) state = obs->State();
    send("obs-state", {{"scenes", state.first}, {"active", state.second}});
  });
}

void DeskControl::PlaySound(const Json& m) {
  const std::string data = Text(m, "data");
  if (!data.empty() && data.size() < SoundLimit && n_->input)
    if (auto bytes = Base::Sealing::Base64Decode(data); bytes && !bytes->empty())
      n_->input->PlaySound(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

void DeskControl::Macro(bool play, const Json& m, std::shared_ptr<DeskView> view, const Ack& ack) {
  const bool rdp = view && view->ViewKind() == DeskView::Kind::Rdp;
  auto send = send_;
  OnUi(*n_, [rdp, view, play, name = Text(m, "name"), ack, send] {
    if (!play) {
      send("macros", {{"names", rdp ? view->MacroNames() : std::vector<std::string>{}}});
      return;
    }
    if (rdp && view->HasMacroRunner()) {
      if (view->MacroPlaying()) view->StopMacro();
      else view->PlayMacro(name);
    }
    ack();
  });
}

void DeskControl::Broadcast(const std::string& text) {
  auto window = n_->window;
  if (text.empty() || !window) return;
  OnUi(*n_, [window, line = text + "\r"] {
    for (const auto& [id, view] : window->SessionViews())
      if (view && view->ViewKind() == DeskView::Kind::Ssh && view->Connected()) view->SendText(line);
  });
}

void DeskControl::HandoffRequest(const Json& m) {
  const std::string id = Text(m, "id");
  const bool move = Base::JsonFields::Flag(m, "move");
  auto window = n_->window;
  if (id.empty() || id == DeviceDesk::DesktopId || !window) return;
  std::optional<Hosts::Host> host;
  DeskRuns::WaitOnUi(*n_, [&] { host = window->SessionHost(id); });
  if (!host) return;
  {
    std::lock_guard lock(lock_);
    handoff_ = std::make_pair(id, move);
  }
  send_("session-details", SessionDetails(*host));
  Base::App::Log("Companion host: " + deviceName_ + " takes over a session" + (move ? MoveMarker : ""));
}

void DeskControl::HandoffResult(const Json& m) {
  std::optional<std::pair<std::string, bool>> pending;
  {
    std::lock_guard lock(lock_);
    pending = std::exchange(handoff_, std::nullopt);
  }
  auto window = n_->window;
  if (!pending || !window) return;
  const bool ok = Base::JsonFields::Flag(m, "ok");
  OnUi(*n_, [window, ok, id = pending->first, move = pending->second] {
    window->Notify(ok ? Base::Lang::Tr("세션을 기기로 넘겼습니다.") : Base::Lang::Tr("세션을 기기로 넘기지 못했습니다."), HandoffGlyph,
                   HandoffNoticeMs);
    if (ok && move) window->CloseSessionEverywhere(id);
  });
}

}  // namespace Pylonar::Companion
