#include "main/instance/desktop_entry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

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
  // Once the program is gone, desktops leave the entry out.
  EXPECT_NE(text.find("\nTryExec=/opt/Pylonar app/Pylonar\n"), std::string::npos) << text;

  if (Tests::FindTool("desktop-file-validate")) {
    auto r = Sys::RunProcess({"desktop-file-validate", file.string()}, {.timeoutMs = Tests::Scaled(10000)});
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

// The user's entry for a job beside the system's entry of the same job: while the package's
// entry is in a system data folder, the program writes none of its own and removes the one it
// wrote before; turned off, it hides the package's for this user, and only the hiding entry it
// wrote goes again. A folder named relatively, or a near name, does not count as the system's.
TEST(DesktopEntry, NoUserEntryBesideTheSystemsOne) {
  const char* was = std::getenv("XDG_DATA_DIRS");
  const std::string kept = was ? was : "";
  const fs::path system = Tests::MakeTempDir("system-data"), other = Tests::MakeTempDir("other-data");
  const fs::path apps = Sys::DataHome() / "applications";
  const fs::path user = apps / "job.desktop", hiding = apps / "app.test.Job.desktop";
  fs::create_directories(system / "applications");
  Tests::WriteFile(system / "applications" / "app.test.Job.desktop.bak", "[Desktop Entry]\n");
  const auto link = DesktopEntry::Create("/bin/true", {"--job"}, "A job", std::nullopt, 0, std::nullopt);
  const std::string hidingText = DesktopEntry::HidingText("A job");
  const fs::path cwd = fs::current_path();
  fs::current_path(system.parent_path());
  struct Case {
    std::string dirs;
    bool systemEntry, on, userBefore, hidingBefore;
    bool user, hiding;
  } cases[] = {
      // No system entry (only a near name, or one in a folder named relatively): the user's follows the job.
      {other.string() + ":" + system.string(), false, true, false, false, true, false},
      {system.filename().string(), true, true, false, true, true, false},   // a hiding entry from before goes
      {system.filename().string(), true, false, true, false, false, false},
      // The system's entry, after an empty part: no user entry; off hides the system's.
      {other.string() + "::" + system.string(), true, true, true, false, false, false},
      {system.string(), true, false, true, false, false, true},
      {system.string(), true, false, false, true, false, true},
      {system.string(), true, true, false, true, false, false},  // on again: the hiding entry goes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dirs + (c.on ? " on" : " off") + (c.userBefore ? " user" : "") + (c.hidingBefore ? " hiding" : ""));
    fs::remove(user);
    fs::remove(hiding);
    fs::remove(system / "applications" / "app.test.Job.desktop");
    if (c.systemEntry) Tests::WriteFile(system / "applications" / "app.test.Job.desktop", "[Desktop Entry]\n");
    if (c.userBefore) DesktopEntry::Save(link, user);
    if (c.hidingBefore) Tests::WriteFile(hiding, hidingText);
    ::setenv("XDG_DATA_DIRS", c.dirs.c_str(), 1);
    DesktopEntry::Keep(link, c.on, user, "app.test.Job.desktop");
    EXPECT_EQ(fs::exists(user), c.user);
    EXPECT_EQ(fs::exists(hiding), c.hiding);
    if (c.hiding) {
      EXPECT_EQ(Sys::ReadWholeFile(hiding).value_or(""), hidingText);
    }
  }
  fs::current_path(cwd);
  // The hiding entry is an entry desktops read.
  Tests::WriteFile(hiding, hidingText);
  if (Tests::FindTool("desktop-file-validate")) {
    auto r = Sys::RunProcess({"desktop-file-validate", hiding.string()}, {.timeoutMs = Tests::Scaled(10000)});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  // Like every entry the program writes, the hiding one names its program to try first.
  EXPECT_NE(hidingText.find("\nExec=true\nTryExec=true\n"), std::string::npos) << hidingText;
  // One an earlier release wrote, without TryExec, is still the program's: turned off it gets
  // the TryExec, turned on it goes.
  ::setenv("XDG_DATA_DIRS", system.string().c_str(), 1);
  Tests::WriteFile(system / "applications" / "app.test.Job.desktop", "[Desktop Entry]\n");
  const std::string earlier = "[Desktop Entry]\nType=Application\nName=A job\nExec=true\nHidden=true\n";
  Tests::WriteFile(hiding, earlier);
  DesktopEntry::Keep(link, false, user, "app.test.Job.desktop");
  EXPECT_EQ(Sys::ReadWholeFile(hiding).value_or(""), hidingText);
  Tests::WriteFile(hiding, earlier);
  DesktopEntry::Keep(link, true, user, "app.test.Job.desktop");
  EXPECT_FALSE(fs::exists(hiding));

  // An entry of that name the person wrote is theirs: neither replaced nor removed.
  ::setenv("XDG_DATA_DIRS", system.string().c_str(), 1);
  Tests::WriteFile(hiding, hidingText + "Comment=mine\n");
  DesktopEntry::Keep(link, false, user, "app.test.Job.desktop");
  DesktopEntry::Keep(link, true, user, "app.test.Job.desktop");
  EXPECT_EQ(Sys::ReadWholeFile(hiding).value_or(""), hidingText + "Comment=mine\n");
  fs::remove(system / "applications" / "app.test.Job.desktop");
  DesktopEntry::Keep(link, true, user, "app.test.Job.desktop");
  EXPECT_TRUE(fs::exists(hiding));
  EXPECT_TRUE(fs::exists(user));
  fs::remove(hiding);
  fs::remove(user);
  if (was) ::setenv("XDG_DATA_DIRS", kept.c_str(), 1);
  else ::unsetenv("XDG_DATA_DIRS");
}

}  // namespace Pylonar
