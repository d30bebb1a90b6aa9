#include "platform/x11clipboard/x11_clipboard.h"
#include "platform/x11clipboard/x11_clipboard_sequence.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("xclip")) GTEST_SKIP() << "needs xclip, which is not installed";
    std::string why;
    if (!x_.Start("320x240x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    ::setenv("DISPLAY", x_.Name().c_str(), 1);
    dir_ = fs::temp_directory_path() / ("clip-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Another program (xclip) owns the clipboard with `bytes` in `target` until the test ends.
  void OfferWithXclip(const std::string& bytes, const std::string& target) {
    fs::path f = dir_ / "offer";
    std::ofstream(f, std::ios::binary) << bytes;
    xclip_ = Tests::ChildProcess({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", f.string()},
                                 {{"DISPLAY", x_.Name()}});
    ASSERT_TRUE(xclip_.Started());
    ASSERT_TRUE(Tests::WaitUntil([&] { return XclipTargets().find(target) != std::string::npos; }, 10000));
  }
  std::string XclipTargets() {
    return Sys::RunProcess({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"},
                           {.timeoutMs = Tests::Scaled(5000)})
        .out;
  }
  Sys::ProcessResult XclipRead(const std::string& target) {
    return Sys::RunProcess({"xclip", "-o", "-selection", "clipboard", "-t", target},
                           {.timeoutMs = Tests::Scaled(5000)});
  }

  Tests::XvfbDisplay x_;
  Tests::ChildProcess xclip_;
  fs::path dir_;
};

// A PNG big enough to need an incremental transfer from xclip.
std::string FakePng(size_t size) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (size_t i = 0; png.size() < size; ++i) png += static_cast<char>(i * 131 % 251);
  return png;
}

}  // namespace

TEST_F(X11ClipboardTest, TheChangeCounterGrowsWithEveryNewOwner) {
  using Sys::X11ClipboardSequence;
  const uint32_t before = X11ClipboardSequence::Current();
  OfferWithXclip("first", "UTF8_STRING");
  ASSERT_TRUE(Tests::WaitUntil([&] { return X11ClipboardSequence::Current() > before; }));
  const uint32_t afterXclip = X11ClipboardSequence::Current();
  ASSERT_TRUE(Sys::X11Clipboard::WriteText("second"));
  ASSERT_TRUE(Tests::WaitUntil([&] { return X11ClipboardSequence::Current() > afterXclip; }));
  // Nothing changes while nobody takes the clipboard.
  const uint32_t now = X11ClipboardSequence::Current();
  EXPECT_EQ(X11ClipboardSequence::Current(), now);
}

// The counter's connection outlives its server: the lost one ends no process, and the next
// server's changes are counted on from where it was.
TEST_F(X11ClipboardTest, TheChangeCounterGoesOnPastALostServer) {
  using Sys::X11ClipboardSequence;
  const uint32_t before = X11ClipboardSequence::Current();
  OfferWithXclip("first", "UTF8_STRING");
  ASSERT_TRUE(Tests::WaitUntil([&] { return X11ClipboardSequence::Current() > before; }));
  const uint32_t seen = X11ClipboardSequence::Current();
  xclip_.Stop();
  x_.Stop();
  EXPECT_EQ(X11ClipboardSequence::Current(), seen);
  std::string why;
  ASSERT_TRUE(x_.Start("320x240x24", &why)) << why;
  ::setenv("DISPLAY", x_.Name().c_str(), 1);
  EXPECT_EQ(X11ClipboardSequence::Current(), seen);  // now watching the new server
  OfferWithXclip("again", "UTF8_STRING");
  EXPECT_TRUE(Tests::WaitUntil([&] { return X11ClipboardSequence::Current() > seen; }));
}

TEST_F(X11ClipboardTest, TextBothWays) {
  OfferWithXclip("grüße aus xclip", "UTF8_STRING");
  EXPECT_EQ(Sys::X11Clipboard::ReadText().value_or("(none)"), "grüße aus xclip");
  xclip_.Stop();

  ASSERT_TRUE(Sys::X11Clipboard::WriteText("from Pylonar ✓"));
  ASSERT_TRUE(Tests::WaitUntil([&] { return XclipRead("UTF8_STRING").out == "from Pylonar ✓"; }, 5000));
  // Our own reads get our own text through the owner thread.
  EXPECT_EQ(Sys::X11Clipboard::ReadText().value_or("(none)"), "from Pylonar ✓");
}

TEST_F(X11ClipboardTest, TextIsCutAtItsFirstNul) {
  OfferWithXclip(std::string("before\0after", 12), "UTF8_STRING");
  EXPECT_EQ(Sys::X11Clipboard::ReadText().value_or("(none)"), "before");
}

TEST_F(X11ClipboardTest, PngBothWaysAndLargeOnes) {
  std::string big = FakePng(900 * 1024);
  OfferWithXclip(big, "image/png");
  auto got = Sys::X11Clipboard::ReadImagePng();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), big);
  EXPECT_FALSE(Sys::X11Clipboard::ReadText());  // xclip offers no text
  xclip_.Stop();

  std::string small = FakePng(5000);
  ASSERT_TRUE(Sys::X11Clipboard::WriteImagePng(std::vector<uint8_t>(small.begin(), small.end())));
  ASSERT_TRUE(Tests::WaitUntil([&] { return XclipRead("image/png").out == small; }, 5000));
  EXPECT_NE(XclipTargets().find("image/png"), std::string::npos);
}

TEST_F(X11ClipboardTest, ShortImagesAreNoImage) {
  OfferWithXclip(std::string(39, 'x'), "image/png");
  EXPECT_FALSE(Sys::X11Clipboard::ReadImagePng());
}

TEST_F(X11ClipboardTest, FileListsBothWays) {
  OfferWithXclip("# copied\r\nfile:///home/a/b%20c.txt\r\nfile://localhost/etc/hosts\r\nhttp://x/y\r\n",
                 "text/uri-list");
  auto files = Sys::X11Clipboard::ReadFileDrop();
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{"/home/a/b c.txt", "/etc/hosts"}));
  xclip_.Stop();

  ASSERT_TRUE(Sys::X11Clipboard::WriteFiles({"/tmp/a b/ü.txt", "/tmp/c"}));
  ASSERT_TRUE(Tests::WaitUntil(
      [&] { return XclipRead("text/uri-list").out == "file:///tmp/a%20b/%C3%BC.txt\r\nfile:///tmp/c\r\n"; }, 5000));
}

TEST(X11ClipboardUriList, LimitsAndBadEntries) {
  std::string many;
  for (int i = 0; i < 1500; ++i) many += "file:///f" + std::to_string(i) + "\n";
  auto paths = Sys::X11Clipboard::ParseUriList(many);
  ASSERT_EQ(paths.size(), 1000u);
  EXPECT_EQ(paths.back(), "/f999");
  // Other hosts, broken escapes and NULs are dropped; nothing else is.
  EXPECT_EQ(Sys::X11Clipboard::ParseUriList("file://other/x\nfile:///bad%2\nfile:///nul%00x\nfile:///ok\n"),
            (std::vector<std::string>{"/ok"}));
}

TEST(X11ClipboardNoDisplay, ReadsGiveNoneAndWritesFail) {
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(Sys::X11Clipboard::ReadText());
  EXPECT_FALSE(Sys::X11Clipboard::ReadImagePng());
  EXPECT_FALSE(Sys::X11Clipboard::WriteText("x"));
}

}  // namespace Pylonar
