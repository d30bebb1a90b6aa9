#include "main/instance/desktop_entry.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/autostart.h"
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

  // The Exec line splits back into the target and the arguments as written.
  const std::string text = Sys::ReadWholeFile(file).value_or("");
  EXPECT_EQ(text, link.Text());
  const size_t exec = text.find("\nExec=");
  ASSERT_NE(exec, std::string::npos) << text;
  const size_t end = text.find('\n', exec + 1);
  auto words = Sys::SplitExec(text.substr(exec + 6, end == std::string::npos ? std::string::npos : end - exec - 6));
  EXPECT_EQ(words, (std::vector<std::string>{"/opt/Pylonar app/Pylonar", "--send-to", "100%", "a \"quoted\" $word"}));

  if (Tests::FindTool("desktop-file-validate")) {
    auto r = Sys::RunProcess({"desktop-file-validate", file.string()}, {.timeoutMs = 10000});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << Sys::ReadWholeFile(file).value_or("");
  } else {
    ADD_FAILURE() << "desktop-file-validate is not installed (desktop-file-utils)";
  }
}

TEST(DesktopEntry, ATargetIsNeededAndAFailedWriteThrows) {
  EXPECT_THROW(DesktopEntry::Create("", {}, "x", std::nullopt, 0, std::nullopt), DesktopEntry::Error);
  auto ok = DesktopEntry::Create("/bin/true", {}, "x", std::nullopt, 0, std::nullopt);
  EXPECT_THROW(DesktopEntry::Save(ok, "/proc/no/such/place.desktop"), DesktopEntry::Error);
}

}  // namespace Pylonar
