// The helper's support session as a tab of the main window: the lobby (join a code or make a
// room) or a device's share, then the other PC's picture with the toolbar (mode, drawing,
// zoom, chat, clipboard, files, keys, full screen, end) and the chat laid over the picture.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "main/remote/support/support_helper.h"
#include "main/remote/support/ui/helper_chat.h"
#include "main/remote/support/ui/helper_ink.h"
#include "main/remote/support/ui/helper_rules.h"
#include "main/remote/support/ui/helper_zoom.h"
#include "main/kit/conn_info.h"
#include "main/kit/session_view.h"
#include "main/kit/ui_timer.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace Pylonar::Companion {

class HelperTab;

// The picture and the pointer, wheel and keys over it.
class HelperSurface final : public QWidget {
 public:
  // The keyboard setting the session views share: the desktop's shortcuts go to the other PC
  // always, in full screen only (the default), or never (any other value). The RDP page's
  // key-combination row sets it.
  static constexpr const char* KeyboardKey = "rdpKeyboardCapture";
  static constexpr const char* KeyboardAlways = "always";
  static constexpr const char* KeyboardFullScreen = "fullscreen";

  explicit HelperSurface(HelperTab& tab);
  ~HelperSurface() override;
  // Takes the keyboard from the desktop while focused and connected, as the setting asks.
  void UpdateKeyboardGrab();
  bool KeyboardGrabbed() const { return keyboardGrabbed_; }
  // A decoded picture (any thread): the newest is painted once per paint.
  void OnFrame(QImage frame);
  void SetRemotePointer(double x, double y, bool visible);
  // The other PC's pointer shape (a PNG): drawn at its pointer while watching, the surface's own
  // pointer while in control. UI thread.
  void SetRemoteCursor(const std::vector<uint8_t>& png, int hotX, int hotY);
  // The surface's pointer for the session's state now (drawing, in control or watching).
  void PickCursor();
  void ClearInk(bool tellPeer);
  HelperZoom::Layout CurrentLayout() const;
  // The widget point as a place on the picture, 0..1 each way (the middle without a picture).
  QPointF ToPicture(QPointF point) const;
  HelperRules::ViewSize ViewportSize() const;
  // Repaints once however many pictures arrive before the paint.
  void RequestRender();
  int RenderRequests() const { return requests_; }
  HelperZoom& Zoom() { return zoom_; }
  HelperInk& Ink() { return ink_; }
  bool HasFrame() const;
  // Lets go of everything the last session showed (its picture, its pointer and its ink), so
  // that the next one starts on an empty view.
  void Forget();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void HandleKey(QKeyEvent* e, bool down);
  void ReportSize();
  double Scaling() const;
  SupportHelper& Session() const;

  HelperTab& tab_;
  mutable std::mutex frameLock_;
  QImage frame_;
  std::atomic<bool> renderPending_{false};
  std::atomic<int> requests_{0};
  double pointerX_ = 0.5, pointerY_ = 0.5;
  bool pointerVisible_ = false;
  QImage cursor_;
  int cursorHotX_ = 0, cursorHotY_ = 0;
  std::map<int, int> pressed_;
  HelperInk ink_;
  HelperZoom zoom_;
  HelperRules::WheelRest wheelV_, wheelH_;
  bool drawing_ = false, panning_ = false;
  int swallowed_ = 0;
  bool keyboardGrabbed_ = false;
  QPointF panFrom_;
  UI::UiTimer sizeTimer_, inkTimer_;
  HelperRules::ViewSize reported_;
};

class HelperTab final : public QWidget {
 public:
  static constexpr const char* ObjectName = "PylonarHelperTab";
  HelperTab(std::shared_ptr<SupportHelper> session, std::string deviceId, std::string deviceName, QWidget* parent = nullptr);
  ~HelperTab() override;

