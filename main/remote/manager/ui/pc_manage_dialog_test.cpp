// The PC manager's window offscreen against the real PC panels of a linked PC on a socket
// pair (fake clock), the sparkline on an image, and the window on a real X display.
#include "main/remote/manager/ui/pc_manage_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QToolButton>
#include <filesystem>
#include <set>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/remote/manager/manager_test_link.h"
#include "main/remote/manager/ui/pc_spark.h"
#include "main/serve/panels/pc_neighbours.h"
#include "main/serve/panels/pc_power.h"
#include "main/serve/panels/pc_procs.h"
#include "main/serve/panels/pc_stats.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Json = nlohmann::json;

class PcManageDialogTest : public Tests::WithKitApp, public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::SetEnabled(false);
    peer.Id = "pc-1";
    peer.Name = "Desk PC";
    saved.Id = "h1";
    saved.Name = "Desk PC";
    saved.SetOption(Hosts::Host::LinkedRouteKey, Json(peer.Id));
    services.SavedHosts = [this] { return hosts; };
    services.PutHost = [this](const Hosts::Host& h) { put.push_back(h); };
    services.WakeHost = [this](const Hosts::Host& h) { woken.push_back(h.Id); };
    services.Notify = [this](const QString& text, const QString&, int ms) {
      EXPECT_EQ(ms, 4500);
      toasts.push_back(text);
    };
  }
  void TearDown() override {
    dialog.reset();
    Motion::SetEnabled(true);
  }
  PcManageDialog& Open(Companion::PcManageClient::Opener opener) {
    dialog = std::make_unique<PcManageDialog>(services, nullptr, peer, "Desk PC", std::move(opener));
    dialog->Open();
    return *dialog;
  }
  Companion::PcManageClient::Opener Linked() {
    return [this](const Link::Peer&) { return pc.Open(); };
  }
  static Companion::PcManageClient::Opener Unreachable() {
    return [](const Link::Peer&) -> Link::PylonarLink::ChannelPtr { throw std::runtime_error("no route"); };
  }
  // The PC names a MAC address of its own.
  void NameMac() {
    pc.Before = [this](const Link::PylonarLink::ChannelPtr& ch, const Json& r) {
      if (r.value("op", "") != "describe") return false;
      Json info = Companion::PcManage::Describe(*pc.Neighbours, false);
      info["macs"] = Json::array({"52:54:00:12:34:56"});
      Link::PylonarLink::SendJson(*ch, info);
      return true;
    };
  }
  bool Until(const std::function<bool()>& pred) {
    return Tests::PumpUntil(pred, 10000);
  }
  std::vector<QPushButton*> Buttons(QWidget* w) {
    auto list = w->findChildren<QPushButton*>();
    return {list.begin(), list.end()};
  }

  Tests::QuietPcPanels panels;
  Tests::ScopedFakeClock clock;
  Tests::LinkedPc pc;
  Link::Peer peer;
  Hosts::Host saved;
  std::vector<Hosts::Host> hosts;
  std::vector<Hosts::Host> put;
  std::vector<std::string> woken;
  std::vector<QString> toasts;
  PcManageDialog::Services services;
  std::unique_ptr<PcManageDialog> dialog;
};

TEST_F(PcManageDialogTest, AConnectedPcShowsItsStatusAndThePowerButtons) {
  Base::Prefs::SetBool(Companion::PcManage::ExtraKey, true);
  auto& d = Open(Linked());
  EXPECT_EQ(d.DotTone(), Ui::MutedTone);
  ASSERT_TRUE(Until([&] { return d.DotTone() == Ui::OkTone && d.StatusText()->FullText().startsWith(Tr("연결됨")); }));
  EXPECT_TRUE(d.StatusText()->FullText().contains(Tr("같은 네트워크")));
  EXPECT_TRUE(d.PagesGrid()->isVisibleTo(d.Frame()));
  EXPECT_FALSE(d.ProblemBox()->isVisibleTo(d.Frame()));
  auto buttons = Buttons(d.HeaderActions());
  ASSERT_EQ(buttons.size(), 3u);
  for (auto* b : buttons) EXPECT_TRUE(b->isEnabled());
  EXPECT_EQ(buttons[2]->property(Ui::StyleClasses::Danger).toBool(), true);
  EXPECT_FALSE(d.NoticesRow()->isVisibleTo(d.Frame()));
}

