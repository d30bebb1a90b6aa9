// The connection part of an RDP session view: checks the server's certificate and resolves
// the route off the UI thread, configures and starts the session, follows it (connected, the
// first picture, interruptions, the end) and decides what the end leads to: a message, the
// reconnect series, one retry without H.264, or a retry with the security fallback when the
// person agrees. It shows all this on the view's card. UI thread only.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/rdp_errors.h"
#include "main/hosts/host.h"
#include "main/network/reachability.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/session/routes.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::Rdp {

class RdpView;
class RailViewHook;
enum class RdpViewStatus { Connecting = 0, Connected = 1, Closed = 2 };

class RdpViewConnection {
 public:
  using Status = RdpViewStatus;
  // What the connection needs of its view beyond the view's own interface.
  struct Parts {
    // The host as the view shows it, and the password that replaces its own (for this view).
    const Hosts::Host& host;
    std::optional<std::string> passwordOverride;
    // The phone link's relays and the usage report (RdpView::Neighbours).
    PhoneRelay relay;
    std::function<void(const std::string&, bool, int64_t, const std::string&, const std::string&)> countUse;
    // This PC's local addresses (RdpView::Neighbours).
    std::function<std::string()> localAddresses;
    // The checks of a woken host (RdpView::Neighbours).
    Network::Reachability::Neighbours reach;
    // Whether the network is metered (RdpView::Neighbours; none: it is not).
    std::shared_ptr<MeteredNet> metered;
    // Whether the macro runner's input reaches a session.
    std::function<void(bool)> macroSession;
  };
  RdpViewConnection(RdpView& view, Parts parts);
  ~RdpViewConnection();

  // The monitors moved so that the first primary one starts at (0, 0); throws without one.
  static std::vector<FreeRdpSurface::Monitor> FromPrimary(std::vector<FreeRdpSurface::Monitor> monitors);
  // The drive arguments to try for a shared folder, in order.
  static std::vector<std::string> DriveArgs(const std::string& folder);
  // The host ids whose H.264 graphics failed in this run.
  static std::set<std::string>& AvcOff();

  // Starts once, when the view is first shown.
  void StartOnce();
  // The surface's reports.
  void OnConnected();
  void OnInterrupted(bool interrupted);
  void OnDisconnected(uint32_t code, const std::string& text);
  void OnCertificate(const std::string& host, int32_t port, const std::string& fingerprint, const std::string& subject,
                     FreeRdpSurface::CertKind kind);
  // The person's cancel while connecting: the view asks to close.
  void CancelConnect();
  // Ends the session with a message on the card (once).
  void EndWith(const std::string& message);
  // The view closes: every wait and timer of the connection ends. False when it was closed
  // already and its session is gone.
  bool Close();

  Status CurrentStatus() const { return status_; }
  ErrorKind LastErrorKind() const { return errorKind_; }
  const std::optional<Routes::Route>& Route() const { return route_; }
  bool Live() const { return live_; }
  bool MultiMonitor() const { return multiMonitor_; }
  bool WaitingFirstPicture() const { return waitingFirstPicture_; }
  bool ReopenedAutomatically() const { return reopenedAutomatically_; }
  void SetReopenedAutomatically(bool on) { reopenedAutomatically_ = on; }
  bool AutoReopen() const { return autoReopen_; }
  int64_t StateChangeMs() const { return stateChangeMs_; }
  int64_t ConnectedSinceMs() const { return connectedSinceMs_; }
  bool SecurityFallbackUsed() const { return securityFallbackUsed_; }
  const std::string& AudioMode() const { return audioMode_; }
  // The RemoteApp hook of a RemoteApp host's session, from its start until the view closes.
  RailViewHook* Rail() const { return rail_.get(); }

 private:
  bool Metered() const { return p_.metered && p_.metered->IsMetered(); }
  void Start();
  void Connect();
  bool ScheduleReconnect(const Classified& error, bool wasConnected, const std::string& message,
                         const std::string& detail);
  void ConnectionLost(const std::string& log, const std::string& detail);
  void ShowEnd(const std::string& message, const std::string& detail);
  void EndBeforeStart(const std::string& message);
  void ShowSurface();
  void SetStatus(Status s);
  void ReportUse(bool success, const std::string& kind);
  void Reopen(bool automatic);
  void ShowWakeWait(bool waiting);
  std::vector<std::string> ConnectArgs();
  void ShareFolder();
  void FirstPictureTick();
  // A session that stayed up a while leaves its series of automatic reconnects behind.
  void ForgetStableSeries();
  // Ends a connection whose log-on the server refused (it dropped before the first picture).
  void RefusedBeforePicture();
  CertTrust::Asker DialogAsker();

  RdpView& v_;
  const Parts p_;
  const Hosts::Host& host_;
  std::unique_ptr<RailViewHook> rail_;
  // Alive while the connection is: the waits off the UI thread check it before they report.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Status status_ = Status::Connecting;
  ErrorKind errorKind_ = ErrorKind::None;
  std::optional<Routes::Route> route_;
  std::string audioMode_, beforeWake_;
  int64_t startMs_ = 0, connectedSinceMs_ = 0, stateChangeMs_ = 0;
  bool started_ = false, closing_ = false, givenUp_ = false, live_ = false, waitingFirstPicture_ = false;
  bool avcOn_ = false, securityFallbackUsed_ = false, usageReported_ = false, autoReopen_ = false;
  bool reopenedAutomatically_ = false, preChecked_ = false, multiMonitor_ = false;
  // Set when the view ends; the waits off the UI thread read it.
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
  struct PendingCert {
    std::string Key, Subject, Stored, New;
  };
  std::optional<PendingCert> pendingCert_;
  UI::UiTimer firstPicture_, countdown_, interruption_;
  // While a session over the local network is interrupted: whether this PC moved to another
  // network, which ends the wait at once (the addresses of the last connect or resume).
  UI::UiTimer routeWatch_;
  RouteWatch routes_;
  int64_t interruptedAtMs_ = 0;
  std::string LocalAddresses() const;
  void WatchRoute();
  int64_t firstPictureStart_ = 0, firstPictureFrames_ = 0;
  // When the session's last interruptions began (tick clock).
  std::vector<int64_t> interruptions_;
};

}  // namespace Pylonar::Rdp
