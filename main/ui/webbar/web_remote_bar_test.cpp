#include "main/ui/webbar/web_remote_bar.h"

#include <atomic>
#include <filesystem>

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QLabel>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/ui/desktop/capture_hide.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Kind = WebRemoteBar::Kind;

// A bar whose guard answers as the test says, and whose file picker the test fills.
struct BarRig : Tests::WithKitApp {
  bool local = true;  // strict checks pass (the click was this PC's user)
  std::vector<std::string> checks;
  int holds = 0, releases = 0;
  std::vector<QRect> rects;
  QStringList picked;
  bool pickerThrows = false;
  int pickerOpened = 0, chatToggles = 0;
  std::vector<std::string> chosenScopes;
  std::unique_ptr<WebRemoteBar> bar;

  BarRig() {
    // Closes happen at once (no exit animation to wait for).
    Motion::SetEnabled(false);
    WebRemoteBar::Neighbours n;
    n.fromLocalUser = [this](const std::string& what, bool strict) {
      checks.push_back(what + (strict ? " strict" : " lenient"));
      return !strict || local;
    };
    n.hold = [this](const std::string&) {
      ++holds;
      return std::function<void()>([this] { ++releases; });
    };
    n.setBarRect = [this](QRect r, uintptr_t) { rects.push_back(r); };
    n.toggleChat = [this] { ++chatToggles; };
    n.pickFiles = [this](QWidget*, const QString&) {
      ++pickerOpened;
      if (pickerThrows) throw std::runtime_error("no portal");
      return picked;
    };
    bar = std::make_unique<WebRemoteBar>(std::move(n));
  }
  ~BarRig() {
    bar.reset();
    Tests::PumpPosted();
    Motion::SetEnabled(true);
  }
  QAbstractButton* B(const char* name) { return bar->ButtonNamed(name); }
};

TEST(WebRemoteBar, ShowReusesTheBarOfTheSameConnectionAndReplacesOthers) {
  BarRig rig;
  auto& bar = *rig.bar;
  int ended = 0;
  bar.Show("Ann", [&] { ++ended; }, false, false, false);
  QWidget* first = bar.Window();
  ASSERT_TRUE(first && first->isVisible());
  bar.SetStatus("friend joined");
  EXPECT_TRUE(bar.LabelText().endsWith("friend joined"));
  bar.Show("Ann", [] {}, false, false, false);
  EXPECT_EQ(bar.Window(), first) << "the same name and flags keep the window";
  EXPECT_FALSE(bar.LabelText().contains("friend joined")) << "and clear its status";

  QPointer<QWidget> browser(first);
  bar.Show("Ann", [] {}, false, true, false);
  EXPECT_EQ(bar.CurrentKind(), Kind::Gateway);
  EXPECT_NE(bar.Window(), first);
  Tests::PumpPosted();
  EXPECT_TRUE(!browser || !browser->isVisible()) << "the browser bar closed";

  bar.Show("Pixel", [] {}, false, false, true);
  EXPECT_EQ(bar.Key(), std::string(WebRemoteBar::LinkPrefix) + "Pixel");
  bar.SetPlayers({"x", "y"});  // not a play bar: nothing
  bar.HideLinkBar();
  EXPECT_EQ(bar.Window(), nullptr);
  bar.SetStatus("nobody");  // no bar: nothing
  bar.SetChatBadge(2, false);

  bar.ShowPlay("Bo", [] {});
  bar.SetPlayers({"Bo", "Cy"});
  EXPECT_TRUE(bar.LabelText().contains("Bo, Cy"));
  bar.HideLinkBar();
  EXPECT_NE(bar.Window(), nullptr) << "only a link viewer's bar goes with the link bar";
  bar.Hide();
  EXPECT_EQ(ended, 0);
}

// The bars of browser viewers ask to stay out of screen captures; the support helper is meant
// to see the support bar.
TEST(WebRemoteBar, OnlyTheSupportBarStaysInTheCapturedPicture) {
  BarRig rig;
  for (auto [gateway, link] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    rig.bar->Show("Ann", [] {}, false, gateway, link);
    EXPECT_TRUE(CaptureHide::IsHidden(rig.bar->Window())) << gateway << link;
  }
  rig.bar->ShowPlay("Bo", [] {});
  EXPECT_TRUE(CaptureHide::IsHidden(rig.bar->Window()));
  rig.bar->ShowSupport("Helper", false, [] {}, [](bool) {}, {}, [](bool) {}, [](bool) {});
  ASSERT_NE(rig.bar->Window(), nullptr);
  EXPECT_FALSE(CaptureHide::IsHidden(rig.bar->Window()));
  rig.bar->Hide();
}

