// One RDP session tab: it owns the surface (the native session, its picture and local input)
// and a macro runner, checks the server's certificate, resolves the route, configures and
// starts the session, shows a card while there is no picture, decides what happens when the
// session ends (message, reconnect series, one retry without H.264, a retry with the security
// fallback when the person agrees), keeps the remote desktop the size of the view and feeds
// the connection information. A view never connects twice: every retry asks the connection
// start for a new view of the same host (ReconnectRequested); what must outlive a view lives
// in per-process tables keyed by host id. UI thread only.
#pragma once

#include <QPointF>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <tuple>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/macro_run.h"
#include "main/rdp/session/rdp_errors.h"
#include "main/rdp/session/rdp_info.h"
#include "main/rdp/session/rdp_keys.h"
#include "main/rdp/session/rdp_sizing.h"
#include "main/rdp/session/rdp_view_capture.h"
#include "main/rdp/session/rdp_view_card.h"
#include "main/rdp/session/rdp_view_connection.h"
#include "main/rdp/session/rdp_view_keys.h"
#include "main/rdp/session/routes.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/kit/ui_timer.h"
#include "main/sessions/session_kinds.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::Rdp {

class RdpView : public QWidget, public UI::ISessionView, public UI::RdpControls {
 public:
  using Status = RdpViewStatus;
  static constexpr int64_t ResizeDebounceMs = 450, FirstPictureTickMs = 500, CountdownTickMs = 500;
  static constexpr int64_t InterruptionLimitMs = 75000;
  // While a session over the local network is interrupted, this PC's addresses are compared
  // each second, from 3 s on.
  static constexpr int64_t RouteWatchMs = 1000;
  static constexpr int64_t RouteSettleMs = 3000;
  // A session that stayed up this long starts a new series of automatic reconnects when it
  // drops; a shorter one goes on with the series it came from (longer waits, a bounded end).
  static constexpr int64_t StableMs = 60000;
  // More interruptions than this within InterruptionWindowMs end the connection: the
  // session keeps dropping and resuming.
  static constexpr int32_t MaxInterruptions = 5;
  static constexpr int64_t InterruptionWindowMs = 60000;
  // Settings of this view (Prefs keys and defaults).
  static constexpr const char* AutoReconnectKey = "autoReconnect";
  static constexpr const char* GraphicsKey = "rdpH264";  // "off", "auto", "always"
  static constexpr const char* ClipboardKey = "rdpClipboard";
  static constexpr const char* AudioKey = "rdpAudio";  // "local", "remote", "off"
  // The microphone setting (default off); a host's option of the same key overrides it.
  static constexpr const char* MicrophoneKey = "rdpMicrophone";
  // The folder of this PC shared with every session (empty: none); a host opts out with
  // Hosts::Host::RdpOverrideBKey set to false.
  static constexpr const char* SharedFolderKey = "rdpSharedFolder";
  static constexpr const char* SharedFolderName = "Pylonar";
  // Lean sessions (Prefs::RdpTextOption): "always", "metered" (while the network is metered) or
  // "off". A lean session leaves the remote desktop's wallpaper, themes and animations out.
  static constexpr const char* LeanKey = "rdpLeanMode";
  static constexpr const char* LeanAlways = "always";
  static constexpr const char* LeanMetered = "metered";
  static constexpr const char* LeanOff = "off";
  static constexpr int64_t DropPasteMs = 300, DropHighlightMs = 500;

  // The program's macro windows, when it has them: the macro tool's click (which may fill the
  // menu to show), the macro list, and the tool's word and status line.
  struct MacroWindows {
    std::function<void(RdpView*, QMenu&)> ToolClick;
    std::function<void(RdpView*)> ShowList;
    std::function<std::string(const RdpView*)> StateWord, StatusLine;
  };
  // What a view uses of the program around it; an empty member takes the view's own answer.
  struct Neighbours {
    // The phone link's relays to hosts behind the person's own PCs (empty: none).
    PhoneRelay relay;
    // The usage report of a view: (protocol, success, seconds, network kind, error kind);
    // none: not counted.
    std::function<void(const std::string&, bool, int64_t, const std::string&, const std::string&)> countUse;
    // Empty members: the view's own macro menu, panel and texts.
    MacroWindows macroWindows;
    MacroRun::Neighbours macros;
    // This PC's own local addresses, compared after a drop (empty: RouteWatch::Snapshot).
    std::function<std::string()> localAddresses;
    // What the checks of a host woken a moment ago use while the view waits for it (empty
    // members: no linked PCs, the plain probe).
    Network::Reachability::Neighbours reach;
    // Whether the network is metered, for the cap and the lean settings of such networks
    // (none: it is not).
    std::shared_ptr<MeteredNet> metered;
    // Where the files a server copies are offered on this desktop (none: they are only logged).
    std::shared_ptr<RemoteClipboard> serverFiles;
    // The text recognition of screen reading and finding text (none: not available).
    std::shared_ptr<Ocr::IOcrEngine> ocr;
  };

  RdpView(Hosts::Host host, std::optional<std::string> passwordOverride, std::optional<Link::Peer> peer,
          Neighbours neighbours = {}, QWidget* parent = nullptr);
  ~RdpView() override;

  // What the person is asked about certificates (the program's dialogs unless a test sets it).
  std::optional<CertTrust::Asker> Asker;

