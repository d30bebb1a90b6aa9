// The manager's pages against the real PC panels of a linked PC (offscreen, fake clock): the
// power confirmations and delays, the power page's choices, and ending a real process, also
// by force; the games picker against the real games library.
#include <gtest/gtest.h>

#include <QToolButton>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <array>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/serve/games/library_service.h"
#include "main/remote/manager/manager_test_link.h"
#include "main/remote/manager/pc_games.h"
#include "main/remote/manager/power_actions.h"
#include "main/remote/manager/ui/pc_games_window.h"
#include "main/remote/manager/ui/pc_manage_dialog.h"
#include "main/serve/panels/pc_apps.h"
#include "main/serve/panels/pc_neighbours.h"
#include "main/serve/panels/pc_power.h"
#include "main/serve/panels/pc_procs.h"
#include "main/serve/panels/pc_stats.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Json = nlohmann::json;
QString Q(const char* s) { return QString::fromUtf8(s); }
namespace Rules = Companion::PcManageRules;

class PcManagePagesTest : public Tests::WithKitApp, public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::SetEnabled(false);
    Base::Prefs::SetBool(Companion::PcManage::ExtraKey, true);
    peer.Id = "pc-1";
    peer.Name = "Desk PC";
    services.Notify = [this](const QString& text, const QString&, int) { toasts.push_back(text); };
  }
  void TearDown() override {
    dialog.reset();
    Motion::SetEnabled(true);
  }
  PcManageDialog& Open() {
    dialog = std::make_unique<PcManageDialog>(services, nullptr, peer, "Desk PC",
                                              [this](const Link::Peer&) { return pc.Open(); });
    dialog->Ask = [this](const QString& title, const QString& message, const QString&, bool danger) {
      asks.push_back(title + " | " + message);
      EXPECT_TRUE(danger);
      bool yes = answers.empty() ? false : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return yes;
    };
    dialog->Open();
    EXPECT_TRUE(Until([&] { return dialog->Manager().InfoReply().has_value(); }));
    return *dialog;
  }
  bool Until(const std::function<bool()>& pred) {
    return Tests::PumpUntil(pred, 10000);
  }
  std::vector<Json> PowerRequests() {
    std::vector<Json> out;
    for (const auto& r : pc.Seen())
      if (r.op == Rules::OpPower) {
        Json body = r.body;
        body.erase("type");
        body.erase("v");
        body.erase("op");
        out.push_back(body);
      }
    return out;
  }
  QAbstractButton* Find(QWidget* in, const char* property, const QString& value) {
    for (auto* b : in->findChildren<QAbstractButton*>())
      if (b->property(property).toString() == value || (std::string(property) == "name" && b->accessibleName() == value))
        return b;
    return nullptr;
  }

  Tests::QuietPcPanels panels;
  Tests::ScopedFakeClock clock;
  Tests::LinkedPc pc;
  Link::Peer peer;
  PcManageDialog::Services services;
  std::unique_ptr<PcManageDialog> dialog;
  std::vector<QString> toasts, asks;
  std::vector<bool> answers;
};

