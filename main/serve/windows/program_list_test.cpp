// The program list from .desktop fixture folders, icons from a private icon theme, and
// launching real programs without a shell.
#include "main/serve/windows/program_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/base/sealing.h"
#include "main/serve/media/pictures.h"
#include "main/serve/stream/link_stream.h"
#include "testsupport/test_env.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {

namespace {

namespace fs = std::filesystem;
namespace T = Pylonar::Tests;

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string Entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Anders\nExec=" + exec + "\n" + extra +
         "[Desktop Action New]\nName=Not this\nExec=/bin/false\n";
}

std::string Png(int size) {
  std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4, 0x80);
  const auto png = LinkStream::ToPng(px, size, size);
  return std::string(png.begin(), png.end());
}

bool WaitForFile(const fs::path& p) {
  return T::WaitUntil([&] { return fs::exists(p); });
}

class ProgramListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = T::TestRoot() / "data";
    system_ = T::TestRoot() / "system";
    setenv("XDG_DATA_HOME", user_.c_str(), 1);
    setenv("XDG_DATA_DIRS", system_.c_str(), 1);
  }
  fs::path user_, system_;
};

}  // namespace

TEST_F(ProgramListTest, EntriesOfBothFoldersAreListedOnceSortedAndWithoutWhatTheMenuHides) {
  Write(user_ / "applications/editor.desktop", Entry("Editor", "/bin/cat %F", "Icon=pylonar-test-editor\n"));
  Write(system_ / "applications/editor-system.desktop", Entry("EDITOR", "/bin/echo"));
  Write(system_ / "applications/sub/zeta.desktop", Entry("zeta", "sleep 5 --flag \"two words\" %u"));
  Write(system_ / "applications/alpha.desktop", Entry("alpha", "/bin/true"));
  Write(system_ / "applications/folder.desktop", Entry("A folder", "/tmp"));
  Write(system_ / "applications/page.desktop", Entry("A page", "/usr/share/doc/index.HTML"));
  Write(system_ / "applications/address.desktop", Entry("An address", "https://example.invalid/"));
  Write(system_ / "applications/empty.desktop", Entry("Empty", ""));
  Write(system_ / "applications/hidden.desktop", Entry("Hidden", "/bin/true", "NoDisplay=true\n"));
  Write(system_ / "applications/remove.desktop", Entry("Uninstall Thing", "/bin/true"));
  Write(system_ / "applications/readme.desktop", Entry("Thing README", "/bin/true"));
  Write(system_ / "applications/uninst.desktop", Entry("Remover", "/opt/thing/uninstall-thing"));
  Write(system_ / "applications/open.desktop", Entry("Opener", "xdg-open /tmp/x"));
  Write(system_ / "applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=/tmp\n");
  Write(system_ / "applications/notes.txt", Entry("Notes", "/bin/true"));
  Write(system_ / "icons/hicolor/48x48/apps/pylonar-test-editor.png", Png(48));

  const auto list = ProgramList::Programs(false);
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Editor", "zeta"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].shortcut, (user_ / "applications/editor.desktop").string()) << "the user's entry wins";
  EXPECT_EQ(list[1].target, "/bin/cat");
  EXPECT_EQ(list[1].arguments, "");
  EXPECT_EQ(list[2].target, ProgramList::ShortcutTarget("sleep").first);
  EXPECT_EQ(list[2].target.front(), '/') << "found on PATH";
  EXPECT_EQ(list[2].arguments, "5 --flag two words");
  for (const auto& p : list) EXPECT_EQ(p.icon, "") << "no icons asked for";

  const auto withIcons = ProgramList::Programs(true);
  ASSERT_EQ(withIcons.size(), 3u);
  EXPECT_EQ(Base::Sealing::Base64Decode(withIcons[1].icon), Png(48)) << "a 48 pixel icon as it is";
  EXPECT_EQ(withIcons[0].icon, "");
}