  SupportHelper& Session() const { return *session_; }
  HelperSurface* Surface() const { return surface_; }
  HelperChat& Chat() { return *chat_; }
  bool DeviceMode() const { return !deviceId_.empty(); }
  bool Compact() const { return compact_; }
  bool WideLobby() const { return wide_; }
  void Refresh();
  void RebuildToolbar();
  // Whether the toolbar's buttons hold their glyphs alone at width `w`.
  bool CompactAt(int w) const;
  void ShowToast(const QString& text);
  // The one-second work: the countdown and the toast's end.
  void Tick();
  void ShareAgain();
  QString CountdownShown() const;
  bool ToastShown() const;
  // The other side's note over the picture (empty while hidden).
  QString NoteShown() const;
  std::string DisplayName(const std::optional<std::string>& title) const;
  // Set by the window before AfterFullscreen.
  bool FullScreen = false;
  // The window went into or out of full screen.
  void AfterFullscreen();
  // A device tab's share: ended when under way (the toolbar follows a moment later), else
  // asked for again.
  void DeviceShareToggle();
  static constexpr int64_t ShareToggleSettleMs = 800;
  // The rows of the connection window; each call is the next sample of the rates.
  std::vector<UI::InfoSection> ConnectionInfo();
  void ShowConnectionInfo();
  // The offered files with accept and decline (and both for all when more than one).
  void FillOffersMenu(QMenu& menu);
  // Opens the download folder, made first when missing.
  void OpenDownloads();
  // The system's opener of a folder (tests put their own).
  std::function<bool(const std::string& path)> Opener;

  boost::signals2::signal<void()> StatusChanged, FullscreenRequested, CloseRequested, ChromeChanged;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // A toolbar's content as built, not yet in the toolbar's layout: its rows, the first row and
  // its left part with the title, and the drawing tools when they show.
  struct Toolbar {
    QWidget* content = nullptr;
    QVBoxLayout* rows = nullptr;
    QHBoxLayout* row = nullptr;
    QHBoxLayout* left = nullptr;
    QWidget* title = nullptr;
    QWidget* ink = nullptr;
  };
  Toolbar FillToolbar();
  // The toolbar's width for its buttons in a tab `w` wide.
  int ToolbarRoom(int w) const;
  void BuildLobby();
  void BuildDeviceCentre();
  void PlaceOverlays();
  QWidget* Chip(const QString& text, const QString& colour);
  // The toolbar's shown button of that name (menus open below it).
  QWidget* Anchor(const char* name) const;
  void ZoomMenu(QWidget* anchor);
  void KeysMenu(QWidget* anchor);
  void OffersMenu(QWidget* anchor);
  void PickFiles();
  struct Gate;

  std::shared_ptr<SupportHelper> session_;
  std::string deviceId_, deviceName_, typedCode_, roomMode_;
  int lastPhase_ = -1;
  // Whether the lobby was last built for a signed-in account.
  bool lobbySignedIn_ = true;
  bool compact_ = false, wide_ = false;
  // What the toolbar's first row needs with the buttons' words (0 while the width rule gives
  // glyphs) and with the drawing tools beside the buttons (0 without them), and whether the
  // tools took a second row.
  int wordsNeed_ = 0, oneRowNeed_ = 0;
  bool twoRows_ = false;
  int64_t toastAt_ = 0;
  QWidget* toolbar_ = nullptr;
  QWidget* centre_ = nullptr;
  HelperSurface* surface_ = nullptr;
  QLabel *blocked_ = nullptr, *note_ = nullptr, *toast_ = nullptr;
  QScrollArea* lobby_ = nullptr;
  QWidget* deviceSlot_ = nullptr;
  QLabel* countdown_ = nullptr;
  QLineEdit* codeBox_ = nullptr;
  std::unique_ptr<HelperChat> chat_;
  std::shared_ptr<Gate> gate_;
  std::vector<boost::signals2::scoped_connection> links_;
  UI::UiTimer tick_, shareSettle_, focusCode_;
  // The connection window's previous sample.
  struct Sample {
    bool Taken = false;
    int64_t Tick = 0, Bytes = 0, Frames = 0;
  } sample_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The tab as a session of the shell.
class HelperTabView final : public UI::ISessionView {
 public:
  static constexpr const char* HostPrefix = "support-";
  // A room of this program (`deviceId` empty) or the screen a device of the account shares;
  // `helper` is what its session uses of the account and of WebRTC.
  explicit HelperTabView(SupportHelper::Neighbours helper, std::string deviceId = {}, std::string deviceName = {});
  ~HelperTabView() override;
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return title_; }
  void SetTitle(std::optional<std::string> title) override { title_ = std::move(title); }
  std::string DisplayName() const override { return tab_ ? tab_->DisplayName(title_) : host_.Title(); }
  int State() const override;
  QWidget* Widget() override { return tab_; }
  void Close() override;
  HelperTab* Tab() const { return tab_; }

 private:
  Hosts::Host host_;
  std::optional<std::string> title_;
  std::shared_ptr<SupportHelper> session_;
  QPointer<HelperTab> tab_;
  boost::signals2::scoped_connection forward_;
};

}  // namespace Pylonar::Companion
