// The components page over recording components: the state table, one operation at a time
// with every button and banner disabled, install-all leaving the USB sharing tool out, the
// prompt asked once ever and the offer once per run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/prefs.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/components.h"
#include "main/ui/settings/pages/components_page.h"
#include "main/ui/settings/pages/pages_test_support.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_window.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;
using namespace Pylonar::Tests;

// Runs the components page, its banners, the prompt and the offer against a fake that records what
// it is asked to install and can hold an install open. The tests set `states` and `requested`,
// build widgets over `services_` and then click buttons or advance a fake clock. An install runs
// on a thread of its own, so the tests pump the UI thread until `installs` or the busy flag shows
// the step they wait for. With `hold` set, the operation stays unfinished until Release, which
// gives a test time to look at the disabled buttons.
class RecordingComponents : public Components {
 public:
  std::map<int32_t, int32_t> states{{Service, Ready}, {VirtualDisplay, Ready}, {GamepadBus, Ready}, {UsbClient, Ready}, {UsbShare, Ready}};
  std::vector<std::vector<int32_t>> installs;
  std::vector<int32_t> requested;
  bool hold = false;
  std::mutex mu;
  std::condition_variable cv;

  bool Offered(int32_t) override { return true; }
  // An id that is not in the map is added with state 0 by operator[], so it does not fail.
  int32_t StateOf(int32_t id) override {
    std::lock_guard lock(mu);
    return states[id];
  }
  // Records the ids before waiting, so a test can see that the install has begun while it is still
  // held. The wait gives up `mu`, so StateOf can still answer the UI thread in the meantime. The
  // fake leaves `states` alone: a component that was missing still reads as missing after the
  // install.
  std::map<int32_t, std::string> Install(const std::vector<int32_t>& ids, std::function<void(const std::string&)> progress) override {
    std::unique_lock lock(mu);
    installs.push_back(ids);
    progress("installing");
    cv.wait(lock, [&] { return !hold; });
    std::map<int32_t, std::string> out;
    // UsbClient is the one id that reports a failure text, which the test of the busy state later
    // looks for on its row.
    for (int32_t id : ids) out[id] = id == UsbClient ? "the package tool failed" : "";
    return out;
  }
  // Clears `hold` under the lock that the waiting install checks it with, so the wake-up cannot be
  // lost between its check and its wait.
  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  std::optional<std::string> Remove(int32_t) override { return std::nullopt; }
  std::optional<std::string> Repair(int32_t) override { return std::nullopt; }
  std::string RemovalEntry(int32_t) override { return "usbip"; }
  std::vector<int32_t> Requested() override { return requested; }
};

class ComponentsTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  // What the pages use of the program, as the settings window's opener hands it.
  std::shared_ptr<SettingsServices> services_ = std::make_shared<SettingsServices>();
  // Motion is switched off before a test shows a widget, and `work_` goes into the services here
  // because the pages reach the components only through them.
  void SetUp() override {
    Motion::SetEnabled(false);
    services_->components = work_;
  }
  void TearDown() override {
    // The order matters: a held install has to be let go before busy can fall, and the page is
    // deleted only once the operation's end is back on the UI thread. Tests that build no page
    // leave `page_` null, and deleting null does nothing.
    fake_->Release();
    PumpUntil([this] { return !work_->State().busy; }, 5000);
    delete page_;
  }
  // Finds the row by its object name, `component_` and the component's key, then the button inside
  // it. Null when the page has no such row.
  QPushButton* Action(int32_t id) {
    auto* row = page_->findChild<QWidget*>(QString::fromStdString("component_" + Components::Key(id)));
    return row ? row->findChild<QPushButton*>("componentAction") : nullptr;
  }
  QString Status(int32_t id) {
    auto* row = page_->findChild<QWidget*>(QString::fromStdString("component_" + Components::Key(id)));
    auto* t = row ? row->findChild<TextBlock*>("componentStatus") : nullptr;
    return t ? t->text() : QString();
  }
  std::shared_ptr<RecordingComponents> fake_ = std::make_shared<RecordingComponents>();
  // The program's one set of components with its operation state.
  std::shared_ptr<ComponentsWork> work_ = std::make_shared<ComponentsWork>(fake_);
  // Owned by the fixture and deleted in TearDown. A test that deletes it earlier must assign a new
  // page before anything can leave the test, or TearDown would delete it a second time.
  QWidget* page_ = nullptr;
};

