// Time texts, the linked-PC helpers, host screenshots and the home pane's inset and cards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "main/base/lang.h"
#include "main/hosts/vault.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/home_shots.h"
#include "main/ui/home/pylonar_view.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "testsupport/helpers.h"
#include "testsupport/picture_check.h"
#include "testsupport/ports.h"

namespace Pylonar::UI {
namespace {

using Hosts::Host;
using Base::Lang;

TEST(HomeTimeTexts, DurationEdges) {
  struct Case {
    int64_t ticks;
    std::string text;
  } cases[] = {
      {0, Lang::Tr("1분 미만")},
      {599999999, Lang::Tr("1분 미만")},
      {600000000, Lang::TrFormat("{0}분", 1)},
      {HomePane::TicksPerHour - 1, Lang::TrFormat("{0}분", 59)},
      {HomePane::TicksPerHour, Lang::TrFormat("{0}시간", 1)},
      {HomePane::TicksPerDay - 1, Lang::TrFormat("{0}시간", 23)},
      {HomePane::TicksPerDay, Lang::TrFormat("{0}일", 1)},
      {HomePane::TicksPerDay * 9 + HomePane::TicksPerHour, Lang::TrFormat("{0}일", 9)},
  };
  for (const auto& c : cases) EXPECT_EQ(HomePane::DurationText(c.ticks), c.text) << c.ticks;
  EXPECT_NE(HomePane::DurationText(599999999), HomePane::DurationText(600000000));
}

TEST(HomeTimeTexts, AgoTextHasAFixedTextForNoAge) {
  const int64_t now = 1700000000000;
  EXPECT_EQ(HomePane::AgoText(0, now), Lang::Tr("기록 없음"));
  EXPECT_EQ(HomePane::AgoText(-5, now), Lang::Tr("기록 없음"));
  EXPECT_EQ(HomePane::AgoText(now - 59999, now), Lang::Tr("방금 전"));
  EXPECT_EQ(HomePane::AgoText(now + 5000, now), Lang::Tr("방금 전"));  // a clock a little ahead
  EXPECT_EQ(HomePane::AgoText(now - 60000, now), Lang::TrFormat("{0}분 전", 1));
  EXPECT_EQ(HomePane::AgoText(now - 3600000, now), Lang::TrFormat("{0}시간 전", 1));
  EXPECT_EQ(HomePane::AgoText(now - 3 * 86400000LL, now), Lang::TrFormat("{0}일 전", 3));
}

// The texts of a time shown in two places are drawn again exactly when they change: the text
// holds until AgoStaysMs has passed and changes then (for the minutes of the first hour).
TEST(HomeTimeTexts, AgoStaysUntilTheTextChanges) {
  const int64_t at = 1700000000000;
  for (int64_t elapsed : {0LL, 1LL, 59999LL, 60000LL, 61234LL, 119999LL, 1800000LL, 3540001LL}) {
    const int64_t now = at + elapsed, stays = HomePane::AgoStaysMs(at, now);
    ASSERT_GT(stays, 0) << elapsed;
    ASSERT_LE(stays, 60000) << elapsed;
    EXPECT_EQ(HomePane::AgoText(at, now + stays - 1), HomePane::AgoText(at, now)) << elapsed;
    EXPECT_NE(HomePane::AgoText(at, now + stays), HomePane::AgoText(at, now)) << elapsed;
  }
  EXPECT_EQ(HomePane::AgoStaysMs(0, at), 60000);
  EXPECT_EQ(HomePane::AgoStaysMs(at + 5000, at), 60000) << "a clock a little ahead";
}

TEST(PylonarViewTest, ExtraTextOnlyForANonEmptyText) {
  Host h;
  EXPECT_EQ(PylonarView::ExtraText(h), std::nullopt);
  h.Options[PylonarView::LinkedPcKey] = "";
  EXPECT_EQ(PylonarView::ExtraText(h), std::nullopt);
  h.Options[PylonarView::LinkedPcKey] = 42;
  EXPECT_EQ(PylonarView::ExtraText(h), std::nullopt);
  h.Options[PylonarView::LinkedPcKey] = Host::Json::object();
  EXPECT_EQ(PylonarView::ExtraText(h), std::nullopt);
  h.Options[PylonarView::LinkedPcKey] = "device-7";
  EXPECT_EQ(PylonarView::ExtraText(h), "device-7");
}

TEST(PylonarViewTest, ProbeConnectsOnlyToAListeningPort) {
  // A listening socket on loopback.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  Host h;
  h.Address = "127.0.0.1";
  h.Port = ntohs(addr.sin_port);
  EXPECT_TRUE(PylonarView::ProbeAsync(h));
  Tests::ClosedTcpPort closed;
  h.Port = closed.Port();
  EXPECT_FALSE(PylonarView::ProbeAsync(h));
  h.Address = "";
  EXPECT_FALSE(PylonarView::ProbeAsync(h));
  ::close(fd);
}

struct HomeShotsTest : Tests::WithKitApp, ::testing::Test {};

TEST_F(HomeShotsTest, SavesLoadsAndRefusesIdsThatLeaveTheFolder) {
  QImage frame(32, 20, QImage::Format_RGB32);
  frame.fill(Qt::red);
  Host h;
  EXPECT_TRUE(HomeShots::Save(h.Id, frame));
  EXPECT_TRUE(HomeShots::Has(h.Id));
  auto back = HomeShots::Load(h.Id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), frame.size());
  for (const char* bad : {"../hosts", "a/b", "", "..", "x.png"}) {
    EXPECT_FALSE(HomeShots::Save(bad, frame)) << bad;
    EXPECT_FALSE(HomeShots::FileOf(bad)) << bad;
  }
  HomeShots::Delete(h.Id);
  EXPECT_FALSE(HomeShots::Has(h.Id));
  EXPECT_TRUE(HomeShots::Save(h.Id, frame));
  HomeShots::SetEnabled(false);  // switching off deletes them all
  EXPECT_FALSE(HomeShots::Has(h.Id));
  EXPECT_FALSE(HomeShots::Save(h.Id, frame));
}

struct HomePaneTest : Tests::WithKitApp, ::testing::Test {
  Hosts::Vault vault;
};

TEST_F(HomePaneTest, TopInsetLaysOutOnlyForHalfAPixelOrMore) {
  HomePane pane(&vault);
  pane.SetTopInset(10);
  EXPECT_EQ(pane.InsetLayouts(), 1);
  pane.SetTopInset(10.4);
  EXPECT_EQ(pane.InsetLayouts(), 1);
  pane.SetTopInset(10.5);
  EXPECT_EQ(pane.InsetLayouts(), 2);
  pane.SetTopInset(10.1);
  EXPECT_EQ(pane.InsetLayouts(), 2);  // 0.4 from the last inset that was laid out
}

TEST_F(HomePaneTest, CardsFollowTheVaultAndTheSearch) {
  HomePane pane(&vault);
  pane.resize(960, 640);
  EXPECT_TRUE(pane.ShownHosts().empty());
  Host a, b;
  a.Name = "Office";
  a.Address = "10.0.0.5";
  b.Name = "Build box";
  b.Address = "build.lan";
  b.Protocol = Hosts::Protocol::SSH;
  b.Tags = {"Lab"};
  vault.Put(a);
  vault.Put(b);
  QCoreApplication::processEvents();
  EXPECT_EQ(pane.ShownHosts().size(), 2u);
  pane.Search()->setText("lab");  // tags match, ignoring case
  EXPECT_EQ(pane.ShownHosts(), std::vector<std::string>{b.Id});
  pane.Search()->setText("10.0");
  EXPECT_EQ(pane.ShownHosts(), std::vector<std::string>{a.Id});
  pane.Search()->clear();
  vault.Remove(a.Id);
  QCoreApplication::processEvents();
  EXPECT_EQ(pane.ShownHosts(), std::vector<std::string>{b.Id});
}

// The notice above the cards is made again with the cards, and goes when it gives none.
TEST_F(HomePaneTest, TheNoticeIsPlacedAgainOnEveryRefresh) {
  HomePane pane(&vault);
  int made = 0;
  bool pending = true;
  pane.SetNotice([&]() -> QWidget* {
    ++made;
    if (!pending) return nullptr;
    auto* w = new QWidget;
    w->setObjectName("notice");
    return w;
  });
  EXPECT_EQ(made, 1);
  pane.Refresh();
  EXPECT_EQ(made, 2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(pane.findChildren<QWidget*>("notice").size(), 1u) << "the earlier notice is gone";
  pending = false;
  pane.PlaceNotice();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(pane.findChildren<QWidget*>("notice").empty());
}

// A card opens its host's session on a double click and on Enter, as an entry of the
// saved-computers panel does; the host editor is the menu's second entry.
TEST_F(HomePaneTest, ACardConnectsOnDoubleClickAndEnter) {
  Host a;
  a.Name = "Office";
  a.Address = "10.0.0.5";
  vault.Put(a);
  HomePane pane(&vault);
  std::vector<std::string> opened;
  pane.SetConnect([&](const Host& h) { opened.push_back(h.Id); });
  pane.resize(960, 640);
  pane.show();
  QCoreApplication::processEvents();
  QWidget* card = pane.CardOf(a.Id);
  ASSERT_NE(card, nullptr);
  QTest::mouseDClick(card, Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(opened, std::vector<std::string>{a.Id});
  card->setFocus();
  QTest::keyClick(card, Qt::Key_Return);
  EXPECT_EQ(opened, (std::vector<std::string>{a.Id, a.Id}));
}

// A card's saved picture lies below its title and address, never behind them: their row shows
// the card's own colour, and the picture shows in the card's lower part.
TEST_F(HomePaneTest, TheSavedPictureLiesBelowTheCardsTitle) {
  HomeShots::SetEnabled(true);
  Host a;
  a.Name = "Office";
  a.Address = "10.0.0.5";
  QImage frame(320, 200, QImage::Format_RGB32);
  frame.fill(QColor(255, 0, 0));
  ASSERT_TRUE(HomeShots::Save(a.Id, frame));
  vault.Put(a);
  HomePane pane(&vault);
  pane.resize(960, 640);
  pane.show();
  QCoreApplication::processEvents();
  QWidget* card = pane.CardOf(a.Id);
  ASSERT_NE(card, nullptr);
  auto* row = card->findChild<QWidget*>("homeCardTitleRow");
  ASSERT_NE(row, nullptr);
  const QImage shot = Tests::Render(card);
  // Red where the picture shows: more red than green by a clear step.
  auto red = [&](int x, int y) {
    const QColor c = shot.pixelColor(x, y);
    return c.red() - c.green() > 30;
  };
  const QRect title(row->mapTo(card, QPoint(0, 0)), row->size());
  int under = 0;
  for (int y = title.top(); y <= title.bottom(); ++y)
    for (int x = title.left(); x <= title.right(); x += 3) under += red(x, y);
  EXPECT_EQ(under, 0) << "the picture lies behind the title";
  int below = 0;
  for (int x = 10; x < card->width() - 10; x += 5) below += red(x, card->height() - 24);
  EXPECT_GT(below, (card->width() - 20) / 5 / 2) << "the picture shows below the title";
  HomeShots::SetEnabled(false);
}

}  // namespace
}  // namespace Pylonar::UI
namespace Pylonar::UI {
TEST(HomePaneLookForAPerson, RendersItsHeader) {
  Tests::KitApp();
  Hosts::Vault vault;
  HomePane pane(&vault);
  pane.resize(640, 400);
  pane.show();
  QCoreApplication::processEvents();
  QImage img = Tests::Render(&pane);
  img.save(QString::fromStdString(std::string(PYLONAR_SOURCE_DIR) + "/build/ci/home-offscreen.png"));
  EXPECT_TRUE(Tests::Grabbed(img, pane.size()));
  auto* title = pane.findChildren<TextBlock*>().at(0);
  EXPECT_GT(title->width(), 100) << title->FullText().toStdString() << " " << title->height();
}
}  // namespace Pylonar::UI
