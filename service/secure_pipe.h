// The Secure socket: the session helper's request server for the main program.
//
// The helper (`helper <session>`) listens on a Unix domain socket, Pylonar-Secure in
// <root>/run/pylonar when it runs as root (started by the service), else in the user's
// $XDG_RUNTIME_DIR/pylonar. Six connections are served at once, at most four of them for one
// user, and a connection that sends no request for a minute is closed. A client is accepted
// only when the kernel's record of the process that connected (its credentials and, where
// the kernel has it, a pidfd) shows the user of the served session, logind puts that
// process in the served session, and, for a helper started by the service, its program is
// the recorded main program (same device and inode, so a copy elsewhere is refused). The
// process is held from connect time, so an id that another process took over meanwhile is
// refused. The boundary is the user and the session: the program check keeps other
// programs of the session away, but it cannot see what a process did after it connected.
//
//
// Wire: one opcode byte, then a fixed little-endian payload; texts are a 16-bit count of
// UTF-16LE units and the units. Replies are mostly one byte ('k' done, 'f' failed or not
// privileged, 'a' not armed, 'Y' yes, 'n' no). Each connection is armed for 30000 ms by A.
// An opcode outside the table, a count above its limit or a short payload ends the
// connection. Every payload read and every reply write has a time-out, and a request's
// payload is read whole before any lock is taken, so a stalled client holds no lock.
//
// J (a received USB device attached from the asking user's own loopback relay) is answered
// by a privileged helper for the served session's user, administrator or not: it is the
// person's own device arriving, as one plugged in at the console would.
//
// Requests with effects on the whole machine (the protection's K, P and U, the USB X, x, Z,
// T and t, the file-sharing W) are refused, as if the helper were not privileged, unless
// the client's user installed the service or is an administrator.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unix_socket/unix_socket.h"
#include "service/console_move.h"
#include "service/helper_sessions.h"
#include "service/helper_supervise.h"
#include "service/input_inject.h"

namespace Pylonar::Service {

inline constexpr int64_t ArmMs = 30000;
inline constexpr int SecureInstances = 6;
inline constexpr int64_t SecureIoTimeoutMs = 5000;
inline constexpr int64_t SecureIdleMs = 60000;
inline constexpr int SecureConnectionsPerUid = 4;
inline constexpr uint16_t MaxAddressUnits = 4000;  // K, P, U
inline constexpr uint8_t MaxExtraModes = 8;        // M
inline constexpr uint16_t MaxBusIdUnits = 16;      // X, x, J
inline constexpr uint16_t MinModeSide = 480, MaxModeSide = 7680;

// Where the helper listens: <root>/run/pylonar/Pylonar-Secure for a privileged helper,
// $XDG_RUNTIME_DIR/pylonar/Pylonar-Secure for one started by hand (empty without a runtime
// folder). The main program's client connects there.
std::string SecurePipePath(bool privileged);

// True for the opcodes whose effects reach the whole machine.
bool MachineWideRequest(uint8_t op);

using ModeList = std::vector<std::pair<uint16_t, uint16_t>>;

struct NamedResult {
  char reply = 'n';
  std::string name;    // with 'Y'
  int32_t status = 0;  // G's status with 'n'
};

// The effects that the features behind the socket provide (frames, the virtual display,
// the shadow server, USB, the failed-login protection). A feature this build lacks answers
// as a failure of that request.
struct SecureFeatures {
  // F: the whole reply (int32 width, int32 height, pixels); empty when there is no picture.
  std::function<std::string()> frame;
  // V: the show of the virtual display with this connection's extra modes ('Y' with the
  // device name, 'n' refused or failed, 'x' no driver).
  std::function<NamedResult(uint16_t width, uint16_t height, uint16_t rate, const ModeList& modes)> vddShow;
  // G: a new mode for the display this connection showed ('Y' with the display name, or
  // 'n' with a status).
  std::function<NamedResult(const std::string& shownName, uint16_t width, uint16_t height, uint16_t refresh)> vddMode;
  std::function<void()> vddHide;             // hide the virtual display (before an off)
  std::function<void()> vddOff;              // turn the virtual display off
  std::function<void()> vddHideRestoreOff;   // hide, restore the topology, turn it off
  std::function<char(uint16_t port, bool udp)> shadowStart;
  std::function<void(const char* reason)> shadowStop;
  std::function<bool()> webClient;
  // X and x: result byte and value.
  std::function<std::pair<char, uint32_t>(bool bind, const std::string& busId)> usbBind;
  // J: attaches the device a relay of the asking user serves on 127.0.0.1:`port` (the
  // receiving side of USB sharing); the reply as for X.
  std::function<std::pair<char, uint32_t>(uid_t asker, uint16_t port, const std::string& busId)> usbAttach;
  std::function<bool()> usbUnbindAll;
  std::function<char(uint16_t vendor, uint16_t product, uint32_t bytes)> usbXferOn;
  std::function<void(uint16_t vendor, uint16_t product)> usbXferRestore;
  std::function<bool(char kind, const std::string& address)> protectRequest;
  std::function<bool(bool on, const std::string& ownAddresses)> protectSwitch;
  std::function<std::string()> protectStatus;
  // At the start of a privileged helper: what a previous helper may have left.
  std::function<void()> clearLeftovers;
};

// Fills every missing feature with its failure answer.
void FillMissingFeatures(SecureFeatures& f);

// One request with its whole payload, read before any lock is taken.
struct SecureRequest {
  uint8_t op = 0;
  uint8_t fixed[16] = {};  // the fixed-size payload
  uint8_t flag = 0;        // P's switch
  std::string text;        // K, P, U, X, x
  ModeList modes;          // M
};

// Reads the payload of request `op` through `read` (which fills exactly n bytes or fails).
// False ends the connection: an opcode outside the table, a count above its limit or a
// short payload.
bool ReadSecureRequest(uint8_t op, const std::function<bool(void*, size_t)>& read, SecureRequest& r);

struct SecurePipeConfig {
  uint32_t appSession = 0;
  bool privileged = false;
  std::string appPath;                   // the recorded main program; empty: no program check
  uid_t sessionUid = static_cast<uid_t>(-1);  // the served session's user
  std::optional<uid_t> installingUid;    // AppUid
  std::string socketPath;
  mode_t socketMode = 0600;
  int64_t ioTimeoutMs = SecureIoTimeoutMs;  // each payload read and reply write
  int64_t idleMs = SecureIdleMs;            // a connection without a request is closed
  uid_t socketOwner = static_cast<uid_t>(-1);
};

class SecurePipeServer {
 public:
  SecurePipeServer(SecurePipeConfig config, SessionSource& sessions, SecureInput& input, ConsoleMoves& moves,
                   SecureFeatures features, LogFn log);
  ~SecurePipeServer();
  SecurePipeServer(const SecurePipeServer&) = delete;
  SecurePipeServer& operator=(const SecurePipeServer&) = delete;

