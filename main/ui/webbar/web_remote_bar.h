// The small floating bar that tells the person at this PC that someone is connected: a
// browser viewer, a browser on the gateway, a viewer of the link stream, a support helper or
// the friends of a play session. It names the peer, shows a status line and the buttons that
// fit the connection (end, chat, send files, share scope, the support room's switch). One
// object per process, made by the program and handed to the sessions; at most one bar is
// open, and showing one for another connection closes the previous one. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include "main/kit/ui_timer.h"

class QAbstractButton;
class QWidget;

namespace Pylonar::UI {

class BarWindow;

class WebRemoteBar {
 public:
  enum class Kind { Browser, Alternative, Gateway, LinkViewer, Support, Play };

  static constexpr const char* LinkPrefix = "link:";
  static constexpr const char* SupportPrefix = "support:";
  static constexpr const char* PlayPrefix = "play:";
  static constexpr int64_t BlinkMs = 550;
  static constexpr int TitleMaxWidth = 680;
  static constexpr int MinMaxWidth = 320;
  static constexpr int RightGap = 16;
  // Object names of the buttons.
  static constexpr const char* EndName = "barEnd";
  static constexpr const char* CompactName = "barCompact";
  static constexpr const char* ChatName = "barChat";
  static constexpr const char* FilesName = "barFiles";
  static constexpr const char* ScopeName = "barScope";
  static constexpr const char* SwitchAName = "barSwitchA";
  static constexpr const char* SwitchBName = "barSwitchB";
  static constexpr const char* SwitchCName = "barSwitchC";

  struct ScopeOption {
    QString label;
    std::string key;
  };

  // What the bar uses of the take-over guard, the chat window and the session. An empty file
  // picker is the toolkit's; other empty members leave their part out (no click counts as
  // this PC's user's, nothing is held, the guard is not told where the bar is) or their button.
  struct Neighbours {
    // Whether the click came from this PC's own user (strict), or only logs it (lenient).
    std::function<bool(const std::string& what, bool strict)> fromLocalUser;
    // Holds the guard while the file picker is open; the result releases it.
    std::function<std::function<void()>(const std::string& label)> hold;
    // The bar's rectangle in device pixels and its window (an empty rectangle clears it).
    std::function<void(QRect, uintptr_t)> setBarRect;
    std::function<void()> toggleChat;
    // The shared scope: its current key, its label, the choices, and the change (the change
    // runs on a worker thread).
    std::function<std::string()> scope;
    std::function<QString(const std::string&)> scopeLabel;
    std::function<std::vector<ScopeOption>()> scopes;
    std::function<void(const std::string&)> setScope;
    // The file picker (several files); empty on cancel.
    std::function<QStringList(QWidget* parent, const QString& title)> pickFiles;
  };

  explicit WebRemoteBar(Neighbours n = {});
  ~WebRemoteBar();
  WebRemoteBar(const WebRemoteBar&) = delete;
  WebRemoteBar& operator=(const WebRemoteBar&) = delete;

  // `mode`: the session's alternative mode.
  void Show(const std::string& name, std::function<void()> end, bool mode, bool gateway, bool linkViewer);
  // `roomFlag`: the room's watch-only flag; the files sink and the switches may be empty. The
  // switches: A the clipboard (off at the start), B the helper's control (on unless the room
  // is watch-only), C the helper's drawing on the screen (on).
  void ShowSupport(const std::string& name, bool roomFlag, std::function<void()> end,
                   std::function<void(bool)> switchA, std::function<void(std::vector<std::string>)> files,
                   std::function<void(bool)> switchB, std::function<void(bool)> switchC = {});
  void ShowPlay(const std::string& name, std::function<void()> end);
  void Hide();
  void HideLinkBar();
  // The helper's control changed elsewhere (the person said yes to the helper's ask, or the
  // guard took it back): the support bar's switch and title follow, nothing is called.
  void SetControl(bool on);
  void SetStatus(const std::string& text);
  void SetPlayers(const std::vector<std::string>& names);
  void SetChatBadge(int unread, bool requested);
  void PickAndSend();
  // The web remote keeps the console guard: every title says so.
  void SetConsoleGuard(bool on);
  bool HasFilesButton() const;

  QWidget* Window() const;
  std::optional<Kind> CurrentKind() const;
  std::string Key() const;
  QString LabelText() const;
  QAbstractButton* ButtonNamed(const char* objectName) const;
  bool Blinking() const { return blink_.Running(); }
  std::optional<QPoint> SavedPosition() const { return saved_; }

  // The bar's widest size: max(320, working-area width − 8), in device-independent units.
  static int MaxWidth(int workWidth);
  // Where a bar of `width` opens in the working area: the saved position when a screen holds
  // it, else top centre for support bars and top right for the others.
  static QPoint Placement(QRect work, int width, bool support, std::optional<QPoint> saved, bool savedOnScreen);

 private:
  friend class BarWindow;
  struct State;
  void Open(Kind kind, const std::string& key, const std::string& name, bool roomFlag, std::function<void()> end,
            std::function<void(bool)> switchA, std::function<void(std::vector<std::string>)> files,
            std::function<void(bool)> switchB, std::function<void(bool)> switchC);
  bool ReuseFor(const std::string& key);
  void Refresh();
  void Close();
  void Ended(BarWindow* window);
  void Dragged(QPoint position);
  void OnEnd();
  void OnCompact();
  void OnChat();
  void OnFiles();
  void OnScope();
  // `which`: 'a', 'b' or 'c'.
  void OnSwitch(char which, bool on);
  QString Title() const;
  std::string SupportTitle() const;
  bool Strict(const std::string& what) const;
  void Lenient(const std::string& what) const;

  Neighbours n_;
  QPointer<BarWindow> window_;
  std::unique_ptr<State> state_;
  UiTimer blink_;
  bool blinkOn_ = true;
  std::optional<QPoint> saved_;
  bool compact_ = false;
  bool consoleGuard_ = false;
};

}  // namespace Pylonar::UI