TEST(WebRemoteBar, PlacementAndWidth) {
  const QRect work(0, 0, 1920, 1040);
  EXPECT_EQ(WebRemoteBar::Placement(work, 400, true, QPoint(5, 500), true), QPoint(760, 0)) << "support: top centre";
  EXPECT_EQ(WebRemoteBar::Placement(work, 400, false, std::nullopt, false), QPoint(1504, 0)) << "top right";
  EXPECT_EQ(WebRemoteBar::Placement(work, 400, false, QPoint(2500, 300), true), QPoint(2500, 300)) << "dragged";
  EXPECT_EQ(WebRemoteBar::Placement(QRect(1920, 0, 1280, 1024), 400, false, QPoint(2500, 300), false),
            QPoint(1920 + 1280 - 400 - 16, 0))
      << "the dragged place's monitor is gone";
  EXPECT_EQ(WebRemoteBar::MaxWidth(300), 320);
  EXPECT_EQ(WebRemoteBar::MaxWidth(1920), 1912);

  BarRig rig;
  rig.bar->Show("Ann", [] {}, false, false, false);
  QWidget* w = rig.bar->Window();
  const QRect avail = w->screen()->availableGeometry();
  EXPECT_EQ(w->pos(), QPoint(avail.right() + 1 - w->width() - 16, avail.top()));
  EXPECT_LE(w->width(), WebRemoteBar::MaxWidth(avail.width()));
  ASSERT_FALSE(rig.rects.empty()) << "the guard learns where the bar is";
  EXPECT_FALSE(rig.rects.back().isEmpty());
  rig.bar->Hide();
  EXPECT_TRUE(rig.rects.back().isEmpty()) << "and forgets it when it closes";
}

TEST(WebRemoteBar, SupportButtonsTakeOnlyThisPcsUser) {
  BarRig rig;
  std::vector<std::vector<std::string>> sent;
  std::vector<bool> switched;
  int ended = 0;
  rig.bar->ShowSupport(
      "Helper", true, [&] { ++ended; }, [&](bool on) { switched.push_back(on); },
      [&](std::vector<std::string> paths) { sent.push_back(std::move(paths)); }, {});
  EXPECT_EQ(rig.bar->CurrentKind(), Kind::Support);
  EXPECT_EQ(rig.B(WebRemoteBar::CompactName), nullptr) << "a support bar is never compacted";
  EXPECT_EQ(rig.B(WebRemoteBar::SwitchBName), nullptr) << "the room gave no second switch";
  ASSERT_TRUE(rig.B(WebRemoteBar::FilesName));
  QWidget* w = rig.bar->Window();
  const QRect avail = w->screen()->availableGeometry();
  EXPECT_EQ(w->x(), avail.left() + (avail.width() - w->width()) / 2);

  // Injected clicks: no picker, the switch stays off; chat still toggles.
  rig.local = false;
  rig.B(WebRemoteBar::FilesName)->click();
  rig.B(WebRemoteBar::SwitchAName)->click();
  rig.B(WebRemoteBar::ChatName)->click();
  EXPECT_EQ(rig.pickerOpened, 0);
  EXPECT_TRUE(switched.empty());
  EXPECT_FALSE(rig.B(WebRemoteBar::SwitchAName)->isChecked());
  EXPECT_EQ(rig.chatToggles, 1);

  // This PC's user: the picker's duplicates go, and the switch turns on (and off again).
  rig.local = true;
  rig.picked = {"/tmp/a.txt", "/tmp/b.txt", "/tmp/a.txt", ""};
  rig.B(WebRemoteBar::FilesName)->click();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"}));
  EXPECT_EQ(rig.holds, 1);
  EXPECT_EQ(rig.releases, 1);
  rig.pickerThrows = true;
  rig.B(WebRemoteBar::FilesName)->click();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(rig.releases, 2) << "the guard is released when the picker fails";
  rig.B(WebRemoteBar::SwitchAName)->click();
  rig.local = false;
  rig.B(WebRemoteBar::SwitchAName)->click();
  EXPECT_EQ(switched, (std::vector<bool>{true, false})) << "turning off needs no check";

  // The end button works for anyone, and says where the click came from.
  rig.B(WebRemoteBar::EndName)->click();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(rig.bar->Window(), nullptr);
  EXPECT_EQ(rig.checks.back(), "remote bar end lenient");
}

