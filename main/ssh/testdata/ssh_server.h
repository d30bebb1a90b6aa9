// A real OpenSSH server on loopback for the SSH tests: a temporary sshd_config, throw-away
// host keys, and a log-in account. Run as root, it makes a test user of its own (removed
// again at the end) with a home folder under /tmp; otherwise it serves the current user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "main/ssh/ssh_client.h"
#include "testsupport/helpers.h"

namespace Pylonar::Ssh::Tests {

class SshServer {
 public:
  SshServer() = default;
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Starts sshd on a free loopback port. False, with the reason in `why`, when it cannot
  // start here (no sshd, no ssh-keygen, no way to make a user).
  bool Start(std::string* why, const std::string& extraConfig = "", const std::string& hostKeyType = "ed25519");
  // Replaces the host key with a fresh one of `type` and restarts on the same port.
  bool SwapHostKey(std::string* why, const std::string& type = "ed25519");
  void Stop();

  uint16_t Port() const { return port_; }
  const std::string& User() const { return user_; }
  // A `pgrep -f`/`pkill -f` pattern matching this user's session processes only (another test's
  // user may start with this one's name).
  std::string SessionPattern() const { return "^sshd: " + user_ + "([ @]|$)"; }
  const std::string& Password() const { return password_; }
  // The account's home folder and whether the tests may change files in it.
  const std::filesystem::path& Home() const { return home_; }
  bool OwnUser() const { return ownUser_; }
  // A private key (OpenSSH form) that the server accepts for User().
  const std::string& BootKey() const { return bootKey_; }
  std::filesystem::path HostKeyPublicFile() const { return dir_ / "host_key.pub"; }
  const std::filesystem::path& Dir() const { return dir_; }
  std::string Log() const { return sshd_ ? sshd_->Log() : std::string(); }

 private:
  bool Launch(std::string* why);
  bool MakeHostKey(const std::string& type, std::string* why);

  std::filesystem::path dir_;
  std::filesystem::path home_;
  std::string user_;
  std::string password_;
  std::string bootKey_;
  std::string extra_;
  bool ownUser_ = false;
  uint16_t port_ = 0;
  std::unique_ptr<Pylonar::Tests::ChildProcess> sshd_;
};

// A client of `server` that trusts any host key and has logged in with the boot key.
std::unique_ptr<SshClient> Login(const SshServer& server);

// Reads a shell stream until `needle` shows (or 10 s pass); returns all that was read.
std::string ReadUntil(ShellStream& shell, const std::string& needle, int64_t timeoutMs = 10000);

// Runs a program to its end and returns its standard output (empty on a failure to start).
std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace Pylonar::Ssh::Tests
