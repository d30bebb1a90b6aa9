// The session tab that shows and controls another PC of the account through its stream. It
// owns one stream client at a time, the presenter (the player's window) and the drawn surface
// (after the presenter failed once), pauses the stream while the view cannot be seen, and
// releases everything when the tab closes. Its parts do the rest: the toolbar, the overlay
// with the card and the notice box, the reconnects, the stream's size, the stored choices
// with the menu, the host's pop-up windows and the shared clipboard.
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
#include "main/remote/viewer/ui/pc_stream_choices.h"
#include "main/remote/viewer/ui/pc_stream_clipboard.h"
#include "main/remote/viewer/ui/pc_stream_overlay.h"
#include "main/remote/viewer/ui/pc_stream_popups.h"
#include "main/remote/viewer/ui/pc_stream_presenter.h"
#include "main/remote/viewer/ui/pc_stream_retry.h"
#include "main/remote/viewer/ui/pc_stream_sizing.h"
#include "main/remote/viewer/ui/pc_stream_toolbar.h"
#include "main/link/peer.h"
#include "main/kit/session_view.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Companion {

class PcStreamSurface;

class PcStreamView : public QWidget, public UI::ISessionView {
 public:
  // The prefix of the tab's host identifier (the peer's identifier follows).
  static constexpr const char* HostPrefix = "pcstream:";
  static constexpr int64_t PauseAfterMs = 2000;
  static constexpr int64_t NoticeMs = 6001;

  // What the view uses of the program around it.
  struct Neighbours {
    // Whether the main window is in its full-screen mode.
    std::function<bool()> fullScreen;
    // How the view reaches the PC: the channel source of one attempt (none: no way there).
    std::function<PcStreamClient::ChannelSource(const Link::Peer&)> channels;
    // The menu offers the games picker while the stream runs, when there is one.
    PcStreamChoices::GamePickerFn gamePicker;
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

  // A new attempt (the one before is let go), and the view brought up to date with it.
  void Connect();
  void Refresh();
  // A notice: in the toolbar's line while the picture runs in the player, else in the box.
  void ShowNotice(const QString& text);

  // ---- its parts ----
  PcStreamToolbar& Toolbar() { return toolbar_; }
  PcStreamOverlay& Overlay() { return overlay_; }
  PcStreamRetry& Retry() { return retry_; }
  PcStreamSizing& Sizing() { return sizing_; }
  PcStreamChoices& Choices() { return choices_; }
  PcStreamPopups& Popups() { return popups_; }
  PcStreamClipboard& Clipboard() { return clipboard_; }

  // ---- read by the parts, the surface and the tests ----
  PcStreamClient* Client() const { return client_.get(); }
  // The current client for other threads (none once the view closed).
  std::shared_ptr<PcStreamClient> CurrentClient() const;
  bool FullScreen() const { return n_.fullScreen && n_.fullScreen(); }
  bool Closed() const { return closed_; }
  const Link::Peer& Peer() const { return peer_; }
  const std::string& PcName() const { return pcName_; }
  // The surface entered or left the captured mode.
  void CaptureChanged();
  PcStreamPads* Pads() const { return pads_.get(); }
  bool Running() const { return client_ && client_->Attempt().State() == 1; }
  bool SurfaceMode() const { return surfaceMode_.load(); }
  PcStreamPresenter* Presenter() const { return presenter_; }
  PcStreamSurface* Surface() const { return surface_; }
  QWidget* VideoPanel() const { return video_; }
  bool Paused() const { return paused_; }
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
  void FallBackToSurface(const std::string& text);
  std::function<void(std::function<void()>)> PosterFor(uint64_t generation);
  void Retire();
  void UpdatePadsActive();
  // The player's pictures a second, counted over the last tick.
  void CountPresented(int64_t now);
  void PauseWhileHidden(int64_t now);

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
  int32_t presenterFps_ = 0, presentedCount_ = 0;
  int64_t presentedAt_ = 0;
  int64_t noticeShownAt_ = 0;

  QWidget* video_ = nullptr;
  PcStreamPresenter* presenter_ = nullptr;
  PcStreamSurface* surface_ = nullptr;
  UI::UiTimer tick_;
  std::shared_ptr<PcStreamPads> pads_;
  std::atomic<bool> padsActive_{false};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  PcStreamToolbar toolbar_;
  PcStreamOverlay overlay_;
  PcStreamRetry retry_;
  PcStreamSizing sizing_;
  PcStreamChoices choices_;
  PcStreamPopups popups_;
  PcStreamClipboard clipboard_;
};

}  // namespace Pylonar::Companion