// The helper's control and its drawing on this screen: each switch is on at the start (control
// because the room gave it), off for anyone, and on again only for this PC's person.
TEST(WebRemoteBar, TheControlAndDrawingSwitchesTurnOffForAnyoneAndOnOnlyForThisPcsUser) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {{WebRemoteBar::SwitchBName, Base::Lang::Tr("제어 허용")},
                        {WebRemoteBar::SwitchCName, Base::Lang::Tr("화면에 그리기 허용")}};
  for (const auto& c : cases) {
    BarRig rig;
    std::vector<bool> control, marks;
    rig.bar->ShowSupport("Helper", false, [] {}, [](bool) {}, {}, [&](bool on) { control.push_back(on); },
                         [&](bool on) { marks.push_back(on); });
    auto* button = rig.B(c.name);
    ASSERT_TRUE(button) << c.name;
    EXPECT_EQ(button->text(), QString::fromStdString(c.text));
    EXPECT_TRUE(button->isChecked()) << c.name;
    const auto& calls = std::string_view(c.name) == WebRemoteBar::SwitchBName ? control : marks;
    rig.local = false;
    button->click();
    EXPECT_EQ(calls, (std::vector<bool>{false})) << c.name << ": switching off needs no check";
    button->click();
    EXPECT_FALSE(button->isChecked()) << c.name << ": an injected click does not switch it on again";
    rig.local = true;
    button->click();
    EXPECT_EQ(calls, (std::vector<bool>{false, true})) << c.name;
    EXPECT_TRUE(button->isChecked()) << c.name;
    EXPECT_EQ(control.size() + marks.size(), 2u) << "the other switch is not touched";
  }
}

// The title says whether the helper controls this PC or only views it, and the control switch
// looks different on and off, whichever way control changed.
TEST(WebRemoteBar, TheSupportTitleAndTheControlSwitchShowWhetherTheHelperHasControl) {
  using Base::Lang;
  const QString viewing = QString::fromStdString(Lang::TrFormat("{0}님이 이 PC를 보고 있습니다", "Helper"));
  const QString controlling = QString::fromStdString(Lang::TrFormat("{0}님이 이 PC를 제어하고 있습니다", "Helper"));
  BarRig rig;
  std::vector<bool> control;
  rig.bar->ShowSupport("Helper", false, [] {}, [](bool) {}, {}, [&](bool on) { control.push_back(on); });
  auto* button = rig.B(WebRemoteBar::SwitchBName);
  ASSERT_TRUE(button);
  EXPECT_TRUE(rig.bar->LabelText().startsWith(controlling)) << rig.bar->LabelText().toStdString();
  Tests::PumpPosted();
  const QImage on = button->grab().toImage();

  button->click();
  EXPECT_TRUE(rig.bar->LabelText().startsWith(viewing)) << rig.bar->LabelText().toStdString();
  EXPECT_NE(rig.bar->Window()->windowTitle(), controlling);
  Tests::PumpPosted();
  const QImage off = button->grab().toImage();
  ASSERT_EQ(on.size(), off.size());
  EXPECT_NE(on, off) << "the switch looks the same on and off";
#ifdef PYLONAR_SHOTS
  std::filesystem::create_directories(PYLONAR_SHOTS);
  Tests::Render(rig.bar->Window()).save(QString(PYLONAR_SHOTS) + "/support_bar_viewing.png");
#endif

  // Control given on the helper's ask, then taken by the guard: the bar follows, calls nothing.
  rig.bar->SetStatus("a status");
  rig.bar->SetControl(true);
  EXPECT_TRUE(button->isChecked());
  EXPECT_EQ(rig.bar->LabelText(), controlling + " \u00B7 a status");
  rig.bar->SetControl(false);
  EXPECT_FALSE(button->isChecked());
  EXPECT_TRUE(rig.bar->LabelText().startsWith(viewing));
  EXPECT_EQ(control, (std::vector<bool>{false})) << "only the person's click reaches the session";

  // A watch-only room's helper only views; a bar without the switch never says control.
  for (bool watchOnly : {true, false}) {
    BarRig other;
    if (watchOnly)
      other.bar->ShowSupport("Helper", true, [] {}, {}, {}, [](bool) {});
    else
      other.bar->ShowSupport("Helper", false, [] {}, {}, {}, {});
    EXPECT_TRUE(other.bar->LabelText().startsWith(viewing)) << watchOnly;
    other.bar->SetControl(true);
    EXPECT_EQ(other.bar->LabelText() == controlling, watchOnly) << watchOnly << ": no view-only mark once in control";
  }
}

