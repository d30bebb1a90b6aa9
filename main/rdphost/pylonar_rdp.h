// The RDP host for paired devices: a device asks over its device link to use this PC
// through RDP; the host runs the system's shadow RDP server on a free port of 127.0.0.1 (by
// the service's session helper, or as its own child when the service cannot) and carries
// the RDP byte stream between the link and a local connection to that server.
//
// Around the carried connections it keeps an idle stop of the server (1.5 s after an
// orderly end, 10 s after a broken one or a failed request), a 10 s watch that keeps the
// service connection armed, an optional virtual display sized for the device, a move of a
// detached session to the console before the first connection, the console guard while a
// remote user works and a lock of the session afterwards, per-device refusals for 60 s when
// another device takes the PC over, and a 60 s refusal window after the local user stopped
// all RDP use. A request with the force flag passes a take-over refusal; the stop-all window
// belongs to the person here and runs its minute whatever a device asks.
//
// Who may connect: a device that finished the link handshake with this PC reaches the host;
// the server itself listens only on 127.0.0.1 and lets in only a client that signs in as
// this PC's user with that user's password (TLS, checked by the system's PAM). Before the
// first connection the listener is checked to belong to the server (the direct child's
// process, or this user for the service's server, which runs as this user), so another
// local program cannot stand in for it on a port freed a moment before.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/serve/neighbours/component_neighbours.h"
#include "main/link/link.h"
#include "main/link/tcp_client.h"
#include "platform/clock.h"

namespace Pylonar::ServiceLink {
class ConsoleGuard;
class PowerRequest;
}

namespace Pylonar::RdpHost {

using Link::PylonarLink::ChannelPtr;
using Link::TcpClient;

// A shadow server that the host started as its own child.
class DirectServer {
 public:
  virtual ~DirectServer() = default;
  virtual bool Exited() = 0;
  virtual pid_t Pid() = 0;
  virtual void Kill() = 0;
};

// Everything the host asks of its neighbours. MakeNeighbours fills the real ones; tests replace
// members with recording fakes.
struct PylonarRdpNeighbours {
  std::function<bool(const std::string& key, bool def)> setting;
  // A new connection to the service (checked server, wanted for ever).
  std::function<std::shared_ptr<Companion::ShadowLink>()> newSource;
  std::function<bool()> serviceUsable;
  std::function<bool()> serviceInstalled;
  std::function<bool()> serviceOutdated;
  std::function<bool()> sessionDisconnected;
  // False when a lock screen or sign-in screen is in front of the session.
  std::function<bool()> canOpenInputDesktop;
  // Locks the session; true when the system did.
  std::function<bool()> lockWorkStation;
  // The service link's report that the moved session is locked again (run in the background).
  std::function<void()> markLockedLater;
  std::function<void(bool block, bool hide, std::function<void()> onLocalInput)> guardBegin;
  std::function<void(bool on)> guardHold;
  std::function<void()> guardStop;
  std::shared_ptr<Companion::VirtualMonitor> monitor;  // none: no virtual display
  // The direct way: whether the server program is present, and its start.
  std::function<bool()> directFound;
  std::function<std::unique_ptr<DirectServer>(uint16_t port)> startDirect;
  // Whether the listener on 127.0.0.1:port is the server's (of this process id, or of this
  // user when pid is 0).
  std::function<bool(uint16_t port, pid_t pid)> listenerReady;
  std::function<std::shared_ptr<TcpClient>(uint16_t port, int64_t ms)> connectLocal;
  std::function<uint16_t()> freePort;
  // Keeps the PC awake while a connection is carried (none: nothing to hold).
  std::function<void(bool on, const std::string& name)> keepAwake;
  // Carries the stream until either side ends; true when the end was orderly.
  std::function<bool(const ChannelPtr&, const std::shared_ptr<TcpClient>&)> bridge;
  std::function<void(const ChannelPtr&, const nlohmann::json&)> sendJson;
  // Runs work off the timer thread (the idle stop).
  std::function<void(std::function<void()>)> runLater;
  std::function<void(const std::string&)> log;
};

// The real neighbours: the service link, logind, the program's console guard `guard` and
// keep-awake hold `awake` (none: no guard, no hold), the system's shadow server (its log in
// `logFolder`) on this session's display, the device link's bridge.
PylonarRdpNeighbours MakeNeighbours(std::shared_ptr<Companion::VirtualMonitor> monitor,
                                    std::shared_ptr<ServiceLink::ConsoleGuard> guard,
                                    std::shared_ptr<ServiceLink::PowerRequest> awake);

class PylonarRdp {
 public:
  // Setting keys (all default true but the guard's hide).
  static constexpr const char* HostSetting = "RdpHost";
  static constexpr const char* VirtualDisplaySetting = "RdpVirtualDisplay";
  static constexpr const char* LockAfterSetting = "RdpLockAfter";
  static constexpr const char* GuardBlockSetting = "RdpGuardBlock";
  static constexpr const char* GuardHideSetting = "RdpGuardHide";
  // The texts of the way the server was started, sent to the device.
  static constexpr const char* ModeNone = "none";
  static constexpr const char* ModeService = "service";
  static constexpr const char* ModeDirect = "direct";
  // The acceptance's members and the texts of the display situation.
  static constexpr const char* ModeKey = "mode";
  static constexpr const char* DisplayKey = "display";
  static constexpr const char* DisplayOpen = "virtual";
  static constexpr const char* DisplayPossible = "available";
  static constexpr const char* DisplayNone = "none";

