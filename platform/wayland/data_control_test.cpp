// The data-control clipboard against a headless sway, with wl-copy and wl-paste as the other
// programs of the session.
#include "platform/wayland/data_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/wayland/fake_portal.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/wayland_session.h"

namespace Pylonar::Platform::Wayland {
namespace {

using Clip = DataControlClipboard;

class DataControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<Tests::WaylandSession>(320, 240);
    if (!session_->Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session_->Error();
    session_->Enter();
  }
  // What another program copies; it serves the clipboard until the session ends.
  void Copy(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"wl-copy", "--foreground"};
    argv.insert(argv.end(), args.begin(), args.end());
    copies_.push_back(session_->Run(argv));
    ASSERT_TRUE(copies_.back()->Started());
  }
  std::unique_ptr<Tests::WaylandSession> session_;
  std::vector<std::unique_ptr<Tests::SessionProgram>> copies_;
};

TEST_F(DataControlTest, TextGoesBothWaysWithOtherPrograms) {
  ASSERT_TRUE(Clip::Offered());
  const std::string ours = "Gr\xC3\xBC\xC3\x9F" "e from here";
  ASSERT_TRUE(Clip::WriteText(ours));
  EXPECT_EQ(Clip::ReadText(), ours);  // served by the owner thread to this process too
  auto paste = session_->Run({"wl-paste"});
  EXPECT_EQ(paste->WaitLine([](const std::string&) { return true; }), ours);

  // Another program takes the clipboard; its text is read, and the next text of ours wins.
  Copy({"--", "from elsewhere"});
  EXPECT_TRUE(Tests::WaitUntil([] { return Clip::ReadText() == std::string("from elsewhere"); }, 10000));
  ASSERT_TRUE(Clip::WriteText("ours again"));
  EXPECT_EQ(Clip::ReadText(), std::string("ours again"));
}

// Only text is read: a text type of the older kind is, an image is not, and an empty clipboard
// holds nothing.
TEST_F(DataControlTest, ReadsTextTypesOnly) {
  struct Case {
    std::vector<std::string> copy;
    std::optional<std::string> read;
  } cases[] = {
      {{"--type", "TEXT", "--", "old kind"}, "old kind"},
      {{"--type", "text/plain", "--", "plain"}, "plain"},
      {{"--type", "image/png", "--", "not a picture"}, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Clip::WriteText("marker"));
    Copy(c.copy);
    // The clipboard changed hands once the marker is gone.
    ASSERT_TRUE(Tests::WaitUntil([] { return Clip::ReadText() != std::string("marker"); }, 10000)) << c.copy.back();
    EXPECT_EQ(Clip::ReadText(), c.read) << c.copy.back();
  }
  auto clear = session_->Run({"wl-copy", "--clear"});
  EXPECT_TRUE(Tests::WaitUntil([] { return !Clip::ReadText().has_value(); }, 10000));
}

// A text is read up to the bound whole; one byte more reads as nothing, and the program that
// offered it is not waited for.
TEST_F(DataControlTest, ReadsTextUpToItsBound) {
  const std::filesystem::path dir = Tests::MakeTempDir("clip-bound");
  for (const size_t size : {Clip::MaxReadBytes, Clip::MaxReadBytes + 1}) {
    const std::filesystem::path file = dir / std::to_string(size);
    {
      std::ofstream out(file, std::ios::binary);
      const std::string block(1 << 20, 'x');
      for (size_t left = size; left > 0;) {
        const size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    ASSERT_TRUE(Clip::WriteText("marker"));
    copies_.push_back(session_->Run(
        {"sh", "-c", "exec wl-copy --foreground --type text/plain <\"$0\"", file.string()}));
    ASSERT_TRUE(Tests::WaitUntil([] { return Clip::ReadText() != std::string("marker"); }, 20000)) << size;
    const std::optional<std::string> read = Clip::ReadText();
    if (size == Clip::MaxReadBytes) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->size(), size);
    } else {
      EXPECT_FALSE(read.has_value()) << read->size();
    }
    // The copying program ends once the clipboard is taken from it, and only so removes the
    // copy of the text it kept in /tmp.
    ASSERT_TRUE(Clip::WriteText("marker"));
    EXPECT_TRUE(copies_.back()->WaitEnd()) << size;
    copies_.pop_back();
  }
}

TEST(DataControlAbsent, NoCompositorIsNoClipboard) {
  Tests::ScopedEnv display("WAYLAND_DISPLAY", "pylonar-no-such-display");
  EXPECT_FALSE(Clip::Offered());
  EXPECT_FALSE(Clip::ReadText().has_value());
  EXPECT_FALSE(Clip::WriteText("lost"));
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
