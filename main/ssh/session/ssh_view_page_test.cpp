// What the terminal page's messages ask of an SSH view, over a view without a page: the first
// ready starts the connection once and never after the view closed, a reconnection may start
// at once, typing, sizes, titles and the program's shortcuts reach the view, and this
// connection's own look wins over the settings' look with the host's choices.
#include "main/ssh/session/ssh_view_page.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "main/ssh/ui/term_page_test_app.h"

namespace Pylonar::Ssh {
namespace {

// The application comes before the fixture's widgets.
struct WithApp {
  WithApp() { Pylonar::Tests::TermPageApp(); }
};

struct PageFixture : WithApp, ::testing::Test {
  QWidget view;
  Hosts::Host host;
  int started = 0, titles = 0;
  bool closed = false;
  std::vector<std::string> typed, commands;
  std::pair<int, int> size{0, 0};
  std::unique_ptr<SshViewPage> page;
  void SetUp() override {
    page = std::make_unique<SshViewPage>(
        view, host, false,
        SshViewPage::Parts{.ready = [this] { ++started; },
                           .size = [this](int c, int r) { size = {c, r}; },
                           .input = [this](const std::string& t) { typed.push_back(t); },
                           .titleChanged = [this] { ++titles; },
                           .programCommand = [this](const std::string& id) { commands.push_back(id); },
                           .closed = [this] { return closed; }});
  }
};

TEST_F(PageFixture, TheFirstReadyStartsOnceAndTheMessagesReachTheView) {
  EXPECT_EQ(page->Page(), nullptr);
  page->OnReady();
  page->OnReady();
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(page->Ready());
  EXPECT_TRUE(page->MayStart());
  page->OnSize(100, 30);
  page->OnInput("ls\r");
  page->OnCommand("open-settings");
  page->OnTitle("vim notes.txt");
  EXPECT_EQ(size, std::make_pair(100, 30));
  EXPECT_EQ(typed, std::vector<std::string>{"ls\r"});
  EXPECT_EQ(commands, std::vector<std::string>{"open-settings"});
  EXPECT_EQ(page->ShellTitle(), "vim notes.txt");
  EXPECT_EQ(titles, 1);
}

TEST_F(PageFixture, AClosedViewStartsNothingAndWithoutAPageAReconnectionMayStart) {
  closed = true;
  page->OnReady();
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(page->Ready());
  EXPECT_TRUE(page->MayStart()) << "no page waits for its ready message";
}

TEST_F(PageFixture, TheConnectionsOwnLookWinsUntilItIsDropped) {
  const TermLook::Look settings = page->EffectiveLook();
  TermLook::Look own = settings;
  own.FontSize = settings.FontSize + 3;
  page->SetOwnLook(own);
  ASSERT_TRUE(page->OwnLook());
  EXPECT_EQ(page->EffectiveLook().FontSize, own.FontSize);
  page->SetOwnLook(std::nullopt);
  EXPECT_EQ(page->EffectiveLook().FontSize, settings.FontSize);
}

}  // namespace
}  // namespace Pylonar::Ssh
