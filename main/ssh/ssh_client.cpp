/*
 * Works one libssh session from a worker thread, which takes jobs in order and holds sessionM_
 * during each one. Shell reads and writes go through Direct on the caller's thread instead, so
 * that they need not queue. After a job that is not quiet, Loop raises an eventfd, because the job
 * may have moved shell output from the socket into libssh's buffers, where poll cannot see it.
 * Connect comes first and succeeds only once the host key is accepted; authentication follows,
 * then Run or OpenPlainShell. Disconnect raises a counter by which a ShellStream learns that its
 * channel is gone.
 */
#include "main/ssh/ssh_client.h"

#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <openssl/sha.h>


#include "main/hosts/vault_crypto.h"
#include "platform/clock.h"

namespace Pylonar::Ssh {

namespace {

// Without a session, or when libssh has no message, the bare text is returned, with no dangling
// colon.
std::string ErrorOf(ssh_session session, const std::string& what) {
  const char* text = session ? ssh_get_error(session) : nullptr;
  return text && *text ? what + ": " + text : what;
}

// Lets KeyPtr release the key on every way out, exceptions included.
struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

// The ciphers libssh offers by default, AES-GCM first, where the processor seals AES-GCM with
// its own instructions; null elsewhere.
const char* PreferredCiphers() {
#if defined(__x86_64__)
  // AES-GCM needs both: the AES instructions for the cipher and pclmul for its authentication tag.
  static const bool aes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
  if (aes)
    return "aes256-gcm@openssh.com,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
#endif
  return nullptr;
}

}  // namespace

// SHA-256 in base64 without padding, the form OpenSSH shows after "SHA256:". The 32 bytes encode
// to 44 characters, and dropping the one "=" leaves 43.
std::string FingerprintOf(const std::string& blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  std::string text = Hosts::VaultCrypto::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// The SSH wire form of a string: a four-byte length, highest byte first, then the bytes. "ssh-rsa"
// is led by 00 00 00 07. The text must be shorter than 4 GiB to fit that length.
void AppendSshString(std::string& out, const std::string& bytes) {
  uint32_t n = static_cast<uint32_t>(bytes.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out += bytes;
}

std::string FirstSshString(const std::string& bytes) {
  if (bytes.size() < 4) throw std::out_of_range("key blob shorter than its length field");
  uint32_t n = 0;
  // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended and set all the
  // higher bits.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
  // The subtraction cannot wrap, as the size is at least 4 here. Writing n + 4 instead could:
  // 0xFFFFFFFF + 4 is 3 in 32 bits.
  if (n > bytes.size() - 4) throw std::out_of_range("key blob shorter than its type name");
  return bytes.substr(4, n);
}

SshClient::SshClient(Options options) : options_(std::move(options)) {
  session_ = ssh_new();
  if (!session_) throw SshError("libssh could not make a session");
  // Non-blocking, so that ForgetWakes returns at once when no wake is pending.
  wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Started last: Loop uses the members set above, and a throw before this point leaves no thread
  // to join.
  thread_ = std::thread([this] { Loop(); });
}

SshClient::~SshClient() {
  try {
    // Goes through Post, so it must come while the worker still runs. Its errors are dropped
    // because a destructor must not throw.
    Disconnect();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_, or the worker could test the condition, miss the change and then sleep
    // through the notification.
    stopping_ = true;
  }
  cv_.notify_all();
  // The worker finishes the jobs still queued, and they may use the session, so the join has to
  // come before ssh_free.
  if (thread_.joinable()) thread_.join();
  ssh_free(session_);
}

void SshClient::Enqueue(std::function<void()> job, bool quiet) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.emplace_back(std::move(job), quiet);
  }
  cv_.notify_one();
}

// True when the socket has something to report, a hang-up included, or when a wake is pending;
// false on a time-out or when poll itself fails.
bool SshClient::WaitReadable(int fd, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
  int n = ::poll(fds, 2, timeoutMs);
  return n > 0;
}

// One read sets the eventfd's counter back to zero, however many wakes had added to it.
void SshClient::ForgetWakes() {
  uint64_t count = 0;
  if (wakeFd_) (void)!::read(wakeFd_.get(), &count, sizeof count);
}

void SshClient::Loop() {
  for (;;) {
    std::function<void()> job;
    bool quiet = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end the loop; it returns only once the queue is empty too.
      if (jobs_.empty()) return;
      // Moved out so that the job runs without mu_, and other threads can queue work meanwhile.
      job = std::move(jobs_.front().first);
      quiet = jobs_.front().second;
      jobs_.pop_front();
    }
    {
      std::lock_guard<std::recursive_mutex> session(sessionM_);
      // A job must keep its exceptions to itself: one that left this thread function would end the
      // program.
      job();
    }
    // Comes after sessionM_ is released, so the woken reader does not run straight into the lock.
    if (!quiet) Wake();
  }
}

