// The launcher entry with the saved hosts as actions, and capture hiding's plain report.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/hosts/host.h"
#include "main/hosts/vault.h"
#include "main/ui/desktop/capture_hide.h"
#include "main/ui/desktop/jump_list.h"
#include "main/kit/kit_test_app.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {
namespace fs = std::filesystem;

Hosts::Host MakeHost(const std::string& id, const std::string& title, bool fav, int64_t last) {
  Hosts::Host h;
  h.Id = id;
  h.Name = title;
  h.Address = "10.0.0.1";
  h.Favourite = fav;
  h.LastConnected = last;
  return h;
}

std::string Guid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

TEST(JumpList, FavouritesByTitleThenNewestRecentThenTasks) {
  std::vector<Hosts::Host> hosts;
  for (int i = 0; i < 8; ++i) hosts.push_back(MakeHost(Guid(i), std::string(1, char('h' - i)), true, 100 + i));
  for (int i = 0; i < 7; ++i) hosts.push_back(MakeHost(Guid(20 + i), "r" + std::to_string(i), false, 1000 + i));
  hosts.push_back(MakeHost(Guid(40), "never", false, 0));
  hosts.push_back(MakeHost("x\" ; rm -rf ~ #", "bad id", true, 5));
  auto items = JumpList::ItemsFor(hosts);
  ASSERT_EQ(items.size(), 6u + 5u + 2u);
  EXPECT_EQ(items[0].Title, "a");
  EXPECT_EQ(items[5].Title, "f");
  EXPECT_EQ(items[6].Title, "r6") << "newest first";
  EXPECT_EQ(items[10].Title, "r2");
  for (const auto& i : items) {
    EXPECT_NE(i.Title, "never");
    EXPECT_NE(i.Title, "bad id") << "a host id that is not a GUID never reaches a command line";
  }
  EXPECT_FALSE(items[11].Category.has_value());
  EXPECT_EQ(items[6].Arguments, (std::vector<std::string>{"--host", Guid(26)}));
}

TEST(JumpList, EntryIsWrittenWholeWithOneActionPerItem) {
  std::vector<JumpList::Item> items = {
      {"Office\nPC", {"--host", Guid(1)}, "", std::string("B")},
      {"task", {"--quick-open"}, "", std::nullopt},
      {"lab", {"--host", Guid(2)}, "", std::string("b")},  // categories differ in case: two groups
      {"home", {"--host", Guid(3)}, "", std::string("B")},
  };
  fs::path program = "/opt/Py lonar/Pylonar";
  JumpList::Apply(items, program);
  std::string text = Sys::ReadWholeFile(JumpList::EntryPath()).value_or("");
  EXPECT_NE(text.find("Actions=item1;item2;item3;item4;\n"), std::string::npos) << text;
  // Grouped: B's two items, then b, then the task.
  size_t office = text.find("Name=B: Office PC\n"), home = text.find("Name=B: home"), lab = text.find("Name=b: lab"),
         task = text.find("Name=task");
  ASSERT_NE(office, std::string::npos) << text;
  EXPECT_LT(office, home);
  EXPECT_LT(home, lab);
  EXPECT_LT(lab, task);
  // Each Exec splits back into the program and the item's arguments.
  size_t exec = text.find("Exec=", office);
  std::string line = text.substr(exec + 5, text.find('\n', exec) - exec - 5);
  EXPECT_EQ(Sys::SplitExec(line), (std::vector<std::string>{program.string(), "--host", Guid(1)})) << line;
  for (const auto& e : fs::directory_iterator(JumpList::EntryPath().parent_path()))
    EXPECT_EQ(e.path().filename(), "pylonar.desktop") << "a temporary file was left behind";

  // An empty list leaves no actions.
  JumpList::Apply({}, program);
  text = Sys::ReadWholeFile(JumpList::EntryPath()).value_or("");
  EXPECT_NE(text.find("Actions=\n"), std::string::npos);
  EXPECT_EQ(text.find("[Desktop Action"), std::string::npos);
}

