// The viewer's side of one stream of another PC of the account: it asks for a stream channel
// to that PC, negotiates (start, confirmation, acceptance or refusal), then runs the session:
// control messages as JSON on the channel both ways, video units and sound as kind-2 frames,
// the UDP video path (datagrams rebuilt by a VideoAssembler) with optional reliable lanes for
// control, the WebRTC video channel, frame epochs and loss recovery. Units go to the
// presenter's sink or to the client's StreamDecoder, sound to its PcStreamSound.
//
// One object per attempt: once stopped, a new one is made to restart.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/stream/lane_host.h"
#include "main/remote/viewer/pc_stream_sound.h"
#include "main/remote/viewer/stream_decoder.h"
#include "main/link/link.h"
#include "main/link/rtc_peer.h"

namespace Pylonar::Link {
class VideoAssembler;
class RawVideoClient;
class StreamLane;
}  // namespace Pylonar::Link

namespace Pylonar::Companion {

// The messages waiting for the send loop. Droppable ones (pointer and relative moves) are
// refused while DropAt or more wait; the others are always taken while the queue is open.
class OutgoingQueue {
 public:
  static constexpr size_t DropAt = 256;
  // False when dropped or the queue was completed.
  bool Add(nlohmann::json message, bool droppable) {
    return q_.TryAdd(std::move(message), droppable ? DropAt : SIZE_MAX);
  }
  // Waits; none once completed and empty.
  std::optional<nlohmann::json> Take() { return q_.Take(); }
  void Complete() { q_.Complete(); }
  size_t Size() { return q_.Size(); }

 private:
  JsonQueue q_;
};

class PcStreamClient {
 public:
  using Json = nlohmann::json;
  using ChannelPtr = Link::PylonarLink::ChannelPtr;
  // The phone-link service's stream channel to the PC: waits at most `timeoutMs`; none on a
  // time-out, an exception on any other failure.
  using ChannelSource = std::function<ChannelPtr(int64_t timeoutMs, bool directFirst)>;

  struct Choices {
    int32_t BitrateKbps = 0;  // 0: automatic
    std::string Codec;        // H.264 unless HEVC or AV1 is named and decodable
    int32_t Monitor = 0;
    std::string Sound;  // empty: here and on the PC; OnlyHere: here alone; NoSound: none
    bool Clipboard = false;
    int32_t Mode = 0;
  };
  static constexpr const char* NoSound = "off";
  static constexpr const char* OnlyHere = "here";

  static constexpr int64_t ChannelWaitMs = 25000;
  static constexpr int64_t AnswerWaitMs = 30000;
  static constexpr int64_t NoDataMs = 10000;
  static constexpr int64_t TickMs = 500;
  static constexpr int64_t StopDelayMs = 300;
  static constexpr size_t MaxUnit = 8388608;
  static constexpr size_t MaxPending = 120;
  static constexpr int64_t NoUnitMs = 2000;
  static constexpr int64_t RawAliveMs = 3000;
  static constexpr int64_t WatchMs = 20;
  static constexpr int64_t RtcOpenMs = 5000;
  // A UDP path to a private address that is quiet this long gets an ICMP echo every as long.
  static constexpr int64_t KeepAliveMs = 1000;
  static constexpr int EchoWaitMs = 500;
  static constexpr size_t MaxPointerImage = 524287;
  static constexpr size_t RtcSendLimit = 196608;
  static constexpr const char* RawTag = "udp";
  static constexpr const char* RtcTag = "webrtc";
  // Lanes are off when this variable holds "0".
  static constexpr const char* LanesVariable = "PYLONAR_STREAM_LANES";

  PcStreamClient(std::string peerName, ChannelSource source);
  ~PcStreamClient();
  PcStreamClient(const PcStreamClient&) = delete;
  PcStreamClient& operator=(const PcStreamClient&) = delete;