  static constexpr int64_t OrderlyIdleMs = 1500;
  static constexpr int64_t BrokenIdleMs = 10000;
  static constexpr int64_t WatchMs = 10000;
  static constexpr int64_t BlockMs = 60000;
  static constexpr int64_t ConnectMs = 3000;
  static constexpr int64_t AvailableCacheMs = 60000;
  static constexpr int ListenRounds = 50;
  static constexpr int64_t ListenStepMs = 100;

  struct Conn {
    ChannelPtr Link;
    std::shared_ptr<TcpClient> Tcp;
    std::string PeerId;
    std::string PeerName;
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const Conn& o) const {
      return Link == o.Link && Tcp == o.Tcp && PeerId == o.PeerId && PeerName == o.PeerName && Width == o.Width &&
             Height == o.Height;
    }
  };

  explicit PylonarRdp(PylonarRdpNeighbours parts);
  ~PylonarRdp();
  PylonarRdp(const PylonarRdp&) = delete;
  PylonarRdp& operator=(const PylonarRdp&) = delete;

  // Answers one device's request; returns once its connection ended (true once taken).
  bool Handle(const ChannelPtr& link, const nlohmann::json& request);
  // The local user's action: stops all RDP use and refuses every request for 60 s.
  void StopAll();
  bool HasConnections();
  bool IsAvailable();
  // After the service was installed or removed.
  void ShadowChanged();
  // At the program's end.
  void Shutdown();

  // (any connection active, device name) when a connection starts or ends.
  boost::signals2::signal<void(bool, const std::string&)> Changed;
  // Raised by ShadowChanged so that the account's device entry can be announced again.
  std::function<void()> AnnounceLink;

  // State, for tests and the log.
  std::string Mode();
  bool Udp() { return false; }  // the system's server has no UDP transport
  bool MovedToConsole();
  bool GuardActive();
  int64_t BlockAllUntil();
  std::map<std::string, std::pair<std::string, int64_t>> Blocked();
  bool IsRunning();
  uint16_t Port();
  bool StopPending();
  bool WatchRunning();
  size_t Count();

  // dpi of a display scale in percent: 0 below 100, else scale x 160 / 100.
  static int DpiOf(int scale);

 private:
  struct TakeOverResult {
    bool hadConnections = false;
    bool heldGuard = false;
  };
  void Log(const std::string& line);
  void Refuse(const ChannelPtr& link, const std::string& reason);
  std::optional<std::string> CheckBlocked(const ChannelPtr& link, bool force);
  TakeOverResult TakeOver(const ChannelPtr& link, int32_t width, int32_t height);
  bool StartShadow(std::string& reason);
  void StopShadow(const std::string& reason);
  void StartStopTimer(int64_t ms);
  void IdleStop();
  void CloseMonitor();
  bool IsRunningLocked();
  bool WaitListening(uint16_t port, DirectServer* process);
  void WaitSettled();
  void Watch();
  void Carry(const ChannelPtr& link, const std::shared_ptr<TcpClient>& tcp, int32_t width, int32_t height);

  PylonarRdpNeighbours p_;
  std::recursive_mutex lock_;
  std::condition_variable_any left_;  // a carried connection left the list
  std::mutex resizeLock_;
  std::shared_ptr<Companion::ShadowLink> source_;
  bool sharedSource_ = false;
  std::unique_ptr<DirectServer> process_;
  uint16_t port_ = 0;
  std::string mode_ = ModeNone;
  std::vector<Conn> connections_;
  int32_t count_ = 0;
  std::unique_ptr<Sys::Timer> watchTimer_;
  std::unique_ptr<Sys::Timer> stopTimer_;
  // Idle stops handed to runLater and not yet finished: the host waits for them as it goes.
  std::mutex idleRunsLock_;
  std::condition_variable idleRunsDone_;
  int idleRuns_ = 0;
  bool stopPending_ = false;
  uint64_t stopGeneration_ = 0;
  std::unique_ptr<Companion::VirtualDisplay> monitor_;
  bool monitorWanted_ = false;
  bool movedToConsole_ = false;
  bool guardActive_ = false;
  int64_t blockAllUntil_ = 0;
  std::map<std::string, std::pair<std::string, int64_t>> blocked_;
  std::optional<std::pair<int64_t, bool>> available_;
};

}  // namespace Pylonar::RdpHost