TEST(WebRemoteBar, TheScopeMenuIsThisPcsUsersOnly) {
  BarRig rig;
  std::string scope = "screen";
  std::atomic<int> set{0};
  WebRemoteBar::Neighbours n;
  n.fromLocalUser = [&](const std::string&, bool strict) { return !strict || rig.local; };
  n.scope = [&] { return scope; };
  n.scopeLabel = [](const std::string& key) { return QString::fromStdString("label " + key); };
  n.scopes = [] { return std::vector<WebRemoteBar::ScopeOption>{{"Screen", "screen"}, {"Monitor 2", "mon:1"}}; };
  n.setScope = [&](const std::string&) { ++set; };
  WebRemoteBar bar(std::move(n));
  bar.ShowSupport("Helper", false, [] {}, {}, {}, {});
  auto* button = bar.ButtonNamed(WebRemoteBar::ScopeName);
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->toolTip().contains("label screen"));
  rig.local = false;
  button->click();  // an injected click opens no menu (the menu would block this test)
  EXPECT_EQ(set.load(), 0);
  EXPECT_EQ(rig.bar->ButtonNamed(WebRemoteBar::ScopeName), nullptr);

  QWidget* w = bar.Window();
  Tests::PumpPosted();
  const QImage shot = Tests::Render(w);
  EXPECT_GT(shot.width(), 300);
#ifdef PYLONAR_SHOTS
  shot.save(QString(PYLONAR_SHOTS) + "/support_bar.png");
#endif
  bar.Hide();
}

TEST(WebRemoteBar, ChatBadgeBlinksWithUnreadLines) {
  BarRig rig;
  rig.bar->ShowSupport("Helper", false, [] {}, {}, {}, {});
  auto* chat = rig.B(WebRemoteBar::ChatName);
  rig.bar->SetChatBadge(3, false);
  EXPECT_TRUE(rig.bar->Blinking());
  EXPECT_TRUE(chat->toolTip().contains("3"));
  EXPECT_TRUE(chat->styleSheet().contains("background"));
  rig.bar->SetChatBadge(0, true);
  EXPECT_TRUE(rig.bar->Blinking()) << "a request blinks too";
  rig.bar->SetChatBadge(0, false);
  EXPECT_FALSE(rig.bar->Blinking());
  EXPECT_FALSE(chat->styleSheet().contains("background"));
}

TEST(WebRemoteBar, CompactAndDraggedPlaceLastForTheProcess) {
  BarRig rig;
  rig.bar->Show("Ann", [] {}, true, false, false);
  const QString full = rig.bar->LabelText();
  rig.B(WebRemoteBar::CompactName)->click();
  EXPECT_NE(rig.bar->LabelText(), full);
  EXPECT_LT(rig.bar->LabelText().size(), full.size());
  rig.bar->Show("Bo", [] {}, false, false, false);
  EXPECT_FALSE(rig.bar->LabelText().contains("Bo")) << "the next bar opens compact";
  rig.B(WebRemoteBar::CompactName)->click();
  EXPECT_TRUE(rig.bar->LabelText().contains("Bo"));

  // A press outside the buttons drags the bar; where it ends up is where the next one opens.
  QWidget* dragged = rig.bar->Window();
  QTest::mousePress(dragged, Qt::LeftButton, {}, QPoint(2, 2));
  dragged->move(300, 200);
  ASSERT_TRUE(rig.bar->SavedPosition());
  EXPECT_EQ(*rig.bar->SavedPosition(), QPoint(300, 200));
  rig.bar->Hide();
  rig.bar->Show("Cy", [] {}, false, false, false);
  EXPECT_EQ(rig.bar->Window()->pos(), QPoint(300, 200));

  // The picture of a bar: the panel's own colours, not a blank window.
  rig.bar->SetStatus("watching");
  QWidget* w = rig.bar->Window();
  Tests::PumpPosted();
  auto* label = w->findChild<QLabel*>("barLabel");
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->text().endsWith("watching")) << "the title is shown whole: " << label->text().toStdString();
  QImage shot = Tests::Render(w);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(shot.width(), 200);
  int painted = 0;
  for (int x = 0; x < shot.width(); x += 4) painted += qAlpha(shot.pixel(x, shot.height() / 2)) > 200;
  EXPECT_GT(painted, shot.width() / 8);
#ifdef PYLONAR_SHOTS
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/web_remote_bar.png");
#endif
}

}  // namespace
}  // namespace Pylonar::UI
