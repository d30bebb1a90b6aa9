/*
 * Exercises the listener and stream classes over real sockets in fresh temporary folders, with
 * both ends held by the test process itself. A test listens on a path, connects and then accepts;
 * this order works on one thread because the kernel completes the connection into the listen queue
 * before anyone accepts it. The peer the kernel reports is therefore the test's own process. The
 * last test adds a second thread that makes ordinary files while sockets come and go, and compares
 * their modes with the process's mask.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/unix_socket/unix_socket.h"
#include "testsupport/helpers.h"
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
  // Both values count ticks from boot, so a running process cannot have started later than now.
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
  // The bound sits 50 ms under the time-out: coarse timer rounding passes, while a read that gave
  // up at once would fail.
  EXPECT_GE(SystemClock().TickMs() - t0, 150);
  client.Close();
  // Asking for one byte fails here only because the timed-out read already consumed "ab": a failed
  // ReadExact does not put partial data back.
  EXPECT_FALSE(server.ReadExact(buf, 1, 1000));
  EXPECT_NE(errno, ETIMEDOUT);
}

TEST(UnixSocket, StaleSocketIsReplacedOtherFilesAreNot) {
  auto dir = Tests::MakeTempDir("sock");
  std::string path = (dir / "s").string();
  {
    // The destructor removes `path` at the end of this scope, so a second hard link is what keeps
    // the socket file in existence.
    UnixListener first;
    ASSERT_TRUE(first.Listen(path, 0600));
    // Leave the file behind, as a crashed server would.
    ASSERT_EQ(::link(path.c_str(), (dir / "keep").c_str()), 0);
  }
  // This leaves a socket file that nobody listens on. The name is taken, so a plain bind would
  // fail with EADDRINUSE until the file is removed.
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

// Writes 0600 as "0600". A 32-bit value has at most 11 octal digits, so 16 bytes also hold the
// leading zero and the terminator.
std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "0%o", mode);
  return text;
}

// Making a socket never changes the process's umask, not even for the moment of its bind: a
// file another thread makes meanwhile gets the mode it asks for less the process's own mask,
// and the mask reads the same throughout. (A listener that set the mask around its bind gave
// such files mode 0.)
TEST(UnixSocket, FilesOtherThreadsMakeWhileSocketsAreMadeKeepTheirMode) {
  const auto dir = Tests::MakeTempDir("sock-mask");
  const std::string path = (dir / "s").string();
  const unsigned mask = ProcessUmask();
  const unsigned wanted = 0600 & ~mask;
  std::atomic<bool> done{false};
  std::atomic<int> made{0};
  std::vector<std::string> wrong;  // the maker's own until it is joined
  std::atomic<bool> bad{false};
  std::thread maker([&] {
    for (int i = 0; !done.load(); ++i) {
      const std::string file = (dir / ("f" + std::to_string(i % 64))).string();
      // O_EXCL makes sure the file is new, since an existing one would keep its old mode and hide
      // a wrong mask. Names repeat every 64 rounds, which works because each file is unlinked
      // before the next round.
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        wrong.push_back(file + ": " + std::strerror(errno));
        bad = true;
        return;
      }
      struct stat st {};
      ::fstat(fd, &st);
      ::close(fd);
      ::unlink(file.c_str());
      if ((st.st_mode & 0777) != wanted) wrong.push_back("a file made with mode " + Octal(st.st_mode & 0777));
      if (const unsigned now = ProcessUmask(); now != mask) wrong.push_back("the umask read " + Octal(now));
      if (!wrong.empty()) {
        bad = true;
        return;
      }
      ++made;
    }
  });
  ASSERT_TRUE(Tests::SpinUntil([&] { return made.load() > 0 || bad.load(); })) << "the maker thread made no file";
  // As many sockets as it takes for the maker to have made a few thousand files beside them.
  const int from = made.load();
  // Runs 500 rounds at least, then goes on until 3000 files were made since `from`; 20000 rounds
  // are the ceiling if the maker gets little processor time. A failure noted by the maker ends the
  // loop early.
  for (int i = 0; i < 20000 && (i < 500 || made.load() - from < 3000) && !bad.load(); ++i) {
    UnixListener l;
    std::string error;
    ASSERT_TRUE(l.Listen(path, 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1), &error)) << error;
  }
  done = true;
  // `wrong` has no lock, so it may be read only after this join.
  maker.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << (wrong.empty() ? "" : wrong[0]);
  // Without any overlap the mode checks would pass having tested nothing.
  EXPECT_GT(made.load() - from, 0) << "no file was made beside the sockets";
}

}  // namespace
}  // namespace Pylonar::Sys
