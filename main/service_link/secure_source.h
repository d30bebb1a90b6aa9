// The main program's client of the Secure socket that the service's session helper serves
// in this session: input into the session's screen (also while it is locked), frames of it,
// console moves, the shadow RDP server, the virtual display and the one-shot requests of
// other features (`Call`). The helper has neither a secure attention sequence nor a WebClient
// service on this system, so the source asks for neither.
//
// The helper that the service starts runs as root and listens in <root>/run/pylonar; every
// connection is checked before its first byte: the server's process must be root. A source
// made with `trustUserHelper` also speaks to a helper started by hand by this program's own
// user (in $XDG_RUNTIME_DIR/pylonar). Any other owner is refused and nothing is written.
//
// A source owns at most one main connection and, while its frame pump runs, one side
// connection for input, so that pointer and key events are not queued behind a frame read.
// Every request and reply pair on the main connection runs under the source's lock.
// Sources with an open main connection are listed in `Live`, so one-shot requests reuse
// them. Sources are made with `Create` (shared, since `Live` and late reads keep them).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/service_link/console_session.h"
#include "main/service_link/secure_service.h"
#include "platform/unix_socket/unix_socket.h"
#include "service/secure_wire.h"

namespace Pylonar::ServiceLink {

// One input event: 14 bytes after the opcode 'I' (the wire's own record).
using SecureCmd = Service::InputEvent;

// Whether a server whose process runs as `serverUid` may be spoken to.
bool ServerAccepted(uid_t serverUid, bool trustUserHelper, uid_t ownUid);

// Receives frames of the pump: BGRx pixels of an even width and height. The link streaming
// passes its encoder session's qvs_push here.
using FramePush = std::function<void(const uint8_t* bgra, int32_t width, int32_t height)>;

class SecureSource : public std::enable_shared_from_this<SecureSource> {
 public:
  static constexpr int64_t ConnectMs = 1500;
  static constexpr int64_t LongConnectMs = 3000;  // frames, console moves, Call
  static constexpr int64_t SideConnectMs = 300;
  static constexpr int64_t RearmMs = 10000;
  static constexpr int64_t SideRetryMs = 5000;
  static constexpr int64_t ConsoleReplyMs = 15000;
  static constexpr int64_t LockReplyMs = 2000;
  static constexpr int64_t LockLoopLimitMs = 180000;
  static constexpr int64_t LockLoopStepMs = 5000;
  static constexpr int64_t GrabLockMs = 2000;
  // Replies the helper gives at once are still read with this bound, so a stalled helper
  // never holds a caller for ever.
  static constexpr int64_t ReplyMs = 30000;
  static constexpr int64_t WriteMs = 5000;

  enum Outcome : int { Attached = 0, StillDetached = 1, NoReply = 2, Failed = 3 };

  // `alive` says whether the source is still wanted; it is asked before connecting, before
  // every arm and before opening the side connection.
  static std::shared_ptr<SecureSource> Create(std::function<bool()> alive, bool trustUserHelper = false);
  ~SecureSource();
  SecureSource(const SecureSource&) = delete;
  SecureSource& operator=(const SecureSource&) = delete;

  // Where the service's helper listens, and where a helper started by hand does.
  static std::string PipePath();
  static std::string UserPipePath();

  bool Connect();
  bool IsOpen();
  void Dispose();

  void Arm();
  void Inject(const SecureCmd& cmd);
  void MoveTo(double x, double y);
  void Button(int index, bool down);
  void Wheel(int notches, bool horizontal);
  void Key(uint16_t vk, bool down, bool extended);
  void MoveBy(int32_t dx, int32_t dy);
  void ReleaseModifiers();

  char StartShadow(uint16_t port, bool udp);
  void StopShadow();
  char VddOn(uint16_t width, uint16_t height, uint16_t rate, std::string& name);
  std::optional<std::string> VddShow(uint16_t width, uint16_t height, uint16_t refresh, int32_t& status);
  bool VddModes(const std::vector<std::pair<uint16_t, uint16_t>>& modes);
  bool Send(uint8_t opcode, int64_t ms);
  // The reply a Send stopped waiting for, while it is outstanding: the byte, or -1 when the
  // connection broke first. Not valid when nothing is outstanding.
  std::shared_future<int> LateReply();

  // A request body run on a checked connection: none means this connection gave no answer.
  using Body = std::function<std::optional<std::string>(Sys::UnixStream&)>;
  // A live connection is reused unless the installed service is outdated against the copy
  // beside the program at `place`.
  static std::optional<std::string> Call(const Body& body, const SecureService::Place& place = {});
  static bool MarkLocked();
  static void MarkLockedLater();
  // Asks the service to bring this session to the console; `session` says whether it is still
  // off the screen after (empty members: logind's answers).
  int MoveToConsole(const ConsoleSession::Source& session = {});

  // Frames (the pump of the link streaming and the web remote).
  bool StartFrames();
  bool GrabFrame();
  void PumpFrames(const FramePush& push, int fps);
  void StopFrames() { stopFrames_.store(true); }
  std::pair<int32_t, int32_t> FrameSize() const;
  // The newest frame (none, empty for a zero-size reply, or width x height x 4 bytes).
  std::optional<std::vector<uint8_t>> Frame();
  int32_t Width() const { return width_.load(); }
  int32_t Height() const { return height_.load(); }
  bool Ended() const { return ended_.load(); }
  bool Pumping() const { return pumping_.load(); }

  // The sources whose main connection is open.
  static std::vector<std::shared_ptr<SecureSource>> Live();
  static uint32_t MoveGeneration();

 private:
  SecureSource(std::function<bool()> alive, bool trustUserHelper);
  // Opens and checks one connection (main or side); not valid when refused or failed.
  // `refused` tells a server that failed the check from one that could not be reached.
  static Sys::UnixStream Open(int64_t timeoutMs, bool trustUserHelper, std::string* why, bool* refused);
  bool WriteMain(const std::string& bytes);  // with the lock held
  void ArmLocked();
  bool ReadMain(void* buf, size_t n, int64_t ms);
  std::optional<std::vector<uint8_t>> ReadExactly(size_t n);
  std::optional<std::vector<uint8_t>> ReadFrame();
  Sys::UnixStream* SideConnection();  // with sideLock_ held
  void CloseSide();
  void AddLive();
  void RemoveLive();

  std::function<bool()> alive_;
  bool trustUserHelper_;
  std::timed_mutex mu_;  // the object's lock: every request on the main connection
  std::shared_ptr<Sys::UnixStream> pipe_;
  std::atomic<bool> open_{false};
  std::mutex sideLock_;
  std::unique_ptr<Sys::UnixStream> sidePipe_;
  int64_t sideLastArm_ = 0;
  int64_t sideLastTry_ = -SideRetryMs;
  std::atomic<int64_t> lastArm_{0};

  std::mutex frameMu_;
  std::optional<std::vector<uint8_t>> frame_;
  std::atomic<int32_t> width_{0}, height_{0};
  std::string status_ = "no frame yet";
  int64_t frameAsked_ = 0;
  std::atomic<bool> ended_{false}, stopFrames_{false}, pumping_{false};
  std::atomic<bool> injectLogged_{false}, failLogged_{false};
  bool replyPending_ = false;
  std::shared_future<int> pendingReply_;
  std::atomic<bool> disposed_{false};
};

}  // namespace Pylonar::ServiceLink