void SshClient::Wake() {
  if (!wakeFd_) return;
  uint64_t one = 1;
  (void)!::write(wakeFd_.get(), &one, sizeof one);
}

void SshClient::Connect() {
  Post([this](ssh_session) {
    ConnectOnThread();
    return 0;
  });
}

void SshClient::ConnectOnThread() {
  ssh_session s = session_;
  long timeout = options_.ConnectTimeoutSec;
  int port = options_.Port;
  int no = 0;
  ssh_options_set(s, SSH_OPTIONS_HOST, options_.Address.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  if (!options_.User.empty()) ssh_options_set(s, SSH_OPTIONS_USER, options_.User.c_str());
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
  // The program keeps its own known hosts and ignores the person's ~/.ssh settings.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  // libssh's own ciphers in the order that costs both ends least where the processor has AES
  // instructions: AES-GCM before ChaCha20-Poly1305 (a server sealing ChaCha20-Poly1305 spends
  // most of its time on Poly1305, which has no such instruction). Elsewhere libssh's order stays.
  if (const char* ciphers = PreferredCiphers()) {
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers);
  }
  // ssh_connect also completes the key exchange. The server's key can therefore be judged below
  // before any password or user key is sent.
  if (ssh_connect(s) != SSH_OK) throw SshError(ErrorOf(s, "connection failed"));

  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(s, &raw) != SSH_OK) {
    ssh_disconnect(s);
    throw SshError(ErrorOf(s, "the server sent no host key"));
  }
  // From here on the key is freed on each of the throws below.
  KeyPtr key(raw);
  HostKeyEvent event;
  char* b64 = nullptr;
  std::optional<std::string> blob;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) == SSH_OK && b64) {
    blob = Hosts::VaultCrypto::Base64Decode(b64);
    ssh_string_free_char(b64);
  }
  // Covers both a failed export and base64 text that did not decode.
  if (!blob) {
    ssh_disconnect(s);
    throw SshError("the server's host key could not be read");
  }
  event.Blob = std::move(*blob);
  event.Fingerprint = FingerprintOf(event.Blob);
  try {
    event.KeyType = FirstSshString(event.Blob);
  } catch (const std::out_of_range&) {
    ssh_disconnect(s);
    throw SshError("the server's host key could not be read");
  }
  bool trusted = false;
  try {
    // With no handler set the key counts as refused, so a caller must set HostKeyReceived before
    // Connect.
    trusted = HostKeyReceived && HostKeyReceived(event);
  } catch (const std::exception& e) {
    ssh_disconnect(s);
    throw SshError(std::string("the host key could not be checked: ") + e.what());
  }
  if (!trusted) {
    ssh_disconnect(s);
    throw SshError("the server's host key was not accepted");
  }
}

// Reads only the session's state: on the caller's thread, waking no reader.
bool SshClient::IsConnected() {
  return Direct([](ssh_session s) { return ssh_is_connected(s) != 0; }, true);
}

void SshClient::Disconnect() {
  Post([this](ssh_session s) {
    if (ssh_is_connected(s)) {
      ssh_disconnect(s);
      // Counts only connections really ended here, so a second Disconnect changes nothing.
      // ssh_disconnect releases the session's channels, and the new count tells each ShellStream
      // not to touch its old pointer.
      ++ends_;
    }
    return 0;
  });
}