TEST(ComponentLook, EveryStateHasItsLabelAndAnOutOfRangeStateReadsAsMissing) {
  // The labels and tones are read without the fixture here, so the Qt application has to be made
  // first.
  Tests::KitApp();
  struct Case {
    int32_t state;
    QString label;
  } cases[] = {{0, Tr("준비됨")}, {1, Tr("설치 안 됨")}, {2, Tr("업데이트 필요")}, {3, Tr("다시 시작하면 준비됨")},
               {4, Tr("작동하지 않음")}, {5, Tr("설치 안 됨")}, {-1, Tr("설치 안 됨")}};
  for (const auto& c : cases) EXPECT_EQ(ComponentsPage::Look(c.state).first, c.label) << c.state;
  // 7 lies outside the table, like 5 and -1 above, and so must share the tone of 1 as well as its
  // label.
  EXPECT_EQ(ComponentsPage::Look(7).second.Color(), ComponentsPage::Look(1).second.Color());
  EXPECT_EQ(ComponentsPage::Look(4).second.Color(), Ui::DangerTone.Color());
}

TEST_F(ComponentsTest, InstallAllLeavesTheSharingToolOutAndBusyDisablesEverything) {
  // Only the sharing tool missing: nothing to install, the summary says all is ready.
  fake_->states[Components::UsbShare] = Components::Missing;
  page_ = ComponentsPage::Build(With(services_));
  auto* all = page_->findChild<QPushButton*>("componentsInstallAll");
  ASSERT_NE(all, nullptr);
  EXPECT_TRUE(all->isHidden());
  // The page is built anew so that it shows the states set below; changing the fake's map alone
  // redraws nothing.
  delete page_;

  fake_->states[Components::UsbClient] = Components::Missing;
  // A component waiting for a restart must count neither as missing nor as something to install,
  // so the recorded list below holds UsbClient alone.
  fake_->states[Components::GamepadBus] = Components::RestartPending;
  // Keeps the operation running while the disabled buttons are checked; without it the install
  // could end before the first check.
  fake_->hold = true;
  page_ = ComponentsPage::Build(With(services_));
  QWidget banners;
  banners.setLayout(new QVBoxLayout);
  ComponentsPage::Banner(&banners, Components::Service, With(services_));
  all = page_->findChild<QPushButton*>("componentsInstallAll");
  ASSERT_FALSE(all->isHidden());
  EXPECT_TRUE(Action(Components::GamepadBus)->isHidden()) << "waiting for a restart: no button";
  all->click();
  // The click only starts the thread, so the recorded call has to be waited for.
  ASSERT_TRUE(PumpUntil([&] { return !fake_->installs.empty(); }, 5000));
  EXPECT_EQ(fake_->installs[0], std::vector<int32_t>{Components::UsbClient});
  EXPECT_TRUE(work_->State().busy);
  for (int32_t id : Components::PageList()) EXPECT_FALSE(Action(id)->isEnabled()) << id;
  EXPECT_FALSE(all->isEnabled());
  EXPECT_FALSE(banners.findChild<QPushButton*>("componentBannerButton")->isEnabled());
  // A second install while one runs starts nothing.
  work_->Install({Components::Service});
  // The first install is still held, so a second entry could only come from the call above.
  EXPECT_EQ(fake_->installs.size(), 1u);

  fake_->Release();
  ASSERT_TRUE(PumpUntil([this] { return !work_->State().busy; }, 5000));
  EXPECT_TRUE(Action(Components::Service)->isEnabled());
  EXPECT_TRUE(banners.findChild<QPushButton*>("componentBannerButton")->isEnabled());
  // The fake still reports UsbClient as missing, so the row would read as not installed if the
  // stored message did not go before the state's label.
  EXPECT_EQ(Status(Components::UsbClient), "the package tool failed") << "the failure stays on its row";
  // A state of 3 hides a stored failure.
  fake_->states[Components::UsbClient] = Components::RestartPending;
  // The state was changed behind the page's back, so the rows have to be refreshed before the
  // label can follow.
  work_->RefreshAll();
  EXPECT_EQ(Status(Components::UsbClient), Tr("다시 시작하면 준비됨"));
}

TEST_F(ComponentsTest, ThePromptIsAskedOnceEverAndOnlyWhenSomethingNeedsAction) {
  ScopedFakeClock clock;
  Prefs::SetBool(ComponentsPage::PromptShownKey, false);
  QWidget window;
  window.show();
  // Nothing needs action: no question, and the setting stays off.
  ComponentsPage::PromptComponents(&window, With(services_));
  clock->Advance(ComponentsPage::PromptDelayMs);
  PumpPosted();
  // A check that finds nothing to ask about must not use up the one prompt.
  EXPECT_FALSE(Prefs::GetBool(ComponentsPage::PromptShownKey, false));

  fake_->states[Components::VirtualDisplay] = Components::Missing;
  fake_->states[Components::UsbShare] = Components::Missing;
  int asked = 0;
  std::vector<QString> listed;
  ComponentsPage::PromptComponents(&window, With(services_));
  // The handler is in place before the clock moves, because the dialog opens from the delayed call
  // and holds the UI thread until it is closed.
  OnNextDialog([&](Modal* m) {
    ++asked;
    for (auto* t : m->findChildren<TextBlock*>()) listed.push_back(t->text());
    m->Close(true);
  }, 20);
  clock->Advance(ComponentsPage::PromptDelayMs);
  ASSERT_TRUE(PumpUntil([&] { return asked == 1; }, 5000));
  EXPECT_TRUE(Prefs::GetBool(ComponentsPage::PromptShownKey, false));
  EXPECT_TRUE(work_->State().pending.has_value());
  // UsbShare is missing as well, so the list would hold two ids if the sharing tool were prompted
  // for.
  EXPECT_EQ(*work_->State().pending, std::vector<int32_t>{Components::VirtualDisplay}) << "the sharing tool is never prompted";
  // Never again.
  ComponentsPage::PromptComponents(&window, With(services_));
  clock->Advance(ComponentsPage::PromptDelayMs);
  PumpPosted();
  EXPECT_EQ(asked, 1);
}