TEST_F(PcManageDialogTest, NotPermittedKeepsThePagesAndShowsTheNoticeAndTheMacOffer) {
  Base::Prefs::SetBool(Companion::PcManage::ExtraKey, false);
  hosts = {saved};
  NameMac();
  auto& d = Open(Linked());
  ASSERT_TRUE(Until([&] { return d.NoticesRow()->isVisibleTo(d.Frame()); }));
  EXPECT_TRUE(d.PagesGrid()->isVisibleTo(d.Frame()));
  for (auto* b : Buttons(d.HeaderActions())) EXPECT_FALSE(b->isEnabled());
  auto texts = d.NoticesRow()->findChildren<TextBlock*>();
  auto has = [&](const QString& part) {
    return std::any_of(texts.begin(), texts.end(), [&](TextBlock* t) { return t->FullText().contains(part); });
  };
  EXPECT_TRUE(has(PcManageDialog::ProblemText(std::string(Companion::PcManageRules::NeedsExtraPermission))));
  EXPECT_TRUE(has("52:54:00:12:34:56"));
  // Closing the offer: it stays away, also when the row is built again.
  auto closers = d.NoticesRow()->findChildren<QToolButton*>();
  ASSERT_EQ(closers.size(), 1u);
  closers[0]->click();
  QApplication::processEvents();
  EXPECT_TRUE(d.HintDismissed);
  d.RenderNotices();
  d.Manager().Retry();  // busy or not: the key is unchanged, the row is not rebuilt
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  texts = d.NoticesRow()->findChildren<TextBlock*>();
  EXPECT_FALSE(has("52:54:00:12:34:56"));
  EXPECT_TRUE(d.NoticesRow()->isVisibleTo(d.Frame()));  // the permission notice stays
  EXPECT_TRUE(put.empty());
}

TEST_F(PcManageDialogTest, SavingTheOfferedMacStoresACopyOfTheHost) {
  hosts = {saved};
  NameMac();
  auto& d = Open(Linked());
  ASSERT_TRUE(Until([&] { return !Buttons(d.NoticesRow()).empty(); }));
  Buttons(d.NoticesRow())[0]->click();
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].Id, "h1");
  EXPECT_EQ(put[0].WakeMac, "52:54:00:12:34:56");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(toasts[0].contains("Desk PC"));
}

TEST_F(PcManageDialogTest, AnUnreachablePcShowsTheProblemPanelWithRetryAndWake) {
  auto& d = Open(Unreachable());
  ASSERT_TRUE(Until([&] { return d.ProblemBox()->isVisibleTo(d.Frame()) && d.Manager().Reconnecting(); }));
  EXPECT_FALSE(d.PagesGrid()->isVisibleTo(d.Frame()));
  EXPECT_EQ(d.DotTone(), Ui::DangerTone);
  EXPECT_EQ(d.StatusText()->FullText(), Tr("연결되지 않음"));
  auto buttons = Buttons(d.ProblemBox());
  ASSERT_EQ(buttons.size(), 1u);  // no saved host of this PC has a MAC address
  EXPECT_TRUE(buttons[0]->text().endsWith(Tr("다시 시도")));
  dialog.reset();

  saved.WakeMac = "52:54:00:12:34:56";
  hosts = {saved};
  auto& again = Open(Unreachable());
  ASSERT_TRUE(Until([&] { return Buttons(again.ProblemBox()).size() == 2u; }));
  Buttons(again.ProblemBox())[1]->click();
  EXPECT_EQ(woken, std::vector<std::string>{"h1"});
}

TEST_F(PcManageDialogTest, TheLastPageIsKeptAndClampedForTheNextManager) {
  PcManageDialog::LastPage = 99;
  auto& d = Open(Unreachable());
  EXPECT_EQ(d.PageSelector()->Selected(), 4);
  EXPECT_EQ(d.ShownPage(), 4);
  d.PageSelector()->Changed(2);
  EXPECT_EQ(PcManageDialog::LastPage, 2);
  EXPECT_EQ(d.ShownPage(), 2);
  dialog.reset();
  auto& next = Open(Unreachable());
  EXPECT_EQ(next.ShownPage(), 2);
  PcManageDialog::LastPage = 0;
}

