// The owner's window for playing a game with a friend in a browser: pick what to share, make
// an invite, show its code, link and QR code, let the friend in, then watch and manage the
// play session. Stages: pick, creating, invite, asking, connecting, session. One window at a
// time; opening it again brings it to the front. The object lives with the program (made by
// the tray's wiring) and holds the window while it is open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "main/kit/modal.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play_together/play_friend_keys.h"
#include "main/webremote/friends/play_together.h"

namespace Pylonar::UI {

class TextBlock;

class PlayFriendWindow {
 public:
  using Json = nlohmann::json;
  enum class Stage { Pick, Creating, Invite, Asking, Connecting, Session };

  static constexpr size_t MaxOtherWindows = 12;
  static constexpr int TitleMax = 46;

  struct Sources {
    std::function<int()> screens;
    // The visible top-level windows: {title, process, path, handle}.
    std::function<Json()> windows;
    // The folders of the installed games that are not excluded.
    std::function<std::vector<std::string>()> gameFolders;
    // Puts a text on the clipboard.
    std::function<void(const QString&)> copy;
  };

  struct Choice {
    QString label;
    int screen = 0;
    uint64_t window = 0;
    bool game = false;
  };
  // The share choices and the one selected first.
  static std::pair<std::vector<Choice>, int> Choices(int screens, const Json& windows, const std::vector<std::string>& gameFolders);
  static QString Countdown(int64_t remainingSeconds);

  PlayFriendWindow(Web::PlayTogether& service, Sources sources);
  ~PlayFriendWindow();

  void Show(QWidget* owner);
  void HandleStatus(const Json& message);

  Modal* Window() const { return window_; }
  Stage CurrentStage() const { return stage_; }
  int Generation() const { return generation_; }
  PlayFriendKeys& Keys() { return keys_; }
  std::string Link() const { return link_; }

 private:
  void RenderPick(std::optional<QString> message);
  void RenderCreating(bool more);
  void RenderInvite(const std::string& code, int64_t lifetime);
  void RenderOffered(const std::string& name);
  void RenderConnecting(const std::string& name);
  void RenderSession(std::optional<QString> message);
  void Begin(Stage stage, const QString& title);
  void SetContent(QWidget* body);
  QWidget* KeysRow();
  void RefreshKeysLine();
  Web::PlayTogether::Status StatusCallback();
  bool Current(int generation) const;

  Web::PlayTogether& service_;
  Sources sources_;
  PlayFriendKeys keys_;
  QPointer<Modal> window_;
  Stage stage_ = Stage::Pick;
  int generation_ = 0;
  UiTimer timer_;
  QPointer<TextBlock> keysLine_;
  boost::signals2::scoped_connection keysChanged_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::string link_;
};

}  // namespace Pylonar::UI
