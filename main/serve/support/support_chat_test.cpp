#include <gtest/gtest.h>

#include "main/serve/support/support_chat.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

TEST(SupportChat, PeerLinesAreCleanedAndLimitedToEightInTenSeconds) {
  Tests::ScopedFakeClock clock;
  SupportChat chat;
  int changed = 0;
  chat.Changed.connect([&] { ++changed; });
  // Blank, control and format characters only: refused, and not counted against the limit.
  for (const char* blank : {"   ", "\x01\x02\t", "\xE2\x80\x8B\xE2\x80\x8D"}) EXPECT_FALSE(chat.AddPeer(blank));
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(chat.AddPeer(" line\n" + std::to_string(i) + " ")) << i;
    clock->Advance(100);
  }
  EXPECT_EQ(chat.Lines()[0].Text, "line 0");
  EXPECT_FALSE(chat.Lines()[0].Mine);
  EXPECT_FALSE(chat.AddPeer("ninth"));
  EXPECT_FALSE(chat.AddPeer("tenth"));
  EXPECT_EQ(chat.Dropped, 2u);
  EXPECT_EQ(chat.Unread, 8u);
  // The oldest line was accepted 800 ms ago; 10 001 ms after it the next one is welcome again.
  clock->Advance(10001 - 800 - 1);
  EXPECT_FALSE(chat.AddPeer("early"));
  clock->Advance(1);
  EXPECT_TRUE(chat.AddPeer("again"));
  // Own lines, notices and files are never limited.
  for (int i = 0; i < 20; ++i) chat.AddSent("mine");
  chat.AddOwn("could not send");
  EXPECT_TRUE(chat.Lines().back().Notice);
  EXPECT_EQ(changed, 9 + 21);
  chat.Clear();
  EXPECT_TRUE(chat.Lines().empty());
  EXPECT_EQ(chat.Unread, 0u);
  EXPECT_EQ(chat.Dropped, 3u);
}

TEST(SupportChat, KeepsThreeHundredLines) {
  SupportChat chat;
  for (int i = 0; i < 301; ++i) chat.AddSent(std::to_string(i));
  ASSERT_EQ(chat.Lines().size(), 300u);
  EXPECT_EQ(chat.Lines().front().Text, "1");
  EXPECT_EQ(chat.Lines().back().Text, "300");
}

TEST(SupportChat, FileLines) {
  SupportChat chat;
  int lineChanges = 0, changes = 0;
  chat.LineChanged.connect([&](const SupportChat::Line& line) {
    ++lineChanges;
    EXPECT_EQ(line.FileId, "f1");
  });
  chat.Changed.connect([&] { ++changes; });
  chat.AddFileOnce("f1", "report.pdf", false);
  chat.AddFileOnce("f1", "report.pdf", false);
  EXPECT_EQ(chat.Lines().size(), 1u);
  chat.SetProgress("f1", 150);
  EXPECT_EQ(chat.Lines()[0].Progress, 100);
  chat.SetProgress("f1", 100);
  chat.SetProgress("f1", -5);
  EXPECT_EQ(chat.Lines()[0].Progress, 0);
  EXPECT_EQ(lineChanges, 2);
  EXPECT_EQ(changes, 1);
  chat.FinishFile("f1", "report.pdf", false, "/tmp/in/report.PDF");
  EXPECT_EQ(chat.Lines()[0].Text, "report.pdf");
  EXPECT_TRUE(chat.Lines()[0].File);
  EXPECT_EQ(chat.Lines()[0].Path, "/tmp/in/report.PDF");
  EXPECT_FALSE(chat.Lines()[0].Progress);
  EXPECT_EQ(chat.FindFile("f1"), -1);
  // An unknown id: finishing appends a finished line, failing changes nothing.
  chat.FinishFile("f2", "tool.sh", true, "/tmp/tool.sh");
  ASSERT_EQ(chat.Lines().size(), 2u);
  EXPECT_FALSE(chat.Lines()[1].Path);  // not one of the openable kinds
  EXPECT_TRUE(chat.Lines()[1].Mine);
  chat.FailFile("f3", "failed");
  EXPECT_EQ(chat.Lines().size(), 2u);
  chat.AddFileOnce("f4", "big.iso", false);
  chat.FailFile("f4", "not enough room");
  EXPECT_EQ(chat.Lines()[2].Text, "not enough room");
  EXPECT_TRUE(chat.Lines()[2].File);
  EXPECT_FALSE(chat.Lines()[2].Progress);
  EXPECT_EQ(SupportChat::Message("hi"), (nlohmann::json{{"type", "chat"}, {"text", "hi"}}));
}

}  // namespace
}  // namespace Pylonar::Companion
