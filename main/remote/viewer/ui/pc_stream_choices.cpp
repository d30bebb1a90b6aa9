#include "main/remote/viewer/ui/pc_stream_choices.h"

#include <algorithm>

#include <QPointer>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/link.h"
#include "main/remote/viewer/pc_stream_client.h"
#include "main/remote/viewer/ui/pc_stream_menu.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/serve/stream/stream_protocol.h"

namespace Pylonar::Companion {

namespace {
namespace P = StreamProtocol;
void Log(const std::string& line) { Base::App::Log("Stream view: " + line); }
}  // namespace

PcStreamChoices::PcStreamChoices(PcStreamView* view, GamePickerFn gamePicker, std::function<void(QWidget*)> openUsb)
    : view_(view), gamePicker_(std::move(gamePicker)), openUsb_(std::move(openUsb)) {}

QString PcStreamChoices::Fill(PcStreamClient& c) {
  c.Choice.BitrateKbps = Base::Prefs::GetInt(PcStreamMenu::BitrateKey, 0);
  c.Choice.Codec = Base::Prefs::GetString(PcStreamMenu::CodecKey, PcStreamMenu::AutoCodec);
  if (c.Choice.Codec == PcStreamMenu::AutoCodec) c.Choice.Codec = P::H264;
  c.Choice.Monitor = monitor_;
  c.Choice.Sound = Base::Prefs::GetString(PcStreamMenu::SoundKey, "");
  c.Choice.Clipboard = Base::Prefs::GetBool(PcStreamMenu::ClipboardKey, true);
  c.Choice.Mode = std::clamp(Base::Prefs::GetInt(PcStreamMenu::ModeKey, 1), 0, 2);
  if (!app_) return {};
  c.Choice.Game = app_->game;
  c.Choice.AppFirst = app_->first;
  c.Choice.AppSecond = app_->second;
  const QString label = app_->label.empty()
                            ? QString()
                            : QString::fromStdString(Base::Lang::TrFormat("{0}을(를) 여는 중…", app_->label));
  app_.reset();
  return label;
}

void PcStreamChoices::AskForApp(std::string first, std::string second, std::string label) {
  app_ = AppRequest{std::move(first), std::move(second), std::move(label)};
}

void PcStreamChoices::Reconnect() {
  view_->Retry().Cancel(true);
  view_->Connect();
}

void PcStreamChoices::PickGame() {
  if (!gamePicker_) return;
  QPointer<PcStreamView> alive = view_;
  const auto picked = gamePicker_(view_->window(), view_->Peer(), view_->PcName());
  if (!alive || !picked || view_->Closed()) return;
  Log(picked->empty() ? "the desktop was picked" : "the game " + *picked + " was picked");
  app_ = AppRequest{{}, {}, {}, *picked};
  Reconnect();
}

StreamMenuFacts PcStreamChoices::Facts() const {
  StreamMenuFacts f;
  f.Running = view_->Running();
  f.Bitrate = Base::Prefs::GetInt(PcStreamMenu::BitrateKey, 0);
  f.Height = Base::Prefs::GetInt(HeightKey, 0);
  f.Fps = Base::Prefs::GetInt(FpsKey, 0);
  f.Mode = std::clamp(Base::Prefs::GetInt(PcStreamMenu::ModeKey, 1), 0, 2);
  f.Codec = Base::Prefs::GetString(PcStreamMenu::CodecKey, PcStreamMenu::AutoCodec);
  f.Sound = Base::Prefs::GetString(PcStreamMenu::SoundKey, "");
  f.Clipboard = Base::Prefs::GetBool(PcStreamMenu::ClipboardKey, true);
  f.Shortcuts = Base::Prefs::GetString(PcStreamMenu::ShortcutsKey, PcStreamMenu::ShortcutsByLetter) ==
                        PcStreamMenu::ShortcutsByPlace
                    ? PcStreamMenu::ShortcutsByPlace
                    : PcStreamMenu::ShortcutsByLetter;
  f.MonitorChoice = monitor_;
  f.GamesOffered = static_cast<bool>(gamePicker_);
  f.UsbOffered = static_cast<bool>(openUsb_);
  f.HevcOk = PcStreamPresenter::CanDecode(P::Hevc);
  f.Av1Ok = PcStreamPresenter::CanDecode(P::Av1);
  if (f.Running) {
    const auto& terms = view_->Client()->Terms();
    f.MaxFps = terms.MaxFps();
    f.MonitorCount = terms.MonitorCount();
    f.AllMonitorsOffered = terms.AllMonitorsOffered();
    f.StreamWidth = terms.Width();
    f.StreamHeight = terms.Height();
    f.Kbps = terms.Bitrate();
    f.StartFps = terms.StartFps();
    f.StreamCodec = terms.Codec();
  }
  return f;
}

void PcStreamChoices::ShowMenu(QWidget* anchor) {
  if (view_->Closed()) return;
  if (!menu_) {
    PcStreamMenu::Actions a;
    a.facts = [this] { return Facts(); };
    a.pick = [this](const std::string& id, const nlohmann::json& v) { Pick(id, v); };
    a.keys = [this](const std::vector<int32_t>& codes) {
      if (view_->Running()) view_->Client()->Input().SyncKeys(codes);
      menu_->hide();
      view_->Surface()->setFocus();
    };
    a.listWindows = [this] {
      if (view_->Running()) view_->Client()->Controls().ListWindows();
    };
    a.pickGame = [this] { PickGame(); };
    a.openUsb = openUsb_;
    a.pickWindow = [this](uint64_t window) {
      if (view_->Running()) view_->Client()->Controls().PickWindow(window);
      view_->Surface()->setFocus();
    };
    menu_ = new PcStreamMenu(view_, std::move(a));
  }
  menu_->ShowAt(anchor);
}

void PcStreamChoices::Pick(const std::string& id, const nlohmann::json& value) {
  // Settings that the running stream cannot change take effect through a new connection.
  const auto reconnect = [this] {
    if (menu_) menu_->hide();
    Reconnect();
  };
  const auto refill = [this] {
    if (menu_ && menu_->isVisible()) menu_->Fill();
  };
  const bool running = view_->Running();
  PcStreamClient* c = view_->Client();
  Log("menu: " + id + " = " + value.dump());
  if (id == "bitrate" && value.is_number_integer()) {
    const int32_t kbps = value.get<int32_t>();
    Base::Prefs::SetInt(PcStreamMenu::BitrateKey, kbps);
    if (running)
      c->Controls().SetBitrate(kbps > 0 ? kbps : StreamChoices::DefaultBitrate(c->Terms().Width(), c->Terms().Height(),
          c->Terms().StartFps(), c->Terms().Route() == Link::PylonarLink::RouteLocalTcp));
    refill();
  } else if (id == "height" && value.is_number_integer()) {
    Base::Prefs::SetInt(HeightKey, value.get<int32_t>());
    reconnect();
  } else if (id == "fps" && value.is_number_integer()) {
    const int32_t fps = value.get<int32_t>();
    Base::Prefs::SetInt(FpsKey, fps);
    if (running && c->Controls().SetFps(fps > 0 ? fps : view_->Sizing().Monitor().fps)) refill();
    else reconnect();
  } else if (id == "mode" && value.is_number_integer()) {
    Base::Prefs::SetInt(PcStreamMenu::ModeKey, value.get<int32_t>());
    if (running) c->Controls().SetMode(value.get<int32_t>());
    refill();
  } else if ((id == "codec" || id == "sound") && value.is_string()) {
    Base::Prefs::SetString(id == "codec" ? PcStreamMenu::CodecKey : PcStreamMenu::SoundKey, value.get<std::string>());
    reconnect();
  } else if (id == "monitor" && value.is_number_integer()) {
    monitor_ = value.get<int32_t>();
    reconnect();
  } else if (id == "shortcuts" && value.is_string()) {
    // The next key already goes so.
    Base::Prefs::SetString(PcStreamMenu::ShortcutsKey, value.get<std::string>() == PcStreamMenu::ShortcutsByPlace
                                                           ? PcStreamMenu::ShortcutsByPlace
                                                           : PcStreamMenu::ShortcutsByLetter);
    refill();
  } else if (id == "clipboard" && value.is_boolean()) {
    Base::Prefs::SetBool(PcStreamMenu::ClipboardKey, value.get<bool>());
    reconnect();
  }
}

void PcStreamChoices::HookWindows(PcStreamClient& c, const std::function<void(std::function<void()>)>& post) {
  c.Controls().WindowsListed = [this, post](const std::vector<StreamControls::ListedWindow>& list) {
    std::vector<PcStreamMenu::ListedWindow> shown;
    for (const auto& w : list) shown.push_back({w.Title, w.Program, w.Id});
    post([this, shown] {
      if (menu_ && menu_->isVisible()) menu_->ShowWindows(shown);
    });
  };
}

void PcStreamChoices::Close() {
  if (menu_) menu_->hide();
}

}  // namespace Pylonar::Companion
