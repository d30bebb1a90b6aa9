#include <gtest/gtest.h>

#include "main/ssh/sftp/ui/remote_owners.h"

namespace Pylonar::Sftp {
namespace {

Entry Owned(std::optional<uint32_t> uid, std::optional<uint32_t> gid) {
  Entry e;
  e.Attrs.Uid = uid;
  e.Attrs.Gid = gid;
  return e;
}

// The owner command's output is the host's: only "name:number" lines within 32 bits count.
TEST(RemoteOwners, TheOutputsLinesAndTheirNearMisses) {
  const RemoteOwners owners = RemoteOwners::Parse(
      "over:4294967296\n"  // past 32 bits: it would take root's number
      "root:0\n"
      "  alice:1000  \n"
      "big:4294967295\n"
      "long:00000000001\n"
      "two:colons:7\n"
      "nonumber:\n"
      "sign:+8\n"
      "----\n"
      "wheel:10\n"
      "staff:1000");
  struct Case {
    std::optional<uint32_t> uid, gid;
    std::string text;
  } cases[] = {
      {0, 10, "root:wheel"},
      {1000, 1000, "alice:staff"},                // trimmed; the groups come after the separator
      {4294967295u, 0, "big:0"},                  // the largest number; "root" is a user, not a group
      {4294967295u - 1, std::nullopt, "4294967294:?"},
      {1, 7, "1:7"},                              // eleven digits and a second colon are passed over
      {8, std::nullopt, "8:?"},                   // no sign
  };
  for (const auto& c : cases) EXPECT_EQ(owners.Text(Owned(c.uid, c.gid)), c.text) << c.text;
}

TEST(RemoteOwners, UntilKnownTheNumbersShow) {
  EXPECT_EQ(RemoteOwners().Text(Owned(1000, 100)), "1000:100");
  EXPECT_EQ(RemoteOwners().Text(Owned(std::nullopt, std::nullopt)), "?:?");
}

}  // namespace
}  // namespace Pylonar::Sftp
