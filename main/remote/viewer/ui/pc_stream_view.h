// The session tab that shows and controls another PC of the account through its stream. It
// owns one stream client at a time, the presenter (the player's window), the drawn surface
// (after the presenter failed once) and the host's pop-up windows; it shows what the session
// is doing, reconnects by itself after a lost stream (after 1, 3 and 7 s), keeps the stream
// size matched to the view (after 700 ms of quiet, on 16 pixels of change), pauses the stream
// while the view cannot be seen, and releases everything when the tab closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "main/remote/viewer/pc_stream_client.h"
#include "main/remote/viewer/pc_stream_pads.h"
#include "main/remote/viewer/ui/pc_stream_presenter.h"
#include "main/link/peer.h"
#include "main/kit/session_view.h"
#include "main/kit/ui_timer.h"

class QLabel;
class QPushButton;
class QStackedLayout;

namespace Pylonar::UI {
class ConnectCard;
class TextBlock;
}

namespace Pylonar::Companion {

class PcStreamSurface;
class PcStreamPopWin;
class PcStreamMenu;
struct StreamMenuFacts;

class PcStreamView : public QWidget, public UI::ISessionView {
 public:
  // The prefix of the tab's host identifier (the peer's identifier follows).
  static constexpr const char* HostPrefix = "pcstream:";
  static constexpr int RetryDelays[3] = {1, 3, 7};
  static constexpr int64_t StreamUpResetMs = 9999;
  static constexpr int64_t ResizeQuietMs = 700;
  static constexpr int ResizeStep = 16;
  static constexpr int64_t PauseAfterMs = 2000;
  static constexpr int64_t NoticeMs = 6001;
  static constexpr int64_t ToolbarShownMs = 2500;
  static constexpr int CompactBelow = 820;
  static constexpr int64_t PlaceEveryMs = 200;
  // The stream-size setting (a picture height; 0 follows the view) and the frame-rate setting
  // (0: the monitor's rate).
  static constexpr const char* HeightKey = "pcStreamHeight";
  static constexpr const char* FpsKey = "pcStreamFps";

  // The PC's games picker: the picked game's id (empty: the desktop), none when dismissed.
  using GamePickerFn = std::function<std::optional<std::string>(QWidget* owner, const Link::Peer& peer,
                                                                const std::string& name)>;

  // What the view uses of the program around it.
  struct Neighbours {
    // Whether the main window is in its full-screen mode.
    std::function<bool()> fullScreen;
    // How the view reaches the PC: the channel source of one attempt (none: no way there).
    std::function<PcStreamClient::ChannelSource(const Link::Peer&)> channels;
    // The menu offers the games picker while the stream runs, when there is one.
    GamePickerFn gamePicker;
    // The USB devices panel over the view; the menu offers it while the stream runs, when set.
    std::function<void(QWidget* view)> openUsb;
    // The presenter's player calls (none: the media library's; tests wrap them to inject faults).
    std::optional<PcStreamPresenter::PlayerCalls> player;
  };

  PcStreamView(Link::Peer peer, std::string pcName, Neighbours neighbours = {}, QWidget* parent = nullptr);
  ~PcStreamView() override;

  // ---- the session-view contract ----
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return title_; }
  void SetTitle(std::optional<std::string> title) override;
  std::string DisplayName() const override;
  int State() const override { return Kind(); }
  QWidget* Widget() override { return this; }
  void Close() override;

  // 0 connecting, 1 running, 2 anything else.
  int Kind() const;
  boost::signals2::signal<void()> FullscreenRequested;
  boost::signals2::signal<void()> CloseRequested;

  void Connect();
  void Refresh();
  void ShowNotice(const QString& text);
  void RevealToolbar(bool atTop);
  void CancelRetry(bool reset);

  struct Size {
    int32_t w = 0, h = 0;
    bool operator==(const Size&) const = default;
  };
  struct Mode {
    int32_t w = 1920, h = 1080, fps = 60;
  };
  Size WantedSize() const;
  Mode MonitorMode() const;
  // The rules behind them, without widgets.
  static Size WantedSizeOf(double surfaceW, double surfaceH, double scaling, std::optional<Size> fullScreenClient,
                           int heightLimit);
  static int32_t FpsOfRefresh(double hz);
  // The three steps of a pop-up message (shown, changed, closed).
  void OnPopMessage(const nlohmann::json& m);
  // The shared clipboard: the host's text put on this PC's clipboard, and this PC's text sent
  // when the picture gets the keyboard (only when the host shares its clipboard, and never
  // the text that just came from it).
  void ClipFromPc(const std::string& text);
  // The next connection asks for one program of the PC (a pinned app's id, else a process's
  // file name), told with its label.
  void AskForApp(std::string first, std::string second, std::string label);
  // Opens the picker and connects again for the picked game (or the plain desktop).
  void PickGame();
  void ClipToPc();
  void PlacePopWins();
  void ClosePopWins();