TEST_F(PcManageDialogTest, ProblemCodesHaveTheirOwnMessages) {
  std::set<QString> messages;
  for (const char* code : {"link_lost", "management_off", "extra_permission", "locked", "unknown_operation",
                           "not-available", "hibernate_unavailable", "not_found", "refused", "all_failed", "not_ended",
                           "shutdown_failed", "cancel_failed", "ddc_failed", "screenshot_failed"})
    messages.insert(PcManageDialog::ProblemText(std::string(code)));
  EXPECT_EQ(messages.size(), 14u);  // two codes share one
  EXPECT_EQ(PcManageDialog::ProblemText(std::nullopt), PcManageDialog::ProblemText(std::string("whatever")));
  EXPECT_EQ(messages.count(PcManageDialog::ProblemText(std::nullopt)), 0u);
}

// ---- the sparkline ----

QColor At(const QImage& img, int x, int y) { return QColor::fromRgba(img.pixel(x, y)); }

// The control alone, without the window background.
QImage Drawn(QWidget& w) {
  QImage img(w.size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

TEST(PcSparkTest, SegmentsDotsAndTheMidlineOnAnImage) {
  Tests::KitApp();
  Tests::ScopedFakeClock clock;
  const int64_t now = Sys::TickMs();
  PcSpark spark;
  spark.resize(240, 42);
  spark.Color = QColor(0x30, 0xA0, 0xFF);
  // A line at 50 % over the last 12 s, a lone sample at 60 s ago, a gap before it.
  spark.Series = {{now - 90000, 80}, {now - 60000, 50}, {now - 12000, 50}, {now, 50}};
  QImage img = Drawn(spark);
  const int lineY = int(Companion::SparkGeometry::Y(42, 50, 100));  // 21
  // On the joined segment: the line's colour at full strength.
  EXPECT_GT(At(img, 230, lineY).alpha(), 200);
  EXPECT_GT(At(img, 230, lineY).blue(), 200);
  // Under it: the fill, fading downwards.
  EXPECT_GT(At(img, 230, lineY + 4).alpha(), At(img, 230, 40).alpha());
  // The lone samples are dots of radius 1.8: nothing beside them.
  const int dotX = int(Companion::SparkGeometry::X(240, now, now - 60000));
  EXPECT_GT(At(img, dotX, lineY).alpha(), 100);
  EXPECT_EQ(At(img, dotX + 5, int(Companion::SparkGeometry::Y(42, 50, 100)) - 6).alpha(), 0);
  // The dashed midline in the gap between the dots: some pixels on, some off.
  std::set<bool> on;
  for (int x = 100; x < 140; ++x) on.insert(At(img, x, 21).alpha() > 0);
  EXPECT_EQ(on.size(), 2u);
  // An empty series: only the midline.
  spark.Series.clear();
  img = Drawn(spark);
  EXPECT_EQ(At(img, 230, 5).alpha(), 0);
  EXPECT_EQ(At(img, 230, 36).alpha(), 0);
}

// ---- on a real display ----

std::set<QRgb> Colours(const QImage& img, QRect area) {
  std::set<QRgb> out;
  for (int y = area.top(); y <= area.bottom(); y += 2)
    for (int x = area.left(); x <= area.right(); x += 2) out.insert(img.pixel(x, y) & 0xFFFFFF);
  return out;
}

TEST(PcManagerOnScreen, EveryStageIsShownAndNotBlank) {
  if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1280x800x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"},
                                                          {"PULSE_SERVER", "unix:/nonexistent/pulse"},
                                                          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, env);
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;
  auto r = Sys::RunProcess({PYLONAR_MANAGER_DEMO, PYLONAR_SHOTS}, {.timeoutMs = Tests::Scaled(120000), .env = env});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* stage : {"connected", "page-overview", "page-apps", "page-sound", "page-monitors", "page-power",
                            "page-processes", "games-picker", "not-permitted", "unreachable"}) {
    QImage shot(QString(PYLONAR_SHOTS) + "/" + stage + ".png");
    ASSERT_FALSE(shot.isNull()) << stage;
    EXPECT_EQ(shot.size(), QSize(1280, 800)) << stage;
    // The dialog (820 wide) sits in the middle of the screen and is not one flat colour.
    EXPECT_GT(Colours(shot, QRect(240, 120, 800, 560)).size(), 12u) << stage << ": blank";
  }
}

}  // namespace
}  // namespace Pylonar::UI
