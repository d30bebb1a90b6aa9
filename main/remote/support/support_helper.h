// The helper's side of a remote support session: one object per support view. It makes or
// joins a support room through the room service, or opens a screen a device of the account
// shares, connects a WebRTC peer to the other side (one direct attempt, then one relayed),
// runs the connected session on the support channel (picture, keep-alive, stall watch, the
// host's permissions, input, clipboard, drawing, files both ways) and ends it.
//
// Entry points come from the view's thread and never block; the room calls and attempts run
// on threads of their own, the channel's handler on the channel's thread, the keep-alive on
// the clock's timer and the file loop on its own thread. Events are raised on whichever
// thread changed the state. `Generation` separates sessions: work started under one value
// stops once it moves on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/remote/support/helper_drawing.h"
#include "main/remote/support/helper_peer.h"
#include "main/remote/support/helper_received_files.h"
#include "main/remote/support/helper_replies.h"
#include "main/remote/support/helper_sent_files.h"
#include "main/serve/support/support.h"
#include "platform/clock.h"

namespace Pylonar::Network {
struct HttpRequest;
}

namespace Pylonar::Companion {

class StreamDecoder;

class SupportHelper : public std::enable_shared_from_this<SupportHelper> {
 public:
  using Phase = Support::Phase;
  using Json = nlohmann::json;

  // What the helper uses of the cloud account and of WebRTC; made by the program, by a test
  // for itself. An empty member: the account is signed out, or no peers can be made.
  struct Neighbours {
    // Adds the account's bearer token to a request; throws when signed out.
    std::function<void(Network::HttpRequest&)> authorize;
    std::function<std::string()> deviceId;
    // The account's small notes (share views).
    std::function<void(const std::string& key, const nlohmann::json& note)> putNote;
    std::function<std::optional<nlohmann::json>(const std::string& key, const std::string& field, int64_t waitMs)> getNote;
    std::function<void(const std::string& key)> deleteNote;
    HelperPeerMaker newPeer;
  };

  // Session.
  static constexpr int64_t PingMs = 2000;
  static constexpr int64_t LostMs = 20000;
  static constexpr int64_t StallMs = 5000;
  static constexpr int64_t EndDisposeMs = 300;
  static constexpr int PeerNameMax = 40;
  static constexpr int LabelMax = 300;
  static constexpr int StatusDetailMax = 50;
  static constexpr int DefaultViewWidth = 1280, DefaultViewHeight = 720;
  // Messages.
  static constexpr size_t ChatMax = 2000;
  static constexpr size_t ClipMax = 524288;
  static constexpr int CursorMax = 512;
  static constexpr int LoggedErrors = 3;
  // Input.
  static constexpr int KeyMax = 511;
  static constexpr int WheelMax = 20;
  // Connection setup.
  // The room service's clients are the host side's (Support::RoomClient).
  static constexpr int64_t HttpTimeoutMs = Support::HttpTimeoutMs;
  static constexpr int64_t EndTimeoutMs = Support::EndTimeoutMs;
  static constexpr int64_t DefaultLifetimeS = 600;
  static constexpr int64_t ExpiryGraceMs = 5000;
  static constexpr int MaxFailures = 20;
  static constexpr int64_t BackOffMs = 1500;
  static constexpr int64_t MaxBackOffMs = 15000;
  static constexpr int64_t ExceptionWaitMs = 2000;
  static constexpr int64_t AnswerWaitMs = 120000;
  static constexpr int64_t DirectPipeMs = 15000;
  static constexpr int64_t RelayPipeMs = 20000;
  static constexpr int64_t ShareAnswerMs = 60000;
  static constexpr int64_t NoteWaitMs = 25000;
  static constexpr int64_t NoteRetryMs = 800;
  // Files.
  static constexpr int64_t LargestFile = 2147483648LL;
  static constexpr const char* ShareKind = "support-share";
  static constexpr const char* ShareBusyMarker = "share-busy";
  static constexpr const char* ShareFailureCode = "failed";

  using Pending = HelperReceivedFiles::Pending;
  enum class Result { Connected, Stopped, Failed };

  static std::shared_ptr<SupportHelper> Create(Neighbours n);
  ~SupportHelper();
  SupportHelper(const SupportHelper&) = delete;
  SupportHelper& operator=(const SupportHelper&) = delete;