  // ---- filled in by the view before Start ----
  Choices Choice;
  std::function<void()> Changed;
  std::function<void(const std::string&)> NoticeText;
  std::function<void(double, double, bool)> PointerMoved;
  std::function<void(const std::vector<uint8_t>&, int, int)> PointerShape;
  // A pop-up window of the host shown, changed or closed: the message whole.
  std::function<void(const Json&)> PopupMessage;
  // A force-feedback request of the host for a gamepad: pad, low and high strengths (0..1),
  // duration in ms.
  std::function<void(int, double, double, int)> Rumble;
  // The one program to stream: a pinned app's id, else a process's file name (both empty: the
  // screen).
  std::string AppFirst, AppSecond;
  // A game of the PC's library to start and show (empty: none).
  std::string Game;
  // The host's answer to ListWindows, in its order.
  struct ListedWindow {
    std::string Title, Program;
    uint64_t Id = 0;
  };
  std::function<void(const std::vector<ListedWindow>&)> WindowsListed;
  // Clipboard text copied on the host (never empty).
  std::function<void(const std::string&)> ClipboardFromHost;
  // Asked when the host wants a confirmation; false declines.
  std::function<bool()> AskConfirm;
  // The presenter's sink: true when it took the unit.
  std::function<bool(const std::vector<uint8_t>&, bool, int64_t)> FrameSink;
  std::function<void(int, int)> SizeChanged;
  // Whether this PC decodes a codec (HEVC, AV1); H.264 always.
  std::function<bool(const std::string&)> CanDecode;
  // The decoder's pictures (when no sink takes the units).
  StreamDecoder::PictureFn PictureReady;
  // Milliseconds of a steady clock; tests put a fake one here before Start.
  std::function<int64_t()> Clock;
  // Tests drive Tick themselves.
  bool RunTickLoop = true;

  // Negotiates on a thread of its own. The display size is that of a virtual display made for
  // the view (0: the stream's size).
  void Start(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t fps,
             int32_t displayWidth = 0, int32_t displayHeight = 0);
  // Sends the goodbye and stops 300 ms later without an end reason.
  void End();
  // Control message to the host; false when it was not sent (not running, dropped).
  bool Send(Json message, bool droppable = false);
  void RequestKeyFrame();
  // Frame rate 15..StartFps; false (nothing sent) otherwise.
  bool SetFps(int32_t fps);
  // Clamped to 1 000..80 000 kbit/s, stored and sent.
  void SetBitrate(int32_t kbps);
  // One pass of the tick loop.
  void Tick();
  // The view's new size, the viewer's screen and the size of a virtual display for the view
  // (0: the stream's size).
  void Resize(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t displayWidth = 0,
              int32_t displayHeight = 0);
  // The host's windows (answered through WindowsListed), and the one to stream (0: the whole
  // screen).
  void ListWindows();
  void PickWindow(uint64_t window);
  // Text copied here, for the host's clipboard: false (nothing sent) unless the host shares
  // its clipboard and the text is not empty and at most MaxClipboardChars long.
  bool SendClipboard(const std::string& text);
  static constexpr size_t MaxClipboardChars = 1048576;
  // The density the virtual display is made for: its scale is 100 %.
  static constexpr int32_t BaselineDensity = 160;
  // Pauses the host's pictures while the view cannot be seen, and resumes them.
  void SetPaused(bool paused);
  // The pointer over one of the host's pop-up windows, as fractions of the picture.
  void SendPopupPointer(int32_t id, const std::string& action, const std::string& button, double x, double y);
  void SendWheel(int32_t delta, bool horizontal);
  // The pointer over the picture as fractions of it: action move, down or up, a button name
  // (left, middle, right; moves carry left); moves may be dropped when the link is behind.
  void SendPointer(const std::string& action, const std::string& button, double x, double y);

  // A key by its stream code (a virtual key, plus 256 for an extended key), in the order of
  // the keys and buttons before it.
  void SendKey(int32_t code, bool down);
  // A key combination: each key down in order, then each up in reverse order.
  void SyncKeys(const std::vector<int32_t>& codes);
  // A button change without a position (left, middle, right, x1, x2), in the same order.
  void SendExtraButton(const std::string& button, bool down);
  // Relative motion of the captured pointer; may be dropped when the link is behind.
  void SendRelativeMove(int32_t dx, int32_t dy);
  // The stream mode 0..2 (clamped).
  void SetMode(int32_t mode);

  static int32_t DefaultBitrate(int32_t width, int32_t height, int32_t fps, bool fastRoute);

  // ---- read by the view ----
  int State() const { return state_.load(); }
  bool Broken() const { return broken_.load(); }
  bool Connected() const { return connected_.load(); }
  std::optional<std::string> EndReason() const;
  int32_t Width() const { return width_.load(); }
  int32_t Height() const { return height_.load(); }
  int32_t Bitrate() const { return bitrate_.load(); }
  int32_t StartFps() const { return startFps_.load(); }
  // From the host's acceptance.
  int32_t MaxFps() const { return maxFps_.load(); }
  int32_t MonitorCount() const { return monitorCount_.load(); }
  bool AllMonitorsOffered() const { return allMonitors_.load(); }
  bool ExtraButtonsOk() const { return extraButtons_.load(); }
  bool ClipboardOk() const { return clipboardOk_.load(); }
  bool PadsOk() const { return padsOk_.load(); }
  std::string Codec() const;
  std::string VideoPath() const;
  // The link route of the channel (the link's route texts), empty before it opened.
  std::string Route() const;
  int32_t Epoch() const;
  size_t PendingFrames() const;
  int32_t Fps() const { return fps_.load(); }
  int32_t Kbps() const { return kbps_.load(); }
  int32_t RttMs() const { return rtt_.load(); }
  // Lane messages not yet acknowledged (none without lanes).
  size_t LaneOutstanding() const;
  // Lane datagrams may be sent (the host answered the lanes request).
  bool LanesOpen() const;
  StreamDecoder* Decoder() const { return decoder_.get(); }
  PcStreamSound* Sound() const { return sound_.get(); }

