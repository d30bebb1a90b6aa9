// The way through a jump host against Debian's sshd on loopback: the forward carries this
// user's connections to the target, and closes another user's at once.
#include "main/ssh/session/jump_forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "main/ssh/testdata/ssh_server.h"

namespace Pylonar::Ssh {
namespace {

// Connects to the port and reads what comes first into `buf`: its length, 0 when the
// connection was closed before anything came, -1 when nothing came in time or no connection
// was made. Makes no allocation (a forked child calls it).
ssize_t FirstBytes(uint16_t port, char* buf, size_t size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{10, 0};  // only bounds a failing test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ssize_t n = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) n = ::recv(fd, buf, size, 0);
  ::close(fd);
  return n < 0 ? -1 : n;
}

std::string Greeting(uint16_t port) {
  char buf[4];
  const ssize_t n = FirstBytes(port, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(JumpForward, CarriesOnlyThisUsersConnections) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user needs a process that may change its user";
  Tests::SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  SshClient client({"127.0.0.1", server.Port(), server.User()});
  client.HostKeyReceived = [](const HostKeyEvent&) { return true; };
  client.Connect();
  client.AuthKey(server.BootKey(), std::nullopt);
  JumpForward forward(client, "127.0.0.1", server.Port());
  const auto port = static_cast<uint16_t>(forward.BoundPort());
  EXPECT_EQ(Greeting(port), "SSH-");

  // The user one above this one: the connection closes with nothing said.
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char buf[4];
    ssize_t n = -2;  // could not change its user
    if (::setgid(::getegid() + 1) == 0 && ::setuid(::geteuid() + 1) == 0) n = FirstBytes(port, buf, sizeof buf);
    (void)!::write(result[1], &n, sizeof n);
    ::_exit(0);
  }
  ssize_t theirs = -3;
  (void)!::read(result[0], &theirs, sizeof theirs);
  ::close(result[0]);
  ::close(result[1]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(theirs, 0) << "another user's connection is closed with nothing said";
  // This user is still carried after the refusal.
  EXPECT_EQ(Greeting(port), "SSH-");
}

}  // namespace
}  // namespace Pylonar::Ssh