  // Entry points of the view.
  void Make(const std::string& mode);
  void Join(const std::string& code);
  void Share(const std::string& shareId, const std::string& name);
  void Leave(const std::string& text);
  // Ends the session and waits for the helper's own threads (files, sending), so no event
  // comes after it returns; the view's last call.
  void Dispose();

  // Sends one JSON object on the channel (only while connected).
  bool Send(const Json& message);

  // Input and permissions.
  bool InputOpen() const;
  bool SendPoint(const std::string& kind, const std::string& button, double x, double y);
  bool SendWheel(int delta, bool horizontal);
  bool SendKey(int code, bool down);
  void ReleaseKeys();
  bool SendText(const std::string& text);
  void SendClipboard(bool explicitCall);
  void SetViewSize(int width, int height);
  // Asks the other side's person for control of a view-only session (one question at a
  // time); the answer comes back as RequestAnswered, and a yes opens input.
  bool AskControl();
  // Drawing on the other side's screen.
  HelperDrawing& Drawing() { return drawing_; }
  const HelperDrawing& Drawing() const { return drawing_; }

  // Files.
  void SendFiles(const std::vector<std::string>& paths);
  // The files the host sent: waiting for the person's decision, saved.
  HelperReceivedFiles& Received() { return received_; }
  const HelperReceivedFiles& Received() const { return received_; }

  // State read by the view.
  Phase GetPhase() const;
  std::string StatusText() const;
  std::string Code() const;
  std::string PeerName() const;
  std::string LabelText() const;
  std::string Pair() const;
  bool IsShareView() const;
  // When a made room stops waiting for the other side (program clock, ms).
  int64_t Deadline() const {
    std::lock_guard lock(m_);
    return roomExpiry_;
  }
  uint32_t Generation() const { return generation_.load(); }
  int HostVersion() const { return hostVersion_.load(); }
  int HostWidth() const { return hostWidth_.load(); }
  int HostHeight() const { return hostHeight_.load(); }
  int64_t BytesReceived() const { return bytesReceived_.load(); }
  // The current connection's picture decoder, or none.
  std::shared_ptr<StreamDecoder> FrameSource() const {
    std::lock_guard lock(m_);
    return decoder_;
  }
  std::atomic<bool> ViewOnly{true}, Relayed{false}, Stalled{false}, SharingPaused{false}, InputPaused{false},
      ClipboardAllowed{false}, DrawPermitted{false}, DrawModeOn{false}, WatchOnlyPeer{false}, ChatLevel{false};
  // A request for control waits for the other side's answer.
  std::atomic<bool> ControlAsked{false};

  // Events.
  boost::signals2::signal<void()> Changed;
  boost::signals2::signal<void(const std::string&)> Notice;
  boost::signals2::signal<void(double x, double y, bool visible)> CursorMoved;
  boost::signals2::signal<void(const std::vector<uint8_t>& png, int hotX, int hotY)> CursorImage;
  boost::signals2::signal<void(const std::string&)> ChatReceived;
  boost::signals2::signal<void(bool)> RequestAnswered;
  // The other side's person answered the chat request.
  boost::signals2::signal<void(bool accepted)> ChatAnswered;
  // A decoded picture: width, height, copier into BGRA rows (on the decoder's thread).
  boost::signals2::signal<void(int32_t, int32_t, const std::function<bool(uint8_t*, int32_t)>&)> PictureReady;
  boost::signals2::signal<void(const std::string& key, bool outgoing, const std::string& name)> TransferStarted;
  boost::signals2::signal<void(const std::string& key, int percent)> TransferProgress;
  boost::signals2::signal<void(const std::string& key, bool outgoing, const std::string& text,
                               const std::optional<std::string>& path)>
      TransferEnded;
  boost::signals2::signal<void(const std::string& text, bool outgoing, const std::optional<std::string>& path)> FileNote;

  // Texts.
  static std::string StatusTextOf(long status);
  static std::string ReasonText(const std::string& code);
  // The room service's base address (the host side's setting and default).
  static std::string BaseUrl() { return Support::BaseUrl(); }

  // The channel handler (public for the program's tests of message intake).
  void OnMessage(const std::vector<uint8_t>& message);
  // Logs a notice for the person and raises Notice.
  void Notify(const std::string& text);