  // ISessionView.
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return title_; }
  void SetTitle(std::optional<std::string> title) override { title_ = std::move(title); }
  int State() const override { return static_cast<int>(conn_->CurrentStatus()); }
  QWidget* Widget() override { return this; }
  bool Has(std::string_view feature) const override;
  void Close() override;

  // RdpControls.
  bool RailSession() const override { return false; }
  void SendCtrlAltDel() override;
  void FillKeysMenu(QMenu& menu) override;
  void FillDesktopKeysMenu(QMenu& menu) override;
  void FillZoomMenu(QMenu& menu) override;
  int ZoomPercent() const override;
  bool HasMacroRunner() const override { return true; }
  bool MacroRunning() const override { return macros_->Playing(); }
  bool MacroPaused() const override { return false; }
  std::string MacroStateLabel() const override;
  std::string MacroStatusText() const override;
  void MacroToolClick(QMenu& offer) override;
  bool HasSurface() const override { return surface_ != nullptr; }
  void ShowMacroPanel() override;
  // Ends the recording and stores it as a new macro of the host; its name, or none when
  // nothing was recorded.
  std::optional<std::string> SaveRecording();
  bool KeyboardHooked() const override { return capture_->Active() || (surface_ && surface_->KeyboardGrabbed()); }
  void ToggleKeyboardHook() override;
  std::optional<Link::Peer> LinkedPc() const override { return std::nullopt; }
  void OpenUsb() override {}
  std::string StatsText() const override;
  void ShowInfo(QWidget* owner) override;
  std::optional<Link::Peer> Device() const override { return peer_; }
  std::string ReconnectMarker() const override { return conn_->AutoReopen() ? "auto" : ""; }
  void SetReconnectMarker(const std::string& marker) override { conn_->SetReopenedAutomatically(marker == "auto"); }
  void SpanMonitors(const std::vector<UI::RdpControls::Monitor>& monitors) override;

  // Keys and typing.
  void SendKey(int32_t vk, bool down);
  void SendCombo(int32_t vk, bool ctrl, bool alt, bool shift, bool win);
  void TypeText(const std::string& text);
  void RunProgram(const std::string& command);
  std::optional<QImage> CurrentFrame() const;
  // Offers dropped files on the clipboard of every session that takes part, then clicks at the
  // drop point (view coordinates) and pastes; false when the files cannot be offered.
  bool DropFiles(const std::vector<std::string>& paths, QPointF point);

  // Monitors to span, given before the view connects (empty: one monitor the view's size).
  std::vector<FreeRdpSurface::Monitor> Monitors;

  // Keyboard capture (rdp_view_capture.h); every way of ending the session ends it too.
  RdpViewCapture& KeyCapture() { return *capture_; }

  // The split view's common size: the size this view wants for its pane (its own size with the
  // resolution preset, whatever size it was given), and the common size given to it (none:
  // follow the pane again). Views given a common size share their input.
  std::pair<int32_t, int32_t> WantedPaneSize() const;
  void SetPaneSize(std::optional<std::pair<int32_t, int32_t>> size);

  // The remote desktop's size and zoom (rdp_sizing.h).
  RdpSizing& Sizing() { return *sizing_; }

  // A device's fit (a phone watching the session): the remote desktop takes the device's size
  // and scale (100 % when `native`) until EndDeviceFit, whatever the view's own size, and
  // every updated rectangle of the picture goes to `dirty` on the library's thread. False when
  // the session is not connected.
  bool FitToDevice(int32_t width, int32_t height, int32_t percent, bool native, std::function<void(PixelRect)> dirty);
  void EndDeviceFit();
  // The device fit's size (Sizing().DeviceSize()), the picture's rectangles and the current
  // pointer shape (Surface()->CopyRegion, LastPointer) may be read from any thread while the
  // view lives. Handlers of the server's pointer shapes, by owner (UI thread):
  void AddPointerShapeHandler(const void* owner, std::function<void(const PointerShape&)> handler);
  void RemovePointerShapeHandler(const void* owner);

  // The connection information (rdp_info.h).
  using InfoRow = RdpInfo::Row;
  using InfoSection = RdpInfo::Section;
  std::vector<InfoSection> InfoSections();

  void EndWithMessage(const std::string& message);
  // A toast of the main window (also for a view in a window of its own).
  void Notify(const std::string& text, int durationMs, bool warning = false);
  bool IsLive() const { return surface_ && surface_->HasSession() && conn_->CurrentStatus() == Status::Connected; }
  Status CurrentStatus() const { return conn_->CurrentStatus(); }
  // The connection (rdp_view_connection.h): its route, errors, reconnect series and monitors.
  RdpViewConnection& Connection() { return *conn_; }
  // The card over the picture's place (rdp_view_card.h).
  RdpViewCard& Card() { return *card_; }
  FreeRdpSurface* Surface() const { return surface_; }
  // The RemoteApp card (none for other hosts).
  class RailCard* RailCardWidget();
  MacroRun& Macros() { return *macros_; }
  const std::optional<Routes::Route>& Route() const { return conn_->Route(); }


 protected:
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Target;
  // Whether the macro runner's input reaches a session.
  void SetMacroSession(bool on);
  RdpInfo::Reading Reading() const;

  Hosts::Host host_;
  const Neighbours neighbours_;
  std::optional<std::string> passwordOverride_;
  std::optional<Link::Peer> peer_;
  std::optional<std::string> title_;
  FreeRdpSurface* surface_ = nullptr;
  std::unique_ptr<Target> target_;
  std::unique_ptr<MacroRun> macros_;
  // The card, notice and drop highlight over the picture's place.
  std::unique_ptr<RdpViewCard> card_;
  std::unique_ptr<RdpViewCapture> capture_;
  std::unique_ptr<RdpViewConnection> conn_;
  std::unique_ptr<RdpViewKeys> keys_;
  std::map<const void*, std::function<void(const PointerShape&)>> pointerHandlers_;
  std::unique_ptr<RdpSizing> sizing_;
  UI::UiTimer resize_, dropHide_, dropPaste_;
  // The connection information part; the status line samples it from a const reading.
  std::unique_ptr<RdpInfo> info_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::Rdp
