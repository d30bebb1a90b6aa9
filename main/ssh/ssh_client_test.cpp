// The SSH client against a real sshd: host-key event, log-in, commands, the plain shell.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <atomic>
#include <future>
#include <thread>

#include "main/ssh/ssh_client.h"
#include "main/ssh/testdata/ssh_server.h"
#include "testsupport/helpers.h"

namespace Pylonar::Ssh {
namespace {

using Tests::SshServer;

TEST(SshClient, HostKeyEventCarriesTheFingerprintThatSshKeygenShows) {
  for (std::string type : {"ed25519", "ecdsa", "rsa"}) {
    SshServer server;
    std::string why;
    if (!server.Start(&why, "", type)) GTEST_SKIP() << why;
    SshClient client({"127.0.0.1", server.Port(), server.User()});
    HostKeyEvent seen;
    client.HostKeyReceived = [&](const HostKeyEvent& e) {
      seen = e;
      return true;
    };
    client.Connect();
    std::string line = Tests::RunTool({"ssh-keygen", "-lf", server.HostKeyPublicFile().string()});
    EXPECT_NE(line.find(" SHA256:" + seen.Fingerprint + " "), std::string::npos) << type << ": " << line;
    EXPECT_EQ(seen.Fingerprint.size(), 43u);
    client.AuthKey(server.BootKey(), std::nullopt);
    auto r = client.Run("echo hi; exit 3", 10000);
    EXPECT_EQ(r.Output, "hi\n");
    EXPECT_EQ(r.ExitStatus, 3);
  }
}

TEST(SshClient, RefusedKeyFailsTheConnection) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  SshClient client({"127.0.0.1", server.Port(), server.User()});
  client.HostKeyReceived = [](const HostKeyEvent&) { return false; };
  EXPECT_THROW(client.Connect(), SshError);
  EXPECT_FALSE(client.IsConnected());
}

// AES-GCM first where the processor has AES instructions, and a server that offers only
// ChaCha20-Poly1305 (or only AES-CTR) is still reached with it.
TEST(SshClient, TheCipherIsAesGcmWhereTheProcessorSealsItAndTheServersOwnElsewhere) {
#if defined(__x86_64__)
  const bool aes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#else
  const bool aes = false;
#endif
  const struct {
    std::string serverCiphers, expected;
  } cases[] = {
      {"", aes ? "aes256-gcm@openssh.com" : ""},
      {"Ciphers chacha20-poly1305@openssh.com\n", "chacha20-poly1305@openssh.com"},
      {"Ciphers aes128-ctr\n", "aes128-ctr"},
  };
  for (const auto& c : cases) {
    SshServer server;
    std::string why;
    if (!server.Start(&why, c.serverCiphers)) GTEST_SKIP() << why;
    auto client = Tests::Login(server);
    const auto [out, in] = client->Post([](ssh_session_struct* s) {
      return std::pair<std::string, std::string>(ssh_get_cipher_out(s), ssh_get_cipher_in(s));
    });
    if (!c.expected.empty()) {
      EXPECT_EQ(out, c.expected) << c.serverCiphers;
    }
    EXPECT_EQ(in, out) << c.serverCiphers;
    EXPECT_EQ(client->Run("echo hi", 10000).Output, "hi\n") << c.serverCiphers;
  }
}

TEST(SshClient, RunStopsAtItsTimeLimit) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  SshClient client({"127.0.0.1", server.Port(), server.User()});
  client.HostKeyReceived = [](const HostKeyEvent&) { return true; };
  client.Connect();
  client.AuthKey(server.BootKey(), std::nullopt);
  auto r = client.Run("echo started; sleep 30", 700);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.Output, "started\n");
  EXPECT_EQ(client.Run("true", 5000).ExitStatus, 0);

}

TEST(SshClient, PlainShellRunsTheUsersShell) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  auto client = Tests::Login(server);
  auto shell = client->OpenPlainShell("xterm-256color", 100, 30);
  shell->Write("stty size; echo END-$((1+1))\n");
  std::string out = Tests::ReadUntil(*shell, "END-2");
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  shell->Write("exit\n");
  EXPECT_TRUE(Pylonar::Tests::WaitUntil([&] {
    shell->Read(4096, 50);
    return !shell->IsOpen();
  }, 10000));
}

// Direct work runs on the caller's thread but never beside a job of the I/O thread: the
// session is used by one thread at a time.
TEST(SshClient, DirectWorkWaitsForTheRunningJobAndRunsOnTheCallersThread) {
  SshClient client({});
  std::promise<void> jobStarted, jobMayEnd;
  std::atomic<bool> jobRunning{false};
  client.PostDetached([&](ssh_session_struct*) {
    jobRunning = true;
    jobStarted.set_value();
    jobMayEnd.get_future().wait();
    jobRunning = false;
  });
  jobStarted.get_future().wait();
  std::atomic<bool> directDone{false};
  std::thread::id ranOn;
  bool sawJob = true;
  std::promise<void> calling;
  std::thread caller([&] {
    calling.set_value();
    client.Direct([&](ssh_session_struct* s) {
      ranOn = std::this_thread::get_id();
      sawJob = jobRunning.load();
      return s != nullptr;
    });
    directDone = true;
  });
  // The job still holds the session: the direct work has not run.
  calling.get_future().wait();
  EXPECT_FALSE(directDone.load());
  jobMayEnd.set_value();
  const std::thread::id callerId = caller.get_id();
  caller.join();
  EXPECT_TRUE(directDone.load());
  EXPECT_FALSE(sawJob);
  EXPECT_EQ(ranOn, callerId);
}

}  // namespace
}  // namespace Pylonar::Ssh