 private:
  friend struct SupportHelperTestAccess;
  explicit SupportHelper(Neighbours n);
  using Reply = Support::Reply;

  // Session (support_helper.cpp).
  void SetPhase(Phase phase, const std::string& text);
  void Begin(std::shared_ptr<HelperPeer> peer, std::shared_ptr<HelperChannel> channel, bool relayed);
  void KeepAlive(uint32_t generation);
  void UpdateStall();
  // What a session ending lets go of: the caller disposes it.
  struct Detached {
    std::shared_ptr<HelperPeer> peer;
    std::shared_ptr<HelperChannel> channel;
    std::shared_ptr<StreamDecoder> decoder;
  };
  // Cancels the room calls, moves the generation on and stops the session's timer, file
  // thread and waiters.
  Detached Detach();
  void Over(const std::string& text, bool endRoom, const std::string& reason);
  void Stop(const std::string& reason);
  void OnJson(const Json& message);
  void OnHello(const Json& message);
  void OnHostEnd(const Json& message);
  void OnStatus(const Json& status);
  void MarkWatchOnly(const Json* entry, const std::string& kind);
  void SendHello();
  void ClearSessionFlags();
  bool SendBytes(const std::vector<uint8_t>& bytes);

  // Connection setup (helper_connect.cpp).
  Reply Call(const std::string& method, const std::string& path, const std::optional<Json>& body,
             const std::function<bool()>& cancelled, bool account, int64_t timeoutMs = HttpTimeoutMs);
  void RunMake(std::string mode, RoomCancel cancel);
  void RunJoin(std::string digits, RoomCancel cancel);
  void RunShare(RoomCancel cancel);
  void WaitForPeer(RoomCancel cancel);
  void Connect(RoomCancel cancel);
  Result Attempt(bool relay, const std::vector<std::string>& servers, RoomCancel cancel);
  Result ShareAttempt(const std::shared_ptr<HelperPeer>& peer, const std::string& offer, bool relay, RoomCancel cancel);
  Result Finish(const std::shared_ptr<HelperPeer>& peer, const std::string& answer, bool relay, RoomCancel cancel);
  void OnForbidden(const Reply& reply);
  void EndRoom(const std::string& id, const std::string& token, const std::string& reason);
  void EndShare(const std::string& session, const std::string& reason);

  // Threads and the file queue (support_helper.cpp).
  void AddWorker(std::thread worker);
  void CloseFileQueue();

  const Neighbours n_;
  mutable std::mutex m_;
  Phase phase_ = Phase::Idle;
  std::string status_, code_, peerName_, shareId_, shareSession_, roomId_, roomToken_, label_, pair_, lastStatus_,
      lastClip_;
  std::optional<RoomCancel> cancel_;
  std::shared_ptr<HelperPeer> peer_;
  std::shared_ptr<HelperChannel> channel_;
  std::shared_ptr<StreamDecoder> decoder_;
  std::unique_ptr<Sys::Timer> keepAlive_;
  std::atomic<uint32_t> generation_{0};
  int64_t roomExpiry_ = 0, relayExpiry_ = 0;
  std::atomic<int64_t> connectTick_{0}, lastReceive_{0}, lastVideo_{0}, bytesReceived_{0};
  std::atomic<int> hostVersion_{0}, hostWidth_{0}, hostHeight_{0}, viewWidth_{0}, viewHeight_{0};
  bool helloSeen_ = false;
  std::atomic<int> jsonErrors_{0};
  std::set<int> heldKeys_;

  // Files.
  std::shared_ptr<HelperFileQueue> fileQueue_;
  std::mutex workersLock_;
  std::vector<std::thread> workers_;  // the file, sending and ending threads
  // Dispose cuts the ending threads' pause (the end message's time to leave) short.
  std::mutex disposeLock_;
  std::condition_variable disposeCv_;
  bool disposing_ = false;
  HelperReceivedFiles received_{*this};
  HelperDrawing drawing_{*this};
  HelperReplies replies_{generation_};
  HelperSentFiles sent_{*this, replies_, [this] {
                          std::lock_guard lock(m_);
                          return channel_;
                        }};
};

}  // namespace Pylonar::Companion