std::string SshClient::ServerIdentification() {
  return Post([](ssh_session s) {
    const char* banner = ssh_get_serverbanner(s);
    return std::string(banner ? banner : "");
  });
}

void SshClient::AuthPassword(const std::string& password) {
  Post([&](ssh_session s) {
    // The null user name means the one set in the options. Partial success, where the server wants
    // a further method, also counts as not accepted.
    if (ssh_userauth_password(s, nullptr, password.c_str()) != SSH_AUTH_SUCCESS)
      throw SshError(ErrorOf(s, "password not accepted"));
    return 0;
  });
}

void SshClient::AuthKey(const std::string& privateKeyText, const std::optional<std::string>& passphrase) {
  ssh_key raw = nullptr;
  const char* pass = passphrase && !passphrase->empty() ? passphrase->c_str() : nullptr;
  // Parsing needs no session, so it happens before Post, and unreadable key text never takes up
  // the worker.
  if (ssh_pki_import_privkey_base64(privateKeyText.c_str(), pass, nullptr, nullptr, &raw) != SSH_OK)
    throw SshError("the private key could not be read (wrong passphrase or not a key)");
  KeyPtr key(raw);
  Post([&](ssh_session s) {
    if (ssh_userauth_publickey(s, nullptr, key.get()) != SSH_AUTH_SUCCESS)
      throw SshError(ErrorOf(s, "key not accepted"));
    return 0;
  });
}

// Occupies the worker until the command ends or timeoutMs has passed, so jobs queued later wait
// that long.
SshClient::RunResult SshClient::Run(const std::string& command, int64_t timeoutMs) {
  return Post([&](ssh_session s) {
    ssh_channel ch = ssh_channel_new(s);
    if (!ch) throw SshError(ErrorOf(s, "no channel"));
    // Closes and frees the channel on every way out: a result, a time-out or an exception.
    std::unique_ptr<ssh_channel_struct, void (*)(ssh_channel)> guard(ch, [](ssh_channel c) {
      ssh_channel_close(c);
      ssh_channel_free(c);
    });
    if (ssh_channel_open_session(ch) != SSH_OK) throw SshError(ErrorOf(s, "channel refused"));
    if (ssh_channel_request_exec(ch, command.c_str()) != SSH_OK) throw SshError(ErrorOf(s, "command refused"));
    RunResult result;
    // The reads below wait in real time (libssh's own time-outs), so the deadline is on the
    // system clock, not a clock a test replaced.
    Sys::Clock& clock = Sys::SystemClock();
    const int64_t deadline = clock.TickMs() + timeoutMs;
    char buf[16384];
    for (;;) {
      const int64_t left = deadline - clock.TickMs();
      if (left <= 0) {
        // What has arrived so far is still returned; TimedOut marks it as incomplete.
        result.TimedOut = true;
        return result;
      }
      // Waits in slices of at most 200 ms, so that error output and the end of the stream are
      // looked at even while standard output is silent. With 450 ms left and no output, the waits
      // are about 200, 200 and 50.
      int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, static_cast<int>(std::min<int64_t>(left, 200)));
      if (n > 0) {
        result.Output.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == SSH_ERROR) throw SshError(ErrorOf(s, "command output failed"));
      while ((n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 1)) > 0) result.Error.append(buf, static_cast<size_t>(n));
      // Reached only after a read that brought no output, so what was still buffered has been
      // collected.
      if (ssh_channel_is_eof(ch)) break;
    }
    // The exit status may follow the end of the output.
    result.ExitStatus = ssh_channel_get_exit_status(ch);
    return result;
  });
}

std::unique_ptr<ShellStream> SshClient::OpenPlainShell(const std::string& term, int cols, int rows) {
  ssh_channel ch = Post([&](ssh_session s) {
    ssh_channel c = ssh_channel_new(s);
    if (!c) throw SshError(ErrorOf(s, "no channel"));
    // The order is fixed by the protocol: open the session channel, ask for the terminal, then
    // start the shell. The first failure skips the rest.
    if (ssh_channel_open_session(c) != SSH_OK || ssh_channel_request_pty_size(c, term.c_str(), cols, rows) != SSH_OK ||
        ssh_channel_request_shell(c) != SSH_OK) {
      std::string why = ErrorOf(s, "the shell could not be started");
      ssh_channel_free(c);
      throw SshError(why);
    }
    return c;
  });
  // The stream now owns the channel and keeps using this client, even in its destructor, so the
  // client must outlive it.
  return std::make_unique<ShellStream>(*this, ch);
}