 private:
  class ClientLane;

  int64_t Now() const;
  void RunStart(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t fps);
  Json BuildStartRequest(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t fps);
  Json WaitAnswer();
  void Accept(const Json& answer);
  void Refuse(const Json& answer);
  void Stop(std::optional<std::string> reason);
  void Lost(const std::string& reason);
  void RaiseChanged();
  void Notice(const std::string& text);

  void ReceiveLoop();
  void SendLoop();
  void TickLoop();
  void Dispatch(const Json& m);
  void OnUnitPiece(const uint8_t* data, size_t n);
  void OnStats(const Json& m);
  // The window list and the clipboard.
  void DispatchMore(const std::string& type, const Json& m);

  // Video paths.
  void SetUpVideo(const Json& acceptance);
  void DeliverUnit(const std::vector<uint8_t>& unit, bool key, int64_t stamp);
  void OnFrame(const std::vector<uint8_t>& data, int64_t id, bool key, int32_t epoch, int32_t flags, int64_t stamp);
  void SwitchEpoch(int32_t epoch);
  void OnDatagram(const std::vector<uint8_t>& d, std::atomic<int64_t>& counter);
  void WatchVideo(std::shared_ptr<Link::VideoAssembler> assembler);
  void OpenVideo(Link::RtcPeer* peer, std::string token, std::shared_ptr<Link::VideoAssembler> assembler);
  void CloseVideo();
  void OpenLanes(const Json& acceptance, Json firstMessage);
  void AddVideoStats(Json& m);
  void KeepAlive(std::shared_ptr<Link::RawVideoClient> raw);

  std::string peerName_;
  ChannelSource source_;
  ChannelPtr channel_;
  std::mutex channelLock_;

  std::atomic<int> state_{0};
  std::atomic<bool> ending_{false}, broken_{false}, connected_{false};
  std::mutex stateLock_;
  mutable std::mutex textLock_;
  std::optional<std::string> endReason_;
  std::string route_, codec_;
  std::atomic<int32_t> width_{0}, height_{0}, bitrate_{0}, startFps_{0};
  std::atomic<int32_t> maxFps_{120}, monitorCount_{0};
  std::atomic<bool> allMonitors_{false}, extraButtons_{false}, padsOk_{false}, clipboardOk_{false};
  int32_t displayWidth_ = 0, displayHeight_ = 0;
  // The order of keys and buttons at the host (it skips anything not newer than the last).
  std::atomic<int64_t> inputSeq_{0};
  std::atomic<int32_t> fps_{0}, kbps_{0}, rtt_{-1};
  std::atomic<int64_t> lastReceive_{0};
  std::atomic<int64_t> bytesIn_{0}, rawBytes_{0}, rtcBytes_{0};
  int64_t lastStatsAt_ = 0, lastPictures_ = 0;
  int64_t startedAt_ = 0;
  int ticks_ = 0;

  OutgoingQueue outgoing_;
  std::unique_ptr<StreamDecoder> decoder_;
  std::unique_ptr<PcStreamSound> sound_;

  // The unit being put together from link chunks (receive loop only).
  std::vector<uint8_t> unitBuffer_;
  bool skipping_ = false;

  // Video path state, under deliveryLock_.
  mutable std::recursive_mutex deliveryLock_;
  bool ackFrames_ = false;
  bool firstUnitSeen_ = false;
  int32_t epoch_ = -1;
  struct Held {
    std::vector<uint8_t> Data;
    int64_t Stamp = 0;
    int32_t Epoch = 0;
    bool Key = false;
  };
  std::vector<Held> pending_;
  size_t pendingBytes_ = 0;
  bool pendingHasKey_ = false;
  std::shared_ptr<Link::VideoAssembler> assembler_;
  std::shared_ptr<Link::RawVideoClient> raw_;
  Link::RtcPeer::PipePtr rtcVideo_;
  std::optional<std::string> videoPath_;
  std::atomic<int64_t> lastRawDatagram_{0};
  std::shared_ptr<ClientLane> lanes_;

  std::thread starter_, stopper_, receive_, send_, tick_, video_, rtcOpener_, keepAlive_;
};

}  // namespace Pylonar::Companion