  // ---- read by the surface and the tests ----
  PcStreamClient* Client() const { return client_.get(); }
  // The current client for other threads (none once the view closed).
  std::shared_ptr<PcStreamClient> CurrentClient() const;
  bool FullScreen() const { return n_.fullScreen && n_.fullScreen(); }
  // The surface entered or left the captured mode.
  void CaptureChanged();
  PcStreamPads* Pads() const { return pads_.get(); }
  // The menu (made when first opened) and what it is built from.
  void ShowMenu();
  PcStreamMenu* Menu() const { return menu_; }
  StreamMenuFacts MenuFacts() const;
  void OnMenuPick(const std::string& id, const nlohmann::json& value);
  int32_t MonitorChoice() const { return monitorChoice_; }
  bool Running() const { return client_ && client_->Attempt().State() == 1; }
  bool SurfaceMode() const { return surfaceMode_.load(); }
  PcStreamPresenter* Presenter() const { return presenter_; }
  PcStreamSurface* Surface() const { return surface_; }
  QWidget* VideoPanel() const { return video_; }
  QWidget* OverlayHost() const { return overlay_; }
  QWidget* NoticeBox() const { return notice_; }
  UI::TextBlock* MessageText() const { return message_; }
  UI::TextBlock* StatusText() const { return status_; }
  QWidget* Toolbar() const { return toolbar_; }
  int RetryCount() const { return retryCount_; }
  bool RetryPending() const { return retryTimer_.Running(); }
  std::optional<QString> RetryText() const;
  bool Paused() const { return paused_; }
  Size Sent() const { return {sentW_, sentH_}; }
  const std::map<int, PcStreamPopWin*>& PopWins() const { return popWins_; }
  int Connects() const { return connects_; }
  // The one-second tick, run by its timer (tests may run it at chosen times).
  void Tick();
  // Every client the view made and still holds events from.
  uint64_t Generation() const { return generation_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  struct Bridge;
  void BuildToolbar();
  void ApplyCompact();
  void BuildOverlay();
  bool CardHold();
  void RetryCheck();
  void UpdateStatus();
  void UpdateButtons();
  void AutoHideToolbar();
  void OnResizeTimer();
  void FallBackToSurface(const std::string& text);
  std::function<void(std::function<void()>)> PosterFor(uint64_t generation);
  void SetOverlay(QWidget* content);
  void Retire();
  void UpdatePadsActive();
  // The client's window-list and clipboard events.
  void HookWindowsAndClipboard(PcStreamClient& c, const std::function<void(std::function<void()>)>& post);
  std::string lastClipboard_;
  struct AppRequest {
    std::string first, second, label, game;
  };
  std::optional<AppRequest> appRequest_;
  void TakeAppRequest(PcStreamClient& c);

  Link::Peer peer_;
  std::string pcName_;
  Neighbours n_;
  Hosts::Host host_;
  std::optional<std::string> title_;
  std::shared_ptr<PcStreamClient> client_;
  std::shared_ptr<Bridge> bridge_;
  uint64_t generation_ = 0;
  int lastState_ = -1;
  int connects_ = 0;
  bool loadedOnce_ = false;
  bool closed_ = false;
  std::atomic<bool> surfaceMode_{false};
  bool paused_ = false;
  int64_t hiddenSince_ = 0;
  int32_t sentW_ = 0, sentH_ = 0;
  int32_t presenterFps_ = 0, presentedCount_ = 0;
  int64_t presentedAt_ = 0;
  int64_t streamStartAt_ = 0;
  int retryCount_ = 0;
  UI::UiTimer retryTimer_;
  uint64_t retryClient_ = 0, retryStartedClient_ = 0, retryFor_ = 0;
  QPointer<UI::ConnectCard> card_;
  uint64_t cardClient_ = 0;
  int64_t cardHoldUntil_ = 0;
  UI::UiTimer cardTimer_;
  int64_t noticeShownAt_ = 0;
  int64_t toolbarRevealAt_ = 0;
  std::optional<bool> compact_;

  QWidget* toolbar_ = nullptr;
  QWidget* video_ = nullptr;
  QWidget* overlay_ = nullptr;
  QWidget* overlayContent_ = nullptr;
  QWidget* notice_ = nullptr;
  UI::TextBlock* noticeText_ = nullptr;
  UI::TextBlock* status_ = nullptr;
  UI::TextBlock* message_ = nullptr;
  QPushButton *captureButton_ = nullptr, *endButton_ = nullptr, *closeButton_ = nullptr;
  struct CompactItem {
    QPushButton* button;
    QString label, glyph, tooltip;
  };
  std::vector<CompactItem> compactItems_;
  PcStreamPresenter* presenter_ = nullptr;
  PcStreamSurface* surface_ = nullptr;
  std::map<int, PcStreamPopWin*> popWins_;
  UI::UiTimer placeTimer_;
  UI::UiTimer tick_;
  UI::UiTimer resizeTimer_;
  std::shared_ptr<PcStreamPads> pads_;
  PcStreamMenu* menu_ = nullptr;
  QPushButton* menuButton_ = nullptr;
  int32_t monitorChoice_ = 0;
  std::atomic<bool> padsActive_{false};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::Companion
