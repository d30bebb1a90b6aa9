// The host side of a live stream of this PC's screen and sound to one viewer (another PC of
// the account) over a device link: the stream hook takes the channel and its first message,
// negotiates, starts the capture and encoder session of pylonar-stream, answers with the
// ready message and runs the control loop until the link closes. Video goes over the link
// (kind-2 frames), the UDP video path or a WebRTC data channel of the viewer's, each with the
// session's queue, pacing and rate adaptation. One viewer at a time: a request from another
// device takes the stream over.
//
// Also here: pointer shapes as PNG and the sleep after a viewer's goodbye.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/companion/desk_parts.h"
#include "main/companion/input/touch_input.h"
#include "main/companion/input/viewer_input.h"
#include "main/companion/stream/stream_item.h"
#include "main/companion/stream/stream_tap.h"
#include "main/link/link.h"
#include "main/link/udp/udp_neighbours.h"

namespace Pylonar::Companion {

// The windows of a streamed program in one session: the window follower, its popups and the
// window list. Made by the application for each session when it has them.
class SessionWindows {
 public:
  virtual ~SessionWindows() = default;
  // A viewer's message about windows, handled; false when it is none.
  virtual bool Handle(const nlohmann::json& message) = 0;
  // The desktop point of a pointer message aimed at a popup; none for other messages.
  virtual std::optional<std::pair<int, int>> PopupPoint(const nlohmann::json& message) = 0;
  // The desktop rectangle the picture shows while a window is captured; none otherwise.
  virtual std::optional<ViewRect> View() = 0;
  // After the viewer's pointer acted at a desktop point.
  virtual void PointerAt(int x, int y) = 0;
  // Stops its loops and waits for them.
  virtual void End() = 0;
};

// What the session gives its windows.
struct SessionWindowsAccess {
  // Runs a function on the session's encoder under its lock: its result, -1 without one.
  std::function<int32_t(const std::function<int32_t(void*)>&)> withEncoder;
  std::function<void(const nlohmann::json&)> send;
  // False while the desktop does not take this program's input.
  std::function<bool()> inputDesktop;
};

// What the stream sessions use of their neighbours; the application fills it at start-up.
struct StreamNeighbours {
  std::shared_ptr<LocalInput> input;
  std::shared_ptr<PenInput> pen;
  std::shared_ptr<TouchInput> touch;
  // The service route while this program's input cannot reach the desktop.
  std::function<bool()> serviceUsable;
  std::function<std::shared_ptr<SecureRoute>()> openRoute;
  // The whole screen that the service's absolute moves span (the capture when not given).
  std::function<ViewRect()> screen;
  // A session's gamepads, when the gamepad bus works.
  std::function<bool()> padsAllowed;
  std::function<std::shared_ptr<PadSink>(std::function<void(const nlohmann::json&)> send)> makePads;
  Link::UdpNeighbours udp;
  // The windows of a session (none: the session streams displays only).
  std::function<std::unique_ptr<SessionWindows>(const nlohmann::json& request, SessionWindowsAccess access)> windows;
  // The UDP video path may share the link port (off in tests that run several at once).
  bool udpOnLinkPort = true;
  // A second receiver of each session's stream (someone watching), made when the session
  // starts and closed when it ends; none: nobody can watch.
  std::function<std::shared_ptr<StreamTap>(const StreamTapInfo&)> openTap;
  std::function<void(const std::shared_ptr<StreamTap>&)> closeTap;
};

class LinkStream {
 public:
  using Item = StreamItem;
  using ChannelPtr = Link::PylonarLink::ChannelPtr;
  using Json = nlohmann::json;

  // The streaming setting (default on).
  static constexpr const char* StreamingSetting = "linkStreaming";
  static constexpr int64_t TakeOverNoticeMs = 500;
  static constexpr int64_t TakeOverWaitMs = 20000;
  static constexpr int64_t ShutdownWaitMs = 6000;

  static void SetNeighbours(StreamNeighbours neighbours);

  // The stream hook: false when the streaming setting is off (the request server answers);
  // true when the channel was taken.
  static bool Handle(const ChannelPtr& channel, const Json& request);
  // One session on the calling thread until the link closes.
  static bool ServeOne(const ChannelPtr& channel, const Json& request);
  // Ends streaming for good.
  static void Shutdown();
  // The device id of the running session's viewer.
  static std::optional<std::string> CurrentViewer();
  static std::string ExplainStartError(const std::string& error);
  static std::string DescribeDisplay(void* session);
  static std::string DescribeAudio(void* capture);
  // Sends the stopping error and closes the channel.
  static bool Refuse(const ChannelPtr& channel);
  // Tests: a fresh process-wide state (not stopping, nothing active).
  static void ResetForTests();
  // Tests: sessions running now (their threads included).
  static int RunningSessions();

  // ---- pictures and sleep ----
  // Rows top-down, each exactly width x 4 bytes (blue, green, red, alpha); bytes beyond
  // width x height x 4 are ignored. Throws std::invalid_argument for a width or height below
  // 1, std::out_of_range for too few bytes, std::runtime_error when encoding fails; never
  // returns part of a file.
  static std::vector<uint8_t> ToPng(const std::vector<uint8_t>& pixels, int32_t width, int32_t height);

  static constexpr int64_t SleepDelayMs = 1500;
  // The system's sleep (not hibernate, not forced); true when it accepted the request.
  inline static std::function<bool()> Suspend;
  // Waits SleepDelayMs on a background task, then asks the system to sleep; a refusal is
  // not looked at.
  static void SleepAfterGoodbye();
  // The system's own sleep through the login manager.
  static bool SystemSuspend();
};

}  // namespace Pylonar::Companion
