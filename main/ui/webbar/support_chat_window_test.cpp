#include "main/ui/webbar/support_chat_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/remote/support/ui/support_chat_panel.h"
#include "main/serve/support/support_chat.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Base::Lang;

struct ChatRig : Tests::WithKitApp {
  bool local = true;
  bool canSend = true;
  std::vector<std::string> sent;  // kinds, with the text after a space
  std::vector<std::pair<int, bool>> badges;
  int attached = 0;
  std::unique_ptr<SupportChatWindow> chat;

  explicit ChatRig(bool writable = true) {
    Motion::SetEnabled(false);
    SupportChatWindow::Neighbours n;
    n.fromLocalUser = [this](const std::string&, bool strict) { return !strict || local; };
    n.badge = [this](int count, bool requested) { badges.emplace_back(count, requested); };
    n.settingsWritable = writable;
    chat = std::make_unique<SupportChatWindow>(std::move(n));
    chat->Start(
        [this](const JsonNodeMessage& m) {
          sent.push_back(m.Kind + (m.Text ? " " + *m.Text : ""));
          return true;
        },
        [this] { return canSend; }, [this] { ++attached; });
  }
  ~ChatRig() {
    chat.reset();
    Tests::PumpPosted();
    Motion::SetEnabled(true);
  }
  void Type(const QString& text) {
    auto* input = chat->Panel()->Input();
    input->setText(text);
    chat->Panel()->SendTyped();
  }
  QPushButton* Banner(const char* name) { return chat->Window()->findChild<QPushButton*>(name); }
};

TEST(SupportChatWindow, MessagesAndTheirJson) {
  EXPECT_EQ((JsonNodeMessage{"chatok", std::nullopt}).ToJson(), (nlohmann::json{{"type", "chatok"}}));
  EXPECT_EQ((JsonNodeMessage{"chat", "hi"}).ToJson(), (nlohmann::json{{"type", "chat"}, {"text", "hi"}}));
  EXPECT_NE((JsonNodeMessage{"chat", "hi"}), (JsonNodeMessage{"chat", std::nullopt}));
}

TEST(SupportChatWindow, TheViewersTextsWaitForAnAcceptedChat) {
  ChatRig rig;
  auto& chat = *rig.chat;
  chat.Receive("too early");
  EXPECT_TRUE(chat.Chat()->Lines().empty()) << "a text before any request never shows";
  chat.RequestChat();
  EXPECT_EQ(rig.badges.back(), std::make_pair(0, true));
  chat.Receive("still early");
  EXPECT_TRUE(chat.Chat()->Lines().empty());

  chat.Toggle();
  ASSERT_TRUE(chat.Visible());
  ASSERT_TRUE(rig.Banner("supportChatAccept"));
  rig.local = false;
  rig.Banner("supportChatAccept")->click();
  EXPECT_FALSE(chat.Chat()->Granted) << "an injected accept does nothing";
  EXPECT_TRUE(rig.sent.empty());

  // Typing accepts the pending request first.
  rig.local = true;
  rig.Type("hello");
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"chatok", "chat hello"}));
  EXPECT_TRUE(chat.Chat()->Granted);
  Tests::PumpPosted();
  EXPECT_EQ(chat.Panel()->Slot(), nullptr) << "the request banner is gone";

  chat.Receive("hi there");
  ASSERT_FALSE(chat.Chat()->Lines().empty());
  EXPECT_EQ(chat.Chat()->Lines().back().Text, "hi there");
  EXPECT_EQ(rig.badges.back(), std::make_pair(0, false)) << "no unread while the window shows";

  // The window's picture: its card is painted, the size is the default one.
  Tests::PumpPosted();
  const QImage shot = Tests::Render(chat.Window());
  EXPECT_EQ(shot.width(), SupportChatWindow::DefaultWidth);
  int painted = 0;
  for (int y = 0; y < shot.height(); y += 8) painted += qAlpha(shot.pixel(shot.width() / 2, y)) > 200;
  EXPECT_GT(painted, shot.height() / 16);
#ifdef PYLONAR_SHOTS
  shot.save(QString(PYLONAR_SHOTS) + "/support_chat_window.png");
#endif

  // Typing that is not this PC's user's sends nothing; nor does a viewer that cannot chat.
  rig.local = false;
  rig.Type("injected");
  rig.local = true;
  rig.canSend = false;
  rig.Type("offline");
  EXPECT_EQ(rig.sent.size(), 2u);
}

// The request names the helper where the session knows a name, also one learnt while it
// shows.
TEST(SupportChatWindow, TheRequestNamesTheHelper) {
  struct Case {
    std::string name, second, want;
  };
  const std::vector<Case> cases = {
      {"", "", Lang::Tr("상대가 채팅을 요청했습니다.")},
      {"Mina", "", Lang::TrFormat("{0} 님이 채팅을 요청했습니다.", "Mina")},
      {"", "mina@example.org", Lang::TrFormat("{0} 님이 채팅을 요청했습니다.", "mina@example.org")},
  };
  for (const auto& c : cases) {
    ChatRig rig;
    rig.chat->RequestChat();
    rig.chat->Toggle();
    ASSERT_TRUE(rig.chat->Visible());
    rig.chat->SetNames(c.name, c.second);
    Tests::PumpPosted();
    auto* text = rig.chat->Window()->findChild<TextBlock*>("supportChatRequestText");
    ASSERT_NE(text, nullptr) << c.want;
    EXPECT_EQ(text->FullText().toStdString(), c.want);
  }
}

