// One SSH-2 client connection over libssh.
//
// libssh sessions are not thread-safe, so every client owns one I/O thread: every call below
// posts its work to that thread and waits for it, in order. The host-key event runs on the
// I/O thread in the middle of Connect, so a check that asks the person blocks only this
// client's thread.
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
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

struct ssh_session_struct;
struct ssh_channel_struct;

namespace Pylonar::Ssh {

// A failure of the SSH client: connection, authentication, channel or request.
class SshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server's host key as it arrived in the key exchange.
struct HostKeyEvent {
  std::string KeyType;      // the blob's type name: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa" ...
  std::string Blob;         // the key blob, raw bytes
  std::string Fingerprint;  // SHA-256 of the blob, standard Base64 without "=" padding
};

// Terminal modes of a "pty-req": (opcode, value) pairs; the end mark is added when sent.
using TermModes = std::vector<std::pair<uint8_t, uint32_t>>;

class ShellStream;

class SshClient {
 public:
  struct Options {
    std::string Address;
    int Port = 22;
    std::string User;
    int ConnectTimeoutSec = 15;
  };

  struct RunResult {
    int ExitStatus = -1;  // -1 when the server sent none
    std::string Output;   // standard output
    std::string Error;    // standard error
    bool TimedOut = false;
  };

  explicit SshClient(Options options);
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  const Options& Settings() const { return options_; }

  // Called on the I/O thread once the key exchange is done; false refuses the key and fails
  // Connect. Without a handler every key is refused. Set before Connect.
  std::function<bool(const HostKeyEvent&)> HostKeyReceived;
  // Set by a host-key check whose key the person refused.
  std::atomic<bool> HostKeyRefused{false};

  // Connects and checks the host key. Throws SshError.
  void Connect();
  bool IsConnected();
  // Ends the connection; libssh frees every channel of it then, so channels opened before
  // are not touched again (see Ends).
  void Disconnect();
  // How many times the connection was ended: a channel opened under another count is gone.
  uint64_t Ends() const { return ends_.load(); }
  // The server's identification text ("SSH-2.0-OpenSSH_9.2p1 Debian-2") after Connect.
  std::string ServerIdentification();

  // Authentication; each throws SshError when the server does not accept it.
  void AuthPassword(const std::string& password);
  // A private key text (OpenSSH or PEM form); an empty passphrase counts as none.
  void AuthKey(const std::string& privateKeyText, const std::optional<std::string>& passphrase);

  // Runs a command on a channel of its own and collects its output until it ends or the time
  // limit passes. Throws SshError when the channel cannot be opened or the command started.
  RunResult Run(const std::string& command, int64_t timeoutMs);

  // The plain interactive shell: a session channel with a pseudo-terminal of libssh's own
  // modes and the user's shell.
  std::unique_ptr<ShellStream> OpenPlainShell(const std::string& term, int cols, int rows);

  // Runs `work` on the I/O thread with the libssh session and returns its result. What it
  // throws reaches the caller. Every job but a quiet one wakes WaitReadable when it is done:
  // it may have taken packets of any channel in from the socket.
  template <class F>
  auto Post(F work, bool quiet = false) -> decltype(work(static_cast<ssh_session_struct*>(nullptr))) {
    using R = decltype(work(static_cast<ssh_session_struct*>(nullptr)));
    auto task = std::make_shared<std::packaged_task<R()>>([this, w = std::move(work)]() mutable { return w(session_); });
    auto result = task->get_future();
    Enqueue([task] { (*task)(); }, quiet);
    return result.get();
  }
  // Runs `work` with the libssh session on the calling thread, between two jobs of the I/O
  // thread, and returns its result; wakes WaitReadable like a job unless quiet. For the
  // terminal's reads and typing, which then cost no trip to the I/O thread and back.
  template <class F>
  auto Direct(F work, bool quiet = false) -> decltype(work(static_cast<ssh_session_struct*>(nullptr))) {
    struct Woken {
      SshClient& client;
      bool quiet;
      ~Woken() {
        if (!quiet) client.Wake();
      }
    };
    std::lock_guard<std::recursive_mutex> lock(sessionM_);
    Woken woken{*this, quiet};
    return work(session_);
  }
  // Waits off the I/O thread, at most `timeoutMs`, until the socket `fd` has bytes to read or
  // a job that was not quiet ended after the last ForgetWakes. True when woken.
  bool WaitReadable(int fd, int timeoutMs);
  void ForgetWakes();
  // Runs `work` on the I/O thread later, without waiting; what it throws is dropped.
  void PostDetached(std::function<void(ssh_session_struct*)> work) {
    Enqueue([this, w = std::move(work)] {
      try {
        w(session_);
      } catch (...) {
      }
    });
  }

 private:
  void Enqueue(std::function<void()> job, bool quiet = false);
  void Loop();
  void Wake();
  void ConnectOnThread();

  Options options_;
  ssh_session_struct* session_ = nullptr;
  std::recursive_mutex sessionM_;  // held while the session is used (a job, or Direct)
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::function<void()>, bool>> jobs_;  // (job, quiet)
  Sys::UniqueFd wakeFd_;  // an eventfd counting the jobs that were not quiet
  bool stopping_ = false;
  std::atomic<uint64_t> ends_{0};
  std::thread thread_;
};

// The stream over one session channel; every call runs on the client's I/O thread. The
// client must outlive its streams.
class ShellStream {
 public:
  ShellStream(SshClient& client, ssh_channel_struct* channel) : client_(client), channel_(channel), ends_(client.Ends()) {}
  ~ShellStream();
  ShellStream(const ShellStream&) = delete;
  ShellStream& operator=(const ShellStream&) = delete;

  // Up to `max` bytes of output (standard output and error), waiting at most `timeoutMs`;
  // empty when nothing came. Throws SshError when the channel failed.
  std::string Read(size_t max, int timeoutMs);
  void Write(const std::string& bytes);
  void Resize(int cols, int rows);
  // False once the server closed the channel or sent its end.
  bool IsOpen();
  void Close();

 private:
  // The channel, or none once the connection it belonged to has ended (I/O thread).
  ssh_channel_struct* Channel();

  SshClient& client_;
  ssh_channel_struct* channel_;
  uint64_t ends_;
};

// SHA-256 of a key blob in standard Base64 without padding (43 characters).
std::string FingerprintOf(const std::string& blob);

// One SSH string: a 32-bit big-endian length, then the bytes.
void AppendSshString(std::string& out, const std::string& bytes);
// The first SSH string of `bytes`; throws std::out_of_range when it does not fit.
std::string FirstSshString(const std::string& bytes);

}  // namespace Pylonar::Ssh
