// The ownership rules of UniqueFd, read from the kernel: a descriptor is open while
// fcntl(F_GETFD) answers for it.
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace Pylonar::Sys {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenOne() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(UniqueFd, ClosesWhatItHoldsOnceAndNothingWhenEmptyOrMovedFrom) {
  const int fd = OpenOne();
  {
    UniqueFd owner(fd);
    EXPECT_TRUE(owner.valid());
    EXPECT_TRUE(static_cast<bool>(owner));
    EXPECT_EQ(owner.get(), fd);
  }
  EXPECT_FALSE(IsOpen(fd));

  const UniqueFd empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_FALSE(static_cast<bool>(empty));
  EXPECT_EQ(empty.get(), -1);

  // A move hands the descriptor on: the moved-from owner's end closes nothing.
  const int moved = OpenOne();
  UniqueFd second;
  {
    UniqueFd first(moved);
    second = std::move(first);
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the rule under test
    UniqueFd third(std::move(second));
    EXPECT_FALSE(second.valid());  // NOLINT(bugprone-use-after-move)
    second = std::move(third);
  }
  EXPECT_TRUE(IsOpen(moved));
  // A move into an owner that holds one closes the one it held.
  const int held = OpenOne();
  UniqueFd holder(held);
  holder = std::move(second);
  EXPECT_FALSE(IsOpen(held));
  EXPECT_TRUE(IsOpen(moved));
  // A self-move keeps it (through a second name, as a container's shuffle would do it).
  UniqueFd& same = holder;
  holder = std::move(same);
  EXPECT_TRUE(IsOpen(moved));
  EXPECT_EQ(holder.get(), moved);
}

TEST(UniqueFd, ResetClosesTheOldOneAndReleaseGivesItAway) {
  const int a = OpenOne(), b = OpenOne();
  UniqueFd owner(a);
  owner.reset(b);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_TRUE(IsOpen(b));
  owner.reset(b);  // the one it holds: kept, not closed
  EXPECT_TRUE(IsOpen(b));

  const int given = owner.release();
  EXPECT_EQ(given, b);
  EXPECT_FALSE(owner.valid());
  owner.reset();
  EXPECT_TRUE(IsOpen(given));
  ::close(given);

  const int c = OpenOne();
  owner.reset(c);
  owner.reset();
  EXPECT_FALSE(IsOpen(c));
  EXPECT_FALSE(owner.valid());
}

TEST(UniqueFd, ClosingKeepsTheErrorOfTheFailedCallBeforeIt) {
  UniqueFd owner(1 << 24);  // no process has that many open: its close fails with EBADF
  errno = ENOENT;
  owner.reset();
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace Pylonar::Sys
