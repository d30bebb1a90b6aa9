/*
 * Joins the friend hosting service and its window into one object that the tray can offer and
 * show. The constructor fills the service's neighbours with callbacks, starts the service and then
 * builds the window over it. Player changes come back through ShowPlayers to the floating bar,
 * whose hang-up ends the session.
 */
#include "main/app/program/play_together_wiring.h"

#include <QClipboard>
#include <QGuiApplication>

#include "main/app/program/application.h"
#include "main/app/program/webremote_wiring.h"
#include "main/cloud/cloud_account.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/serve/games/game_library.h"
#include "main/serve/input/local_input.h"
#include "main/serve/windows/stream_window.h"
#include "main/serve/windows/x_windows.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play_together/play_friend_window.h"
#include "main/ui/webbar/web_remote_bar.h"
#include "main/webremote/friends/friend_hosting.h"
#include "main/webremote/friends/invite_cloud.h"
#include "main/webremote/voice/friend_voice_host.h"

namespace Pylonar {
namespace {

using Json = nlohmann::json;

class PlayTogether final : public ProgramPlayTogether {
 public:
  PlayTogether(std::shared_ptr<Web::WebRemote> web, std::function<Cloud::CloudSync*()> cloud,
               std::function<QWidget*()> owner)
      : cloud_(std::move(cloud)), owner_(std::move(owner)) {
    Web::FriendHosting::Neighbours n;
    n.web = std::move(web);
    // Asked anew on each call, so a sign-in or sign-out after construction counts. The one object
    // must be both a CloudLink and a signed-in CloudAccount; a missing account fails both casts
    // and gives null.
    n.cloud = [this]() -> std::shared_ptr<Web::InviteCloud> {
      auto* link = dynamic_cast<Cloud::CloudLink*>(cloud_ ? cloud_() : nullptr);
      auto* account = dynamic_cast<Cloud::CloudAccount*>(cloud_ ? cloud_() : nullptr);
      if (!link || !account || !account->IsSignedIn()) return nullptr;
      return std::make_shared<Web::AccountInviteCloud>(link->Acct());
    };
    n.post = [](std::function<void()> fn) { UI::UiTimer::Post(std::move(fn)); };
    n.releaseButton = [](const std::string& button) {
      if (auto input = Companion::XLocalInput::ForSession()) input->Button(button, false);
    };
    n.activeWindow = [] { return Companion::XWindows::Active(); };
    n.pads = MakeWebPadBus();
    // hosting_ is still empty while this is set up, so it is read only when players are reported.
    // The bar's callback holds it weakly: a hang-up after the service is gone does nothing, and
    // the bar does not keep the service alive.
    n.players = [this](const std::vector<std::string>& names) {
      std::weak_ptr<Web::FriendHosting> hosting = hosting_;
      ShowPlayers(Application::CurrentBar()(), names, [hosting] {
        if (auto h = hosting.lock()) h->EndSession();
      });
    };
    voice_ = Web::FriendVoiceHost::Make();
    n.voiceHost = voice_;
    hosting_ = std::make_shared<Web::FriendHosting>(std::move(n));
    hosting_->Install();
    UI::PlayFriendWindow::Sources s;
    s.screens = [] { return static_cast<int>(QGuiApplication::screens().size()); };
    s.windows = [] {
      Json out = Json::array();
      for (const auto& w : Companion::StreamWindow::ListWindows()) {
        // This check must come first: value() throws on a JSON entry that is no object, and
        // w["window"] on a const object needs the key to exist.
        if (!w.is_object() || !w.contains("window")) continue;
        out.push_back(Json{{"title", w.value("title", "")}, {"process", w.value("program", "")},
                           {"path", w.value("path", "")}, {"handle", w["window"]}});
      }
      return out;
    };
    s.gameFolders = [] {
      std::vector<std::string> folders;
      // Hidden games and games without a folder are left out.
      for (const auto& [game, hidden] : Games::GameLibrary::All())
        if (!hidden && !game.Folder.empty()) folders.push_back(game.Folder);
      return folders;
    };
    s.copy = [](const QString& text) {
      if (auto* c = QGuiApplication::clipboard()) c->setText(text);
    };
    window_ = std::make_unique<UI::PlayFriendWindow>(*hosting_, std::move(s));
  }
  // The window was built on a reference to *hosting_, so it goes before the service quits. Quit
  // runs while cloud_ and owner_ still exist, as the service's callbacks capture this.
  ~PlayTogether() override {
    window_.reset();
    hosting_->Quit();
  }
  bool Offered() override { return hosting_->Enabled(); }
  void Show() override { window_->Show(owner_ ? owner_() : nullptr); }

 private:
  std::function<Cloud::CloudSync*()> cloud_;
  std::function<QWidget*()> owner_;
  std::shared_ptr<Web::FriendVoiceHost> voice_;
  std::shared_ptr<Web::FriendHosting> hosting_;
  std::unique_ptr<UI::PlayFriendWindow> window_;
};

}  // namespace

void ShowPlayers(UI::WebRemoteBar* bar, const std::vector<std::string>& names, std::function<void()> end) {
  if (!bar) return;
  if (names.empty()) {
    // The bar is shared: it is hidden only if its key starts with PlayPrefix, so an empty list
    // leaves a bar shown for something else alone.
    if (bar->Key().rfind(UI::WebRemoteBar::PlayPrefix, 0) == 0) bar->Hide();
    return;
  }
  // With names {"Ann", "Bo"} the bar opens for "Ann", then SetPlayers gives it both.
  bar->ShowPlay(names.front(), std::move(end));
  bar->SetPlayers(names);
}

std::shared_ptr<ProgramPlayTogether> MakePlayTogether(std::shared_ptr<Web::WebRemote> web,
                                                      std::function<Cloud::CloudSync*()> cloud,
                                                      std::function<QWidget*()> owner) {
  return std::make_shared<PlayTogether>(std::move(web), std::move(cloud), std::move(owner));
}

}  // namespace Pylonar
