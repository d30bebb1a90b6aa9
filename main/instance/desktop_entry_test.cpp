#include "main/instance/desktop_entry.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

TEST(DesktopEntry, WrittenValidatedAndReadBack) {
  fs::path file = Sys::DataHome() / "applications" / "pylonar-send-to.desktop";
  auto link = DesktopEntry::Create("/opt/Pylonar app/Pylonar", {"--send-to", "100%", "a \"quoted\" $word"},
                                   "Send to Pylonar\nnow", std::nullopt, 3, std::string("/tmp"));
  EXPECT_EQ(link.icon, "/opt/Pylonar app/Pylonar");  // no icon given: the target's own
  DesktopEntry::Save(link, file);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = DesktopEntry::ReadFile(file);
  EXPECT_EQ(back.target, "/opt/Pylonar app/Pylonar");
  EXPECT_EQ(back.arguments, (std::vector<std::string>{"--send-to", "100%", "a \"quoted\" $word"}));

  if (Tests::FindTool("desktop-file-validate")) {
    auto r = Sys::RunProcess({"desktop-file-validate", file.string()}, {.timeoutMs = 10000});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << Sys::ReadWholeFile(file).value_or("");
  } else {
    ADD_FAILURE() << "desktop-file-validate is not installed (desktop-file-utils)";
  }
}

TEST(DesktopEntry, ReadsEntriesOfOtherProgramsAndFailsSoftly) {
  auto r = DesktopEntry::ReadText(
      "[Desktop Entry]\nName=Editor\nExec=/usr/bin/gedit --new-window %U\n[Desktop Action x]\nExec=/bin/false\n");
  EXPECT_EQ(r.target, "/usr/bin/gedit");
  EXPECT_EQ(r.arguments, (std::vector<std::string>{"--new-window"}));  // field codes expand to nothing

  for (const char* bad : {"", "[Desktop Entry]\nName=x\n", "[Other]\nExec=/bin/x\n", "\x01\x02garbage"}) {
    auto d = DesktopEntry::ReadText(bad);
    EXPECT_EQ(d.target, "") << bad;
    EXPECT_TRUE(d.arguments.empty()) << bad;
  }
  EXPECT_EQ(DesktopEntry::ReadFile("/nonexistent/x.desktop").target, "");
  EXPECT_THROW(DesktopEntry::Create("", {}, "x", std::nullopt, 0, std::nullopt), DesktopEntry::Error);
  auto ok = DesktopEntry::Create("/bin/true", {}, "x", std::nullopt, 0, std::nullopt);
  EXPECT_THROW(DesktopEntry::Save(ok, "/proc/no/such/place.desktop"), DesktopEntry::Error);
}

}  // namespace Pylonar