TEST_F(ProgramListTest, IconsOfOtherSizesAreScaledTo48AndFilesFindTheirThemeIcon) {
  Write(system_ / "icons/hicolor/256x256/apps/big-tool.png", Png(256));
  Write(system_ / "applications/big.desktop", Entry("Big", "/bin/true", "Icon=big-tool\n"));
  const auto list = ProgramList::Programs(true);
  ASSERT_EQ(list.size(), 1u);
  const auto png = Base::Sealing::Base64Decode(list[0].icon);
  ASSERT_TRUE(png);
  const auto picture = Media::Pictures::Decode(*png);
  EXPECT_EQ(picture.width, 48);
  EXPECT_EQ(picture.height, 48);
  // A program file: the theme's icon of its name, at the size asked.
  const auto icon = ProgramList::FileIcon("/usr/bin/big-tool", 32);
  ASSERT_TRUE(icon);
  EXPECT_EQ(Media::Pictures::Decode(std::string(icon->begin(), icon->end())).width, 32);
  EXPECT_EQ(ProgramList::FileIcon((system_ / "applications/big.desktop").string(), 48).has_value(), true);
  EXPECT_FALSE(ProgramList::FileIcon("/usr/bin/no-such-tool", 32));
  Write(system_ / "icons/hicolor/48x48/apps/broken.png", "not a picture");
  Write(system_ / "applications/broken.desktop", Entry("Broken", "/bin/true", "Icon=broken\n"));
  for (const auto& p : ProgramList::Programs(true)) {
    if (p.name == "Broken") {
      EXPECT_EQ(p.icon, "") << "a broken icon gives none";
    }
  }
}

TEST_F(ProgramListTest, LaunchStartsWithoutAShellTrimsAndSplitsOnlyWhenTheWholeTextIsNoProgram) {
  const fs::path bin = T::TestRoot() / "bin";
  const fs::path marker = T::TestRoot() / "ran";
  // The marker comes whole: written beside it, then renamed, so a reader that sees it sees the line.
  Write(bin / "tool", "#!/bin/sh\necho \"$@\" > " + marker.string() + ".part && mv " + marker.string() + ".part " +
                          marker.string() + "\n");
  fs::permissions(bin / "tool", fs::perms::owner_all);
  setenv("TOOLS", bin.c_str(), 1);
  // The whole text, variables expanded, is one program.
  ProgramList::Launch("   $TOOLS/tool");
  ASSERT_TRUE(WaitForFile(marker));
  fs::remove(marker);
  // Not a program as a whole: the first word and its arguments; no shell sees the rest.
  const fs::path evil = T::TestRoot() / "evil";
  ProgramList::Launch(" " + (bin / "tool").string() + " 'a b' ; touch " + evil.string() + " $HOME");
  ASSERT_TRUE(WaitForFile(marker));
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "a b ; touch " + evil.string() + " $HOME") << "arguments as written";
  EXPECT_FALSE(fs::exists(evil));
  // Failures: silent without a space, thrown for the second attempt.
  EXPECT_NO_THROW(ProgramList::Launch("/no/such/program"));
  EXPECT_NO_THROW(ProgramList::Launch("   "));
  EXPECT_THROW(ProgramList::Launch("/no/such/program --flag"), std::runtime_error);
  EXPECT_THROW(ProgramList::Launch((T::TestRoot()).string() + " x"), std::runtime_error) << "a folder";
  // An application entry (what a pin of the program list holds) starts its Exec line's program
  // with the line's arguments, field codes left out.
  fs::remove(marker);
  const fs::path entry = T::TestRoot() / "tool.desktop";
  Write(entry, "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + (bin / "tool").string() + " --open %U 'x y'\n");
  ProgramList::Launch(entry.string());
  ASSERT_TRUE(WaitForFile(marker));
  std::ifstream again(marker);
  std::getline(again, line);
  EXPECT_EQ(line, "--open x y");
  Write(entry, "[Desktop Entry]\nType=Application\nName=Tool\nExec=/no/such/program\n");
  EXPECT_THROW(ProgramList::Launch(entry.string()), std::runtime_error) << "an entry whose program is missing";
}

TEST(ProgramListWords, CommandLinesSplitAsWritten) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  for (const Case& c : {Case{"a b  c", {"a", "b", "c"}}, Case{"'a b' \"c d\"", {"a b", "c d"}},
                        Case{"a\\ b", {"a b"}}, Case{"\"\"", {""}}, Case{"", {}}, Case{"\"a \\\" b\"", {"a \" b"}}})
    EXPECT_EQ(ProgramList::Words(c.text), c.words) << c.text;
  setenv("PYLONAR_X", "ex", 1);
  unsetenv("PYLONAR_NONE");
  EXPECT_EQ(ProgramList::ExpandVariables("$PYLONAR_X/${PYLONAR_X}-$PYLONAR_NONE$ $"), "ex/ex-$ $");
}

}  // namespace Pylonar::Companion