TEST_F(ComponentsTest, TheRequestedComponentsAreOfferedOncePerRunAndNotWhileLocked) {
  ScopedFakeClock clock;
  fake_->requested = {Components::UsbClient};
  bool locked = true;
  // The first hook answers whether the app is locked. It reads `locked` by reference, so the test
  // can unlock between two offers using the same opener.
  SettingsOpener opener({[&](QWidget*) { return locked; }, {}}, services_);
  QWidget main;
  int asked = 0;
  ComponentsPage::OfferRequested(&main, opener);
  clock->Advance(ComponentsPage::OfferDelayMs);
  PumpPosted();
  EXPECT_EQ(asked, 0) << "locked: not offered, tried again later";
  locked = false;
  OnNextDialog([&](Modal* m) {
    ++asked;
    // Refusing is enough to use up the offer of the run: the third call below must not ask again.
    m->Close(false);
  }, 20);
  ComponentsPage::OfferRequested(&main, opener);
  clock->Advance(ComponentsPage::OfferDelayMs);
  ASSERT_TRUE(PumpUntil([&] { return asked == 1; }, 5000));
  ComponentsPage::OfferRequested(&main, opener);
  clock->Advance(ComponentsPage::OfferDelayMs);
  PumpPosted();
  EXPECT_EQ(asked, 1);
}

// The page the open settings dialog shows, by its label.
QString ShownPage(Modal* m) {
  // Gives the label of the first current item found, or an empty string when there is none, which
  // then fails the comparison with a page name.
  for (auto* w : m->findChildren<QWidget*>())
    if (auto* item = dynamic_cast<NavItem*>(w); item && item->IsCurrent()) return item->Label()->text();
  return {};
}

// A banner's button shows the components page in the window it is in, through that window's
// opener; asking for components with no window open opens one on the page, which installs them;
// without an opener nothing opens.
TEST_F(ComponentsTest, BannersAndRequestsReachTheComponentsPageThroughTheOpener) {
  SettingsPages::Add({ComponentsPage::Id, "C", [] { return QString("Components"); }, ComponentsPage::Build, {}});
  SettingsPages::Add({SettingsPages::Alerts, "A", [] { return QString("Alerts"); },
                      [](const SettingsPageContext& c) {
                        QWidget* page = SettingRows::PageHead("Alerts");
                        ComponentsPage::Banner(page, Components::Service, c);
                        return page;
                      },
                      {}});
  SettingsOpener opener({}, services_);
  QString before, after;
  // Open returns only after the dialog is closed, so the handler does its work inside that call
  // and both names are set by the time they are compared.
  OnNextDialog([&](Modal* m) {
    before = ShownPage(m);
    if (auto* go = m->findChild<QPushButton*>("componentBannerButton")) go->click();
    after = ShownPage(m);
    m->Close(true);
  }, 20);
  opener.Open(nullptr, SettingsPages::Alerts);
  EXPECT_EQ(before, "Alerts");
  EXPECT_EQ(after, "Components");

  ComponentsPage::OpenComponents(nullptr, {Components::UsbClient}, nullptr);
  EXPECT_FALSE(work_->State().pending.has_value()) << "no opener: nothing is asked for";
  QString opened;
  OnNextDialog([&](Modal* m) {
    opened = ShownPage(m);
    // The page starts the install on another thread, so the dialog stays open until the call has
    // been recorded.
    PumpUntil([&] { return !fake_->installs.empty(); }, 5000);
    m->Close(true);
  }, 20);
  ComponentsPage::OpenComponents(nullptr, {Components::UsbClient}, &opener);
  EXPECT_EQ(opened, "Components");
  // Exactly one call: opening the page with ids must not install them twice.
  ASSERT_EQ(fake_->installs.size(), 1u);
  EXPECT_EQ(fake_->installs[0], std::vector<int32_t>{Components::UsbClient});
}

}  // namespace
}  // namespace Pylonar::UI