ShellStream::~ShellStream() {
  try {
    Close();
  } catch (...) {
  }
}

// Call it only inside Post or Direct work, and again for each use: a Disconnect between the check
// and the use would leave a dead pointer. A stale channel is just forgotten, not freed.
ssh_channel_struct* ShellStream::Channel() {
  if (channel_ && client_.Ends() != ends_) channel_ = nullptr;
  return channel_;
}

std::string ShellStream::Read(size_t max, int timeoutMs) {
  // What has come (buffered, or waiting on the socket), read on this thread between the I/O
  // thread's jobs; the socket's descriptor comes back with it.
  auto take = [&]() {
    return client_.Direct(
        [&](ssh_session s) {
          std::pair<std::string, int> got{std::string(), -1};
          // The descriptor -1 tells the code below that there is nothing to wait on.
          if (!Channel()) return got;
          got.second = ssh_get_fd(s);
          std::string& out = got.first;
          out.resize(max);
          int n = ssh_channel_read_nonblocking(channel_, out.data(), static_cast<uint32_t>(max), 0);
          if (n == SSH_ERROR) throw SshError(ErrorOf(s, "the shell's output failed"));
          // With nothing on standard output, the channel's error stream is tried, so either can
          // fill the result.
          if (n <= 0) {
            n = ssh_channel_read_nonblocking(channel_, out.data(), static_cast<uint32_t>(max), 1);
          } else {
            // What else has come already goes in the same read.
            while (static_cast<size_t>(n) < max) {
              int more = ssh_channel_read_nonblocking(channel_, out.data() + n, static_cast<uint32_t>(max - n), 0);
              // An error here only ends the loop, so the bytes already read are still returned.
              if (more <= 0) break;
              n += more;
            }
          }
          out.resize(n > 0 ? static_cast<size_t>(n) : 0);
          return got;
        },
        true);
  };
  // The wait itself runs off the I/O thread, so typing and the session's other work never
  // queue behind it; a job that may have taken this channel's packets in ends it too.
  client_.ForgetWakes();
  auto [out, fd] = take();
  if (!out.empty() || fd < 0 || timeoutMs <= 0) return out;
  if (!client_.WaitReadable(fd, timeoutMs)) return out;
  // May still be empty, since the wake can come from unrelated work. Empty output therefore does
  // not mean that the shell has ended; IsOpen answers that.
  return take().first;
}

void ShellStream::Write(const std::string& bytes) {
  client_.Direct([&](ssh_session s) {
    size_t done = 0;
    // libssh may accept only part of the bytes, so the rest is offered again. If the channel is
    // gone, the loop stops without an error.
    while (Channel() && done < bytes.size()) {
      int n = ssh_channel_write(channel_, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done));
      if (n == SSH_ERROR) throw SshError(ErrorOf(s, "writing to the shell failed"));
      done += static_cast<size_t>(n);
    }
    return 0;
  });
}

void ShellStream::Resize(int cols, int rows) {
  client_.Post([&](ssh_session) {
    if (Channel()) ssh_channel_change_pty_size(channel_, cols, rows);
    return 0;
  });
}

// Asked by the reading thread after every quiet wait: on that thread, and without waking it.
bool ShellStream::IsOpen() {
  return client_.Direct([&](ssh_session) { return Channel() && ssh_channel_is_open(channel_) && !ssh_channel_is_eof(channel_); },
                        true);
}

void ShellStream::Close() {
  client_.Post([&](ssh_session) {
    if (Channel()) {
      ssh_channel_close(channel_);
      ssh_channel_free(channel_);
      // Makes a second Close, such as the destructor's, do nothing instead of freeing the channel
      // twice.
      channel_ = nullptr;
    }
    return 0;
  });
}

}  // namespace Pylonar::Ssh