TEST(SupportChatWindow, DeclineAndTheBarsButton) {
  ChatRig rig;
  auto& chat = *rig.chat;
  chat.RequestChat();
  chat.Toggle();
  rig.local = false;
  rig.Banner("supportChatDecline")->click();
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"chatno"})) << "declining needs no check";
  chat.RequestChat();
  EXPECT_FALSE(chat.Chat()->Pending) << "a declined chat is not asked again";

  const size_t lines = chat.Chat()->Lines().size();
  QPointer<QWidget> first(chat.Window());
  chat.Toggle();
  EXPECT_FALSE(chat.Visible()) << "the bar's button closes an open window";
  Tests::PumpPosted();
  EXPECT_TRUE(!first);
  chat.Receive("x");  // declined: dropped
  chat.Toggle();
  ASSERT_TRUE(chat.Visible());
  EXPECT_NE(chat.Window(), first.data());
  EXPECT_EQ(chat.Chat()->Lines().size(), lines) << "a fresh window with the same lines";

  chat.Reset();
  EXPECT_EQ(chat.Window(), nullptr);
  EXPECT_EQ(rig.badges.back(), std::make_pair(0, false));
  chat.Toggle();  // no chat: nothing
  EXPECT_EQ(chat.Window(), nullptr);
}

TEST(SupportChatWindow, TransferLinesAndTitle) {
  ChatRig rig;
  auto& chat = *rig.chat;
  EXPECT_FALSE(chat.TitleText().isEmpty());
  chat.SetNames("", "Desk");
  EXPECT_TRUE(chat.TitleText().contains("Desk"));
  chat.SetNames("Ann", "Desk");
  EXPECT_TRUE(chat.TitleText().contains("Ann"));
  chat.BeginTransfer("recv-1", "a.txt", false);
  chat.SetProgress("recv-1", 40);
  ASSERT_EQ(chat.Chat()->Lines().size(), 1u);
  EXPECT_EQ(chat.Chat()->Lines()[0].Progress, 40);
  chat.EndTransfer("recv-1", "got a.txt", false, "/tmp/a.txt");
  EXPECT_FALSE(chat.Chat()->Lines()[0].Progress);
  chat.BeginTransfer("send-1", "b.txt", true);
  chat.CloseTransfer("send-1", "b.txt failed");
  EXPECT_NE(chat.Chat()->Lines()[1].Text.find("b.txt failed"), std::string::npos);

  // Each file's line is drawn with the kit's file icon; no text of the window holds a symbol
  // past the glyph fonts' planes (an emoji shows as the missing-glyph box here).
  chat.Toggle();
  Tests::PumpPosted();
  EXPECT_EQ(chat.Window()->findChildren<QWidget*>("chatFileIcon").size(), 2);
  for (auto* label : chat.Window()->findChildren<QLabel*>())
    for (char32_t c : label->text().toUcs4()) EXPECT_LT(c, 0x10000u) << label->text().toStdString();
#ifdef PYLONAR_SHOTS
  Tests::Render(chat.Window()).save(QString(PYLONAR_SHOTS) + "/support_chat_files.png");
#endif
}

TEST(SupportChatWindow, PlacementAndSize) {
  EXPECT_EQ(SupportChatWindow::Placement(QRect(0, 0, 1920, 1080), std::nullopt), QRect(1920 - 340 - 8, 84, 340, 440));
  EXPECT_EQ(SupportChatWindow::Placement(QRect(0, 0, 1280, 600), std::nullopt).height(), 440);
  EXPECT_EQ(SupportChatWindow::Placement(QRect(0, 0, 1280, 300), std::nullopt).height(), 260);
  EXPECT_EQ(SupportChatWindow::Placement(QRect(0, 0, 1920, 1080), QSize(200, 900)), QRect(1920 - 300 - 8, 84, 300, 900));
  EXPECT_EQ(SupportChatWindow::Placement(QRect(100, 50, 800, 600), QSize(2000, 2000)), QRect(100 + 8, 134, 784, 506));

  {
    ChatRig installed;
    installed.chat->SaveSize(QSize(410, 500));
  }
  {
    ChatRig again;
    ASSERT_TRUE(again.chat->SavedSize());
    EXPECT_EQ(*again.chat->SavedSize(), QSize(410, 500)) << "an installed run keeps the size";
  }
  Base::Prefs::SetNumber(SupportChatWindow::WidthSetting, 0);
  {
    ChatRig supportOnly(false);
    supportOnly.chat->SaveSize(QSize(420, 480));
    EXPECT_EQ(*supportOnly.chat->SavedSize(), QSize(420, 480)) << "kept for this run";
  }
  ChatRig later(false);
  EXPECT_FALSE(later.chat->SavedSize()) << "a support-only run writes no settings";
}

}  // namespace
}  // namespace Pylonar::UI
