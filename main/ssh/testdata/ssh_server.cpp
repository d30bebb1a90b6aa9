/*
 * Builds a throw-away sshd setup inside one temporary folder and runs the server as a child
 * process. Start makes the keys, settles the account and picks a port; Launch then writes the
 * config from those members and waits for the port to answer. SwapHostKey goes through Launch
 * again, so the port, account and extra config lines carry over. Stop ends only the process, while
 * the destructor also removes the account and the folder.
 */
#include "main/ssh/testdata/ssh_server.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

namespace fs = std::filesystem;

namespace Pylonar::Ssh::Tests {

// Through the platform's spawn (no allocation between fork and exec: the tests run beside Qt's
// and the page engine's threads), bounded so that a stuck tool cannot hold a test for ever.
std::string RunTool(const std::vector<std::string>& argv, int* status) {
  Pylonar::Sys::ProcessOptions options;
  options.timeoutMs = 60000;
  auto r = Pylonar::Sys::RunProcess(argv, options);
  // A tool that never started or ran out of time reports -1, so Ok cannot take it for exit code 0.
  if (status) *status = r.started && !r.timedOut ? r.exitCode : -1;
  return r.out;
}

std::unique_ptr<SshClient> Login(const SshServer& server) {
  auto client = std::make_unique<SshClient>(SshClient::Options{"127.0.0.1", server.Port(), server.User()});
  // Set before Connect, because the server's key arrives during the handshake.
  client->HostKeyReceived = [](const HostKeyEvent&) { return true; };
  client->Connect();
  client->AuthKey(server.BootKey(), std::nullopt);
  return client;
}

std::string ReadUntil(ShellStream& shell, const std::string& needle, int64_t timeoutMs) {
  std::string out;
  Pylonar::Tests::WaitUntil([&] {
    // Searching all the text so far finds a needle split over two reads, such as "do" then "ne".
    // On a timeout the partial text is returned, so callers must look for the needle themselves.
    out += shell.Read(65536, 50);
    return out.find(needle) != std::string::npos;
  }, timeoutMs);
  return out;
}

namespace {

bool Ok(const std::vector<std::string>& argv) {
  int status = -1;
  RunTool(argv, &status);
  return status == 0;
}

// useradd and userdel take the account files' lock; tests running side by side retry.
bool Retry(const std::vector<std::string>& argv) {
  // Up to 60 tries with 100 ms pauses, so about 6 s of waiting on top of the commands' own time.
  for (int i = 0; i < 60; ++i) {
    if (Ok(argv)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

SshServer::~SshServer() {
  // The server goes first, since it uses both the account and the files. The error code keeps a
  // failed removal from throwing out of the destructor.
  Stop();
  if (ownUser_) Retry({"userdel", "-f", user_});
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

bool SshServer::MakeHostKey(const std::string& type, std::string* why) {
  std::error_code ec;
  // ssh-keygen asks before overwriting an existing key file, so the old pair has to go first.
  fs::remove(dir_ / "host_key", ec);
  fs::remove(dir_ / "host_key.pub", ec);
  if (!Ok({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", (dir_ / "host_key").string()})) {
    if (why) *why = "ssh-keygen could not make a host key";
    return false;
  }
  return true;
}

bool SshServer::Start(std::string* why, const std::string& extraConfig, const std::string& hostKeyType) {
  auto sshd = Pylonar::Tests::FindTool("sshd");
  if (!sshd || !Pylonar::Tests::FindTool("ssh-keygen")) {
    if (why) *why = "needs sshd and ssh-keygen (openssh-server), which are not installed";
    return false;
  }
  extra_ = extraConfig;
  // A folder outside the private test root, so that the test user can reach its home.
  std::string tmpl = "/tmp/pylonar-sshd-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    if (why) *why = "no temporary folder";
    return false;
  }
  dir_ = tmpl;
  // mkdtemp makes the folder 0700, which the test user could not pass through to its home.
  chmod(dir_.c_str(), 0755);
  if (!MakeHostKey(hostKeyType, why)) return false;
  if (!Ok({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "boot", "-f", (dir_ / "boot").string()})) {
    if (why) *why = "ssh-keygen could not make a log-in key";
    return false;
  }
  bootKey_ = Pylonar::Tests::ReadFile(dir_ / "boot");
  fs::copy_file(dir_ / "boot.pub", dir_ / "boot_keys");
  chmod((dir_ / "boot_keys").c_str(), 0644);

  std::random_device rd;
  std::mt19937_64 rng(rd());
  password_ = "pw-" + std::to_string(rng() % 1000000000ULL);
  if (geteuid() == 0) {
    // Process 1234567 with a random 42 gives "pyl3456742"; at most 11 characters, which fits the
    // login name limit.
    user_ = "pyl" + std::to_string(getpid() % 100000) + std::to_string(rng() % 1000);
    home_ = dir_ / "home";
    if (!Retry({"useradd", "-M", "-d", home_.string(), "-s", "/bin/bash", user_})) {
      if (why) *why = "useradd could not make a test user";
      return false;
    }
    // Set only once useradd has succeeded, so the destructor never deletes an account not made
    // here, yet still removes it when a later step fails.
    ownUser_ = true;
    fs::create_directories(home_);
    Ok({"chown", user_ + ":", home_.string()});
    // A password unlocks the account (sshd refuses locked accounts even for keys).
    Pylonar::Sys::ProcessOptions chpasswd;
    chpasswd.input = user_ + ":" + password_ + "\n";
    chpasswd.timeoutMs = 60000;
    auto set = Pylonar::Sys::RunProcess({"chpasswd"}, chpasswd);
    int status = set.started && !set.timedOut ? set.exitCode : -1;
    if (status != 0) {
      if (why) *why = "chpasswd could not set the test user's password";
      return false;
    }
    fs::create_directories("/run/sshd");
  } else {
    passwd* pw = getpwuid(geteuid());
    if (!pw) {
      if (why) *why = "the current user has no account entry";
      return false;
    }
    user_ = pw->pw_name;
    home_ = pw->pw_dir;
  }
  port_ = Pylonar::Tests::StartOnFreeTcpPort([&](uint16_t port) {
    // Launch reads port_ for the config and for the wait, so each candidate must be stored before
    // the call.
    port_ = port;
    return Launch(why);
  });
  return port_ != 0;
}

bool SshServer::Launch(std::string* why) {
  std::ostringstream cfg;
  // For most keywords sshd keeps the first value it reads, so extra_ at the end adds settings
  // rather than replacing those above. The boot key has a file of its own, so tests may rewrite
  // the home's authorized_keys and still log in.
  cfg << "Port " << port_ << "\n"
      << "ListenAddress 127.0.0.1\n"
      << "HostKey " << (dir_ / "host_key").string() << "\n"
      << "PidFile " << (dir_ / "sshd.pid").string() << "\n"
      << "AuthorizedKeysFile .ssh/authorized_keys " << (dir_ / "boot_keys").string() << "\n"
      << "StrictModes no\n"
      << "UsePAM no\n"
      << "PasswordAuthentication " << (ownUser_ ? "yes" : "no") << "\n"
      << "KbdInteractiveAuthentication no\n"
      << "AcceptEnv LANG LC_*\n"
      << "PrintMotd no\n"
      << "PrintLastLog no\n"
      << "LogLevel VERBOSE\n"
      << "Subsystem sftp internal-sftp\n"
      << extra_ << "\n";
  Pylonar::Tests::WriteFile(dir_ / "sshd_config", cfg.str());
  auto sshd = Pylonar::Tests::FindTool("sshd");
  sshd_ = std::make_unique<Pylonar::Tests::ChildProcess>(
      std::vector<std::string>{*sshd, "-D", "-e", "-f", (dir_ / "sshd_config").string()});
  if (!sshd_->Started() || !Pylonar::Tests::WaitForChildPort(*sshd_, port_, 10000)) {
    if (why) *why = "sshd did not start: " + sshd_->Log();
    return false;
  }
  return true;
}

bool SshServer::SwapHostKey(std::string* why, const std::string& type) {
  // The old process must release the port before Launch binds it again.
  Stop();
  if (!MakeHostKey(type, why)) return false;
  return Launch(why);
}

void SshServer::Stop() {
  if (sshd_) sshd_->Stop();
}

}  // namespace Pylonar::Ssh::Tests
