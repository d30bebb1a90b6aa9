// Unix domain stream sockets with peer checks: the local form of a named pipe whose
// security descriptor admits only certain callers.
//
// The kernel tells each side who the other is (SO_PEERCRED: process id, user and group at
// the time of connect). A server checks its client with PeerCredentials and the process
// facts below; a client checks that the server belongs to the user it expects (root for a
// service). Reads and writes take a time-out, so a stalled peer never holds a thread for
// ever.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace Pylonar::Sys {

struct PeerCred {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// The credentials of the peer of a connected socket; none on failure (errno is kept).
std::optional<PeerCred> PeerCredentials(int fd);

// When the process started, in clock ticks after boot (field 22 of /proc/<pid>/stat); none
// when the process is gone. Equal start times before and after a check show that the id
// still names the same process.
std::optional<uint64_t> ProcessStartTicks(pid_t pid);

// The clock ticks after boot now, in the unit of ProcessStartTicks.
uint64_t BootTicksNow();

// The process at the other end of a connected socket as the kernel recorded it when that
// process connected: its credentials and, where the kernel has SO_PEERPIDFD, a pidfd on that
// very process. What a check later reads about the process id (its session, its program) is
// about the process that connected only while StillConnectedProcess() holds.
class PeerProcess {
 public:
  // None when the kernel gives no credentials or the process that connected is gone
  // (errno ESRCH). Without a pidfd, a process whose start time lies after `acceptedTicks`
  // (BootTicksNow() when the connection was taken) cannot have made it and counts as gone.
  static std::optional<PeerProcess> Of(int fd, uint64_t acceptedTicks);

  const PeerCred& Cred() const { return cred_; }
  // True when the process is held by a pidfd (the kernel's SO_PEERPIDFD).
  bool Pinned() const { return pidfd_.valid(); }
  // True while Cred().pid names the process that connected: it has not ended (pidfd), or
  // its start time is the one read by Of.
  bool StillConnectedProcess() const;

 private:
  PeerProcess() = default;
  PeerCred cred_;
  UniqueFd pidfd_;
  uint64_t startTicks_ = 0;
};

// True when `uid` is root or a member (primary or supplementary) of one of the system's
// administrator groups (sudo, admin, wheel).
bool UserIsAdministrator(uid_t uid);

// One connected stream socket. Closed by the destructor.
class UnixStream {
 public:
  UnixStream() = default;
  explicit UnixStream(int fd) : fd_(fd) {}

  // Connects to the socket at `path` within `timeoutMs`; not valid on failure (`error` gets
  // the errno).
  static UnixStream Connect(const std::string& path, int64_t timeoutMs, int* error = nullptr);

  bool Valid() const { return fd_.valid(); }
  int Fd() const { return fd_.get(); }
  std::optional<PeerCred> Peer() const { return PeerCredentials(fd_.get()); }
  // The peer's process at connect time (see PeerProcess).
  std::optional<PeerProcess> PeerAtConnect(uint64_t acceptedTicks) const {
    return PeerProcess::Of(fd_.get(), acceptedTicks);
  }

  // Reads exactly `n` bytes. False when the peer closed, an error occurred or the whole
  // read took longer than `timeoutMs` (negative: no time-out).
  bool ReadExact(void* buf, size_t n, int64_t timeoutMs);
  // Writes all `n` bytes within `timeoutMs` (negative: no time-out); false otherwise.
  bool WriteAll(const void* buf, size_t n, int64_t timeoutMs);
  bool WriteAll(const std::string& bytes, int64_t timeoutMs) { return WriteAll(bytes.data(), bytes.size(), timeoutMs); }

  void Close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// A listening socket at a path. Closing it removes the path.
class UnixListener {
 public:
  UnixListener() = default;
  ~UnixListener();
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // Binds and listens at `path`. A socket left at the path by an earlier run is removed
  // first; any other kind of file there is not touched, and the call fails. The socket file
  // gets `mode` and, when `owner` is not -1, that owner (the folder's own modes decide who
  // may reach it at all). False with a reason on failure.
  bool Listen(const std::string& path, mode_t mode, uid_t owner = static_cast<uid_t>(-1),
              gid_t group = static_cast<gid_t>(-1), std::string* error = nullptr);

  // Waits up to `timeoutMs` (negative: for ever) for one client; not valid on time-out or
  // failure. Several threads may wait on one listener; each client goes to one of them.
  UnixStream Accept(int64_t timeoutMs);

  bool Listening() const { return fd_.valid(); }
  const std::string& Path() const { return path_; }
  void Close();

 private:
  UniqueFd fd_;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace Pylonar::Sys