TEST_F(PcManagePagesTest, PowerAsksWhereItMustAndAClockTimeIsAtLeastAMinuteAhead) {
  auto& d = Open();
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(Sys::UnixMs());
  struct Case {
    const char* kind;
    int delay;
    std::optional<QDateTime> at;
    std::vector<bool> answer;
    bool asks;
    std::optional<Json> sent;
  };
  const std::vector<Case> cases = {
      {Rules::Lock, 0, std::nullopt, {}, false, Json{{"action", "lock"}}},
      {Rules::Sleep, 0, std::nullopt, {}, false, Json{{"action", "sleep"}}},
      {Rules::SignOut, 0, std::nullopt, {false}, true, std::nullopt},
      {Rules::Restart, 0, std::nullopt, {true}, true, Json{{"action", "restart"}}},
      {Rules::ShutDown, 1800, std::nullopt, {true}, true, Json{{"action", "shut_down"}, {"delay", 1800}}},
      {Rules::Restart, 600, now.addSecs(30), {true}, true, Json{{"action", "restart"}, {"delay", 60}}},
      {Rules::Restart, 600, now.addSecs(-300), {true}, true, Json{{"action", "restart"}, {"delay", 60}}},
      {Rules::ShutDown, 600, now.addSecs(7200), {true}, true, Json{{"action", "shut_down"}, {"delay", 7200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.delay));
    const size_t before = PowerRequests().size(), asked = asks.size(), toasted = toasts.size();
    answers = c.answer;
    d.Power(c.kind, c.delay, c.at);
    EXPECT_EQ(asks.size() - asked, c.asks ? 1u : 0u);
    if (!c.sent) {
      QApplication::processEvents();
      EXPECT_EQ(PowerRequests().size(), before);
      continue;
    }
    ASSERT_TRUE(Until([&] { return PowerRequests().size() == before + 1 && toasts.size() == toasted + 1; }));
    EXPECT_EQ(PowerRequests().back(), *c.sent);
    // The toast names the action (no login manager here: a delayed one fails on the PC).
    EXPECT_TRUE(toasts.back().contains(QString::fromStdString(Companion::PowerActions::Label(c.kind))))
        << toasts.back().toStdString();
  }
}

TEST_F(PcManagePagesTest, ThePowerPageDropsADelayOfAnActionThatTakesNone) {
  auto& d = Open();
  auto tile = [&](const char* kind) { return Find(d.PowerPanel(), "powerKind", QString::fromStdString(kind)); };
  auto run = [&] { return d.PowerPanel()->findChild<QPushButton*>("powerRun"); };
  ASSERT_TRUE(Until([&] { return tile(Rules::Restart) != nullptr; }));
  EXPECT_FALSE(run()->isEnabled());
  tile(Rules::Restart)->click();
  EXPECT_EQ(d.PowerChoice().Action(), std::optional<std::string>(Rules::Restart));
  auto* thirty = Find(d.PowerPanel(), "name", Q("30분 후"));
  ASSERT_TRUE(thirty);
  EXPECT_TRUE(thirty->isEnabled());
  thirty->click();
  EXPECT_EQ(d.PowerChoice().DelayMinutes(), 30);
  EXPECT_TRUE(run()->isEnabled());
  EXPECT_TRUE(run()->property(Ui::StyleClasses::Danger).toBool());
  EXPECT_TRUE(run()->text().contains(Q("30분 후")));
  tile(Rules::Lock)->click();
  EXPECT_EQ(d.PowerChoice().DelayMinutes(), 0);
  EXPECT_FALSE(Find(d.PowerPanel(), "name", Q("30분 후"))->isEnabled());
  EXPECT_FALSE(run()->property(Ui::StyleClasses::Danger).toBool());
  tile(Rules::Lock)->click();  // the chosen tile again: no choice
  EXPECT_FALSE(d.PowerChoice().Action());
  EXPECT_FALSE(run()->isEnabled());
}

TEST_F(PcManagePagesTest, EndingAProcessThatStaysAsksAgainAndEndsItByForce) {
  Tests::ChildProcess sleeper({"sleep", "300"});
  const int32_t pid = sleeper.Pid();
  auto& d = Open();
  answers = {true, true};
  d.End("sleep", {pid}, false);
  ASSERT_TRUE(Until([&] { return !toasts.empty(); }));
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_TRUE(asks[1].contains(Tr("강제로")) || asks[1].contains("강제"));
  EXPECT_EQ(toasts.back(), Q("sleep을(를) 끝냈습니다."));
  EXPECT_TRUE(Tests::WaitUntil([&] { return !sleeper.Running(); }));

  // Declining the forced end: nothing more, no toast.
  Tests::ChildProcess second({"sleep", "300"});
  toasts.clear();
  asks.clear();
  answers = {true, false};
  d.End("sleep", {second.Pid(), 99999999}, false);
  ASSERT_TRUE(Until([&] { return asks.size() == 2; }));
  EXPECT_TRUE(asks[0].contains("2"));  // two ids: the plural message names the count
  // The end's job is over once the manager's jobs are joined; what it posted is delivered then.
  d.Manager().Close();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(toasts.empty());
  EXPECT_TRUE(second.Running());
}

// A PC whose stream can show one program offers it on the apps page (the pinned app by its
// id) and the processes page (a process by its name).
TEST_F(PcManagePagesTest, AppsAndProcessesOfferAStreamOfThatProgramAlone) {
  Base::Prefs::SetString(Companion::PcApps::SettingKey,
                         R"([{"id":"a1","name":"Notes","target":"/usr/bin/true","process":"notes"}])");
  std::vector<std::string> asked;
  services.StreamApp = [&](const std::string& id, const std::string& process, const std::string& label) {
    asked.push_back(id + "|" + process + "|" + label);
  };
  auto& d = Open();
  QPushButton* stream = nullptr;
  ASSERT_TRUE(Until([&] { return (stream = d.AppsPanel()->findChild<QPushButton*>("stream-app")) != nullptr; }));
  stream->click();
  EXPECT_EQ(asked, std::vector<std::string>{"a1||Notes"});
  for (auto* b : d.AppsPanel()->findChildren<QPushButton*>())
    if (b->text().endsWith(Tr("프로세스"))) b->click();
  QToolButton* first = nullptr;
  ASSERT_TRUE(Until([&] {
    clock->Advance(500);  // the manager's refresh of the process list
    const auto buttons = d.AppsPanel()->findChildren<QToolButton*>("stream-process");
    if (!buttons.isEmpty()) first = buttons.front();
    return first != nullptr;
  }));
  first->click();
  ASSERT_EQ(asked.size(), 2u);
  const std::string process = asked[1].substr(1, asked[1].rfind('|') - 1);
  EXPECT_EQ(asked[1].substr(0, 1), "|") << "a process goes by its name, not an app id";
  EXPECT_FALSE(process.empty());
  EXPECT_EQ(asked[1].substr(asked[1].rfind('|') + 1), Rules::TrimExe(process));
}

// ---- the games picker ----

class PcGamesWindowTest : public PcManagePagesTest {
 protected:
  void SetUp() override {
    PcManagePagesTest::SetUp();
    games = std::make_unique<Tests::SharedGames>(pc, std::filesystem::path(std::getenv("HOME")) / "games",
                                                 std::initializer_list<const char*>{"Nebula Run", "Quiet Farm", "Stone Age"});
  }
  void TearDown() override {
    games.reset();
    Companion::PcGames::ForgetPicks();
    PcManagePagesTest::TearDown();
  }
  std::unique_ptr<PcGamesWindow> Picker() {
    auto w = std::make_unique<PcGamesWindow>(nullptr, peer, "Desk PC", [this](const Link::Peer&) { return pc.Open(); });
    w->Open();
    return w;
  }
  static std::vector<std::uint8_t> Png() {
    QImage img(60, 90, QImage::Format_RGB32);
    img.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
  }
  std::unique_ptr<Tests::SharedGames> games;
};

TEST_F(PcGamesWindowTest, TilesComeInOrderFilterAndShowTheirCovers) {
  auto w = Picker();
  ASSERT_EQ(w->Tiles().size(), 1u);  // the desktop, at once
  ASSERT_TRUE(Until([&] { return w->Tiles().size() == 4; }));
  EXPECT_FALSE(w->Status()->isVisibleTo(w->Frame()));
  std::vector<QString> names;
  for (auto* t : w->Tiles()) names.push_back(t->Name());
  EXPECT_EQ(names[0], Tr("데스크톱"));
  const std::string farm = w->Tiles()[2]->Name() == "Quiet Farm" ? w->Tiles()[2]->Id().toStdString() : "";
  ASSERT_FALSE(farm.empty());
  // The search hides other games, never the desktop.
  w->Search()->setText(" farm ");
  QApplication::processEvents();
  EXPECT_TRUE(w->Tiles()[0]->isVisibleTo(w->Frame()));
  EXPECT_TRUE(w->TileOf(farm)->isVisibleTo(w->Frame()));
  EXPECT_FALSE(w->Tiles()[1]->isVisibleTo(w->Frame()));
  // Picking the farm: remembered; with a cover it comes first and shows its picture next time.
  w->TileOf(farm)->Clicked();
  EXPECT_EQ(w->Finish(), std::optional<std::string>(farm));
  w.reset();
  ASSERT_TRUE(Companion::PcGames::SetCover([this](const Link::Peer&) { return pc.Open(); }, peer, farm, Png()));
  auto again = Picker();
  ASSERT_TRUE(Until([&] { return again->Tiles().size() == 4 && again->TileOf(farm)->HasPicture(); }));
  EXPECT_EQ(again->Tiles()[1]->Id().toStdString(), farm);
  again->Close();
  EXPECT_FALSE(again->Finish());
}

TEST_F(PcGamesWindowTest, NoGamesSaysSoAndClosingWhileLoadingEndsTheLoader) {
  Base::Prefs::SetString(Games::GameLibrary::AddedSetting, "");
  auto w = Picker();
  ASSERT_TRUE(Until([&] { return w->Status()->FullText() == Tr("이 PC에서 찾은 게임이 없습니다."); }));
  EXPECT_EQ(w->Tiles().size(), 1u);
  w.reset();
  // A PC that never answers: closing ends the wait at once and shows nothing.
  pc.Before = nullptr;
  pc.Requests().Set(Link::Msg::PcPanel, nullptr);
  auto silent = std::make_unique<PcGamesWindow>(nullptr, peer, "Desk PC", [](const Link::Peer&) {
    static Tests::LinkedPc* never = nullptr;
    (void)never;
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::array<uint8_t, 32> key{};
    static std::vector<std::shared_ptr<Link::PylonarLink::Channel>> keep;
    keep.push_back(std::make_shared<Link::PylonarLink::Channel>(std::make_shared<Tests::SocketPipe>(fds[0], false), key, false, "V", "v"));
    return std::make_shared<Link::PylonarLink::Channel>(std::make_shared<Tests::SocketPipe>(fds[1], false), key, true, "P", "p");
  });
  silent->Open();
  const QString loading = silent->Status()->FullText();
  silent->Close();
  EXPECT_FALSE(silent->LoaderRunning());
  // The loader has ended, so whatever it posted waits in the queue now: delivering the queue
  // shows it.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(silent->Status()->FullText(), loading);
}

}  // namespace
}  // namespace Pylonar::UI
