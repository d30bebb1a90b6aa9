// A connected device's requests on this PC's desktop and session views. The desk keeps the
// view the device opened (the desktop in one of its modes, a session view, the frames view of
// an RDP session) and routes the device's keys, text, named actions, pointer, pen and wheel
// into it; its parts serve the rest: the monitor list and mirror (DeskMirror), the screen
// stream and the extended monitor (DeskStream), the frames view's tiles (DeskFrames), the
// session thumbnails (DeskThumbs) and the remote control of this program (DeskControl). One
// desk belongs to one device session; `DeviceDesks` serves every session's requests through
// desks of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/desk/desk_control.h"
#include "main/serve/desk/desk_frames.h"
#include "main/serve/desk/desk_mirror.h"
#include "main/serve/desk/desk_record.h"
#include "main/serve/desk/desk_stream.h"
#include "main/serve/desk/desk_thumbs.h"
#include "main/serve/listener/host.h"
#include "main/serve/neighbours/desk_neighbours.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class DeviceDesk : public std::enable_shared_from_this<DeviceDesk> {
 public:
  using Json = nlohmann::json;
  using SendFn = DeskSendFn;
  using Budget = DeskBudget;
  using Neighbours = DeviceDeskNeighbours;
  using NeighboursPtr = DeviceDeskNeighboursPtr;

  // Fixed texts of the protocol.
  static constexpr const char* DesktopId = "desktop";
  static constexpr const char* FramesMode = "mirror";
  static constexpr const char* SessionMode = "session";
  static constexpr const char* PlainMode = "plain";
  static constexpr const char* InputMode = "input";
  static constexpr const char* PointerMode = "desktop";
  static constexpr const char* ExtendedMode = FramesMode;
  static constexpr const char* MonitorMode = "monitors";
  static constexpr const char* Left = "left";
  static constexpr const char* Right = "right";
  static constexpr const char* Middle = "middle";
  static constexpr int MoveCap = 500, WheelCap = 10;
  static constexpr const char* SessionKeys[4] = {"ctrl-alt-del", "win", "alt-tab", "fullscreen"};

  // `budget` gives the session's budget now; null neighbours: none of them.
  DeviceDesk(NeighboursPtr neighbours, SendFn send, std::function<Budget()> budget, std::string deviceName = {},
             std::string deviceId = {});
  ~DeviceDesk();

  // Handles one request of an authenticated session; `ack` acknowledges it. False when the
  // kind is not one of the desk's.
  bool Handle(const Json& message, const std::function<void()>& ack);
  // Leaves every view and stops the mirror (the session ends).
  void Close();

  // Pieces with rules of their own.
  static std::optional<std::string> TerminalKey(int vk, bool ctrl, bool alt, bool shift);
  static uint32_t RdpButtonFlag(const std::string& button);
  static std::string ButtonName(const Json& message);
  static std::string MachineName();

  // The view the device has open: the desktop in a mode (empty outside one), and the parts
  // that serve each kind of view and the remote control.
  std::string DesktopMode() const;
  DeskMirror& Mirror() const { return *mirror_; }
  DeskStream& Stream() const { return *stream_; }
  DeskFrames& Frames() const { return *frames_; }
  DeskThumbs& Thumbs() const { return *thumbs_; }
  DeskControl& Control() const { return *control_; }

  // One handler per request kind, and their table (desk_handlers.h, private to the library).
  struct Handlers;

 private:
  void OnKeys(const std::string& kind, const Json& m, const std::function<void()>& ack);
  void RunAction(const std::string& name, const std::function<void()>& ack);
  void RelativeMove(double dx, double dy);
  void DesktopPointer(const Json& m, const MonitorRect& r);
  void Press(const std::string& button, bool down);
  // The view the device opened in the session mode (none on the desktop).
  std::shared_ptr<DeskView> SessionView() const;
  void OpenView(const Json& m);
  bool OpenDesktop(const std::string& mode);
  void SendViewOpened(const std::string& id, const std::string& mode, const std::string& kind, bool rdp,
                      const std::string& title, const std::string& subtitle);
  // Leaves the view open now (the desktop's mode with the buttons it holds, a session view).
  void LeaveView();
  void EndDesktop();

  const NeighboursPtr n_;
  const SendFn send_;
  const std::string deviceName_;
  std::atomic<bool> closed_{false};

  // The view open now and the input into it.
  mutable std::mutex m_;
  bool desktop_ = false;
  std::string desktopMode_;
  std::shared_ptr<DeskView> sessionView_;
  std::set<std::string> pressed_;
  double rx_ = 0, ry_ = 0;
  bool penUsed_ = false;

  const std::shared_ptr<DeskMirror> mirror_;
  const std::shared_ptr<DeskStream> stream_;
  const std::shared_ptr<DeskFrames> frames_;
  const std::shared_ptr<DeskThumbs> thumbs_;
  const std::unique_ptr<DeskControl> control_;
};

// Every device session's requests, each through a desk of its own made at its first request
// and closed when the session ends. One for the program, held by the companion host's
// neighbours.
class DeviceDesks {
 public:
  using Json = nlohmann::json;
  explicit DeviceDesks(DeviceDesk::NeighboursPtr neighbours) : neighbours_(std::move(neighbours)) {}
  // True when the desk served the request.
  bool Handle(const std::shared_ptr<CompanionHost::Link>& session, const Json& message);
  void Ended(const CompanionHost::Link* session);
  // The sessions list paired devices are told: this PC's desktop, then every session of the
  // main window in its order; read on the UI thread (waited for from other threads, at most
  // UiWaitMs; only the desktop when the UI thread does not answer or there is no window).
  static constexpr int64_t UiWaitMs = 5000;
  Json SessionList();
  // Session kinds and states in the list.
  static constexpr const char* DesktopKind = "desktop";
  static constexpr const char* RdpKind = "rdp";
  static constexpr const char* SessionKind = "session";
  static constexpr const char* ConnectingState = "connecting";
  static constexpr const char* ConnectedState = "connected";
  // Ended RDP and SSH views, and every view of another kind.
  static constexpr const char* OtherState = "other";

 private:
  const DeviceDesk::NeighboursPtr neighbours_;
  std::mutex mu_;
  std::map<const CompanionHost::Link*, std::shared_ptr<DeviceDesk>> desks_;
};

}  // namespace Pylonar::Companion