TEST(JumpList, AFailedWriteKeepsTheOldEntry) {
  JumpList::Apply({{"one", {"--quick-open"}, "", std::nullopt}}, "/p");
  std::string before = Sys::ReadWholeFile(JumpList::EntryPath()).value_or("");
  // Not UTF-8: refused before anything is written.
  EXPECT_ANY_THROW(JumpList::Apply({{"bad \xC0\xAF", {"--quick-open"}, "", std::nullopt}}, "/p"));
  EXPECT_EQ(Sys::ReadWholeFile(JumpList::EntryPath()).value_or(""), before);
}

// Where the package's own entry is in a system data folder the menu has the program already:
// the user entry is not written, and one written before (a run before the package) goes. A
// folder without the entry, or named relatively, does not count.
TEST(JumpList, NoUserEntryBesideTheSystemOne) {
  const char* was = std::getenv("XDG_DATA_DIRS");
  const std::string kept = was ? was : "";
  const fs::path system = Tests::MakeTempDir("system-data"), empty = Tests::MakeTempDir("other-data");
  fs::create_directories(system / "applications");
  Tests::WriteFile(system / "applications" / "app.pylonar.Pylonar.desktop.bak", "[Desktop Entry]\n");
  const fs::path cwd = fs::current_path();
  fs::current_path(system.parent_path());
  struct Case {
    std::string dirs;
    bool entry, written;
  } cases[] = {
      {empty.string() + ":" + system.string(), false, true},  // only a near name there
      {system.filename().string(), true, true},                 // the entry, in a folder named relatively
      {empty.string() + "::" + system.string(), true, false},  // the entry, after an empty part
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dirs);
    if (c.entry) Tests::WriteFile(system / "applications" / JumpList::SystemEntryName, "[Desktop Entry]\n");
    ::setenv("XDG_DATA_DIRS", c.dirs.c_str(), 1);
    JumpList::Apply({{"one", {"--quick-open"}, "", std::nullopt}}, "/p");
    EXPECT_EQ(fs::exists(JumpList::EntryPath()), c.written);
  }
  fs::current_path(cwd);
  // A user entry from before goes once the system's is there.
  ::setenv("XDG_DATA_DIRS", empty.string().c_str(), 1);
  JumpList::Apply({}, "/p");
  ASSERT_TRUE(fs::exists(JumpList::EntryPath()));
  EXPECT_NE(Sys::ReadWholeFile(JumpList::EntryPath()).value_or("").find("TryExec=/p\n"), std::string::npos);
  ::setenv("XDG_DATA_DIRS", system.string().c_str(), 1);
  JumpList::Apply({}, "/p");
  EXPECT_FALSE(fs::exists(JumpList::EntryPath()));
  if (was) ::setenv("XDG_DATA_DIRS", kept.c_str(), 1);
  else ::unsetenv("XDG_DATA_DIRS");
}

TEST(CaptureHide, NeverClaimsSuccessAndLogsOnlyForOpenedWindows) {
  Tests::KitApp();
  auto log = [] { return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::LogName).value_or(""); };
  QWidget never;
  never.setWindowTitle("never");
  CaptureHide::Apply(&never);
  EXPECT_TRUE(CaptureHide::IsHidden(&never));
  EXPECT_EQ(log().find(CaptureHide::NotAvailableLine), std::string::npos);
  QWidget bar;
  bar.setWindowTitle("remote bar");
  CaptureHide::Apply(&bar);
  bar.show();
  bar.hide();
  bar.show();
  std::string text = log();
  size_t at = text.find(std::string(CaptureHide::NotAvailableLine) + "remote bar");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(CaptureHide::NotAvailableLine, at + 1), std::string::npos) << "logged once";
  EXPECT_FALSE(CaptureHide::IsHidden(nullptr));
}

}  // namespace
}  // namespace Pylonar::UI