  // Listens and starts the six instance threads; false with a reason when it cannot listen.
  bool Start(std::string* error = nullptr);
  // The two steps of Start: clients may connect once Listen returns, and are taken once
  // Serve runs.
  bool Listen(std::string* error = nullptr);
  void Serve();
  // Ends every instance (tests; the helper itself is ended by its service).
  void Stop();
  // Blocks while the instances run.
  void Join();

  uint32_t ShowCounter() const { return showCounter_.load(); }
  uint32_t OffCounter() const { return offCounter_.load(); }
  int ShownBy() const { return shownBy_.load(); }
  // A hide outside a request (a switch-on that hides first, the helper's start).
  void RaiseOffCounter() { offCounter_.fetch_add(1); }

  // What the clean-up worker runs after a client left while the main program's session is
  // the moved one (LockMovedSession by default, given up when the server stops).
  void SetLockLater(std::function<void(uint32_t session)> lockLater) { lockLater_ = std::move(lockLater); }
  // Who counts as an administrator (Sys::UserIsAdministrator by default).
  void SetAdministratorCheck(std::function<bool(uid_t)> check) { isAdmin_ = std::move(check); }

 private:
  struct Connection;
  using Request = SecureRequest;
  void ServeInstance(int instance);
  bool CheckSecureClient(Sys::UnixStream& s, Connection& c);
  bool TakeUidSlot(uid_t uid);
  void ReleaseUidSlot(uid_t uid);
  void SecurePipeSession(Sys::UnixStream& s, Connection& c);
  bool ReadRequest(uint8_t op, Sys::UnixStream& s, Request& r);
  std::string Execute(const Request& r, Connection& c);
  void ClientGone(Connection& c);
  void CleanupWorker();
  bool MayChangeMachine(Connection& c);

  SecurePipeConfig config_;
  SessionSource& sessions_;
  SecureInput& input_;
  ConsoleMoves& moves_;
  SecureFeatures features_;
  LogFn log_;
  std::function<void(uint32_t)> lockLater_;
  std::function<bool(uid_t)> isAdmin_;

  Sys::UnixListener listener_;
  std::vector<std::thread> threads_;
  std::thread cleanup_;
  std::mutex cleanupMu_;
  std::condition_variable cleanupCv_;
  bool lockPending_ = false;
  std::mutex uidMu_;
  std::map<uid_t, int> uidConnections_;
  std::atomic<bool> stop_{false};
  std::mutex shared_;
  std::mutex frame_;
  std::atomic<int> shownBy_{0};
  std::atomic<int> shadowStarter_{0};
  std::atomic<uint32_t> showCounter_{0};
  std::atomic<uint32_t> offCounter_{0};
};

// `helper <session>`: waits for the session's user (and, when privileged, the recorded
// main program), clears leftovers, listens and serves for ever.
int HelperMain(uint32_t session);

// Fills the helper's main of `neighbours`.
void AddSecurePipeNeighbours(ServiceNeighbours& neighbours);

// Counted UTF-16LE texts of the wire, to and from UTF-8.
std::string Utf16ToUtf8(const std::u16string& units);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace Pylonar::Service
