#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace Pylonar::Sys {
namespace {

// The mask is read from the `Umask:` line of the kernel's status text: in octal, at the start
// of a line, and nothing else is taken for it.
TEST(Umask, TheStatusLineIsReadAsOctalAndNothingElseCounts) {
  struct Case {
    const char* status;
    std::optional<unsigned> mask;
  };
  const Case cases[] = {
      {"Name:\tpylonar\nUmask:\t0022\nState:\tR (running)\n", 022u},
      {"Umask:\t0077\n", 077u},
      {"Umask:\t0000", 0u},
      {"Umask:\t0777\n", 0777u},
      {"Umask:  027 \r\n", 027u},
      {"Name:\tpylonar\nState:\tR (running)\n", std::nullopt},
      {"Umask:\t0028\n", std::nullopt},   // one digit past octal
      {"Umask:\t01000\n", std::nullopt},  // one past the file modes
      {"Umask:\t00000\n", std::nullopt},  // five digits
      {"Umask:\t\n", std::nullopt},
      {"Umask:\t-022\n", std::nullopt},
      {"XUmask:\t0022\n", std::nullopt},
      {"Name:\tUmask:\t0022\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UmaskOfStatus(c.status), c.mask) << c.status;
}

// The process's mask as it is set, and reading it leaves it so.
TEST(Umask, TheProcessMaskIsReadWithoutChangingIt) {
  const mode_t before = ::umask(027);
  EXPECT_EQ(ProcessUmask(), 027u);
  EXPECT_EQ(ProcessUmask(), 027u);
  EXPECT_EQ(::umask(before), 027u);
  EXPECT_EQ(ProcessUmask(), static_cast<unsigned>(before));
}

}  // namespace
}  // namespace Pylonar::Sys
