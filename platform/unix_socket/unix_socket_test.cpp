#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/unix_socket/unix_socket.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sys {
namespace {

TEST(UnixSocket, BothSidesSeeEachOthersCredentials) {
  std::string path = (Tests::MakeTempDir("sock") / "s").string();
  UnixListener l;
  std::string error;
  ASSERT_TRUE(l.Listen(path, 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1), &error)) << error;
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  UnixStream client = UnixStream::Connect(path, 1000);
  ASSERT_TRUE(client.Valid());
  UnixStream server = l.Accept(1000);
  ASSERT_TRUE(server.Valid());
  auto peer = server.Peer();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());
  ASSERT_TRUE(client.Peer());
  EXPECT_EQ(client.Peer()->uid, ::geteuid());

  ASSERT_TRUE(client.WriteAll("hello", 1000));
  char buf[5];
  ASSERT_TRUE(server.ReadExact(buf, 5, 1000));
  EXPECT_EQ(std::string(buf, 5), "hello");

  auto start = ProcessStartTicks(::getpid());
  ASSERT_TRUE(start);
  EXPECT_LE(*start, BootTicksNow());
  EXPECT_FALSE(ProcessStartTicks(0));
}

TEST(UnixSocket, ReadsEndAtTheirTimeOutOrWhenThePeerCloses) {
  std::string path = (Tests::MakeTempDir("sock") / "s").string();
  UnixListener l;
  ASSERT_TRUE(l.Listen(path, 0600));
  UnixStream client = UnixStream::Connect(path, 1000);
  UnixStream server = l.Accept(1000);
  ASSERT_TRUE(server.Valid());
  ASSERT_TRUE(client.WriteAll("ab", 1000));
  char buf[4];
  int64_t t0 = SystemClock().TickMs();
  EXPECT_FALSE(server.ReadExact(buf, 4, 200));  // two of four bytes, then nothing
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(SystemClock().TickMs() - t0, 150);
  client.Close();
  EXPECT_FALSE(server.ReadExact(buf, 1, 1000));
  EXPECT_NE(errno, ETIMEDOUT);
}

TEST(UnixSocket, StaleSocketIsReplacedOtherFilesAreNot) {
  auto dir = Tests::MakeTempDir("sock");
  std::string path = (dir / "s").string();
  {
    UnixListener first;
    ASSERT_TRUE(first.Listen(path, 0600));
    // Leave the file behind, as a crashed server would.
    ASSERT_EQ(::link(path.c_str(), (dir / "keep").c_str()), 0);
  }
  ASSERT_EQ(::rename((dir / "keep").c_str(), path.c_str()), 0);
  UnixListener second;
  ASSERT_TRUE(second.Listen(path, 0600));
  EXPECT_TRUE(UnixStream::Connect(path, 1000).Valid());
  second.Close();
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "closing removes the socket";

  std::string plain = Tests::WriteFile(dir / "plain", "data").string();
  UnixListener third;
  std::string error;
  EXPECT_FALSE(third.Listen(plain, 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1), &error));
  EXPECT_EQ(Tests::ReadFile(plain), "data");
  EXPECT_FALSE(UnixStream::Connect((dir / "none").string(), 200).Valid());
}

TEST(UnixSocket, AcceptTimesOut) {
  std::string path = (Tests::MakeTempDir("sock") / "s").string();
  UnixListener l;
  ASSERT_TRUE(l.Listen(path, 0600));
  EXPECT_FALSE(l.Accept(100).Valid());
}

TEST(UnixSocket, RootIsAnAdministrator) {
  EXPECT_TRUE(UserIsAdministrator(0));
  EXPECT_FALSE(UserIsAdministrator(65534));  // nobody
}

}  // namespace
}  // namespace Pylonar::Sys
