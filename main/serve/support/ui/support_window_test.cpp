// The support mode's window and questions on a private Xvfb with the take-over guard running:
// clicks through XTest are injected input, which the guard holds back while a question is
// open; the person's own click comes through the window's check (stood in for here, since
// the server has no hardware device).
#include "main/serve/support/ui/support_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>

#include "main/base/lang.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/cloud_double.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_room_client.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_protocol.h"
#include "main/serve/support/ui/guard_windows.h"
#include "main/serve/support/ui/support_prompts.h"
#include "main/serve/support/ui/support_scope.h"
#include "main/kit/modal.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

// Last: Xlib's macros clash with Qt's and the program's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace Pylonar::Companion {
namespace {

namespace P = RoomProtocol;
using namespace std::chrono_literals;

bool Ready(std::future<std::string>& f) { return f.wait_for(0ms) == std::future_status::ready; }

// One X server for the suite; each test has a guard of its own.
class SupportWindowX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = new Tests::XvfbDisplay;
    if (!x_->Start("1280x800x24", &why_)) return;
    setenv("DISPLAY", x_->Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  static void TearDownTestSuite() {
    x_->Stop();
    delete x_;
  }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << "Xvfb did not start: " << why_;
    static int argc = 1;
    static char name[] = "support_window_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    guard_->Start(x_->Name());
    ASSERT_TRUE(guard_->HooksWorking().first) << guard_->HooksWorking().second;
    filter_ = std::make_unique<GuardWindows>(*guard_);
    dpy_ = XOpenDisplay(x_->Name().c_str());
    ASSERT_NE(dpy_, nullptr);
    window_ = std::make_unique<SupportWindow>(host_, guard_, [] {});
    window_->show();
    ASSERT_TRUE(Tests::PumpUntil([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }, 10000));
  }
  void TearDown() override {
    filter_.reset();
    window_.reset();
    app_.reset();
    if (dpy_) XCloseDisplay(dpy_);
  }
  // An injected click at the middle of a widget.
  void XClick(QWidget* w) {
    const QPoint at = w->mapToGlobal(w->rect().center());
    XTestFakeMotionEvent(dpy_, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(dpy_, 1, True, 0);
    XTestFakeButtonEvent(dpy_, 1, False, 0);
    XSync(dpy_, False);
  }
  template <class T = QPushButton>
  T* In(QWidget* w, const char* name) {
    return w ? w->findChild<T*>(name) : nullptr;
  }
  bool Exposed(QWidget* w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); }

  static inline Tests::XvfbDisplay* x_ = nullptr;
  static inline std::string why_;
  std::unique_ptr<QApplication> app_;
  Display* dpy_ = nullptr;
  std::shared_ptr<SupportGuard> guard_ =
      std::make_shared<SupportGuard>(SupportGuard::Neighbours{GuardWindows::Windows(), {}});
  std::unique_ptr<GuardWindows> filter_;
  std::shared_ptr<Support> host_ = Support::Create({});
  std::unique_ptr<SupportWindow> window_;
};

TEST_F(SupportWindowX, AnInjectedClickCannotAllowTheHelperAndTheTipSaysWhy) {
  auto& prompts = window_->Prompts();
  prompts.LocalClick = [](const std::string&) { return false; };
  auto answer = prompts.AskConsent("Ann", "printer");
  ASSERT_TRUE(Tests::PumpUntil([&] { return Exposed(prompts.Consent()); }, 10000));
  EXPECT_TRUE(guard_->IsHeld());
  QWidget* dialog = prompts.Consent();
  ASSERT_TRUE(In(dialog, "supportAllowControl")) << "the guard works: control may be allowed";
  auto* tip = In<QWidget>(dialog, "supportTip");
  ASSERT_TRUE(tip);
  EXPECT_FALSE(tip->isVisible());

  QImage shot = dialog->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/support-consent.png");
  EXPECT_GT(shot.width(), 400);

  // The guard drops the injected click before the button sees it, and the tip comes.
  const uint32_t blocked = guard_->BlockedCount();
  XClick(In(dialog, "supportAllowView"));
  ASSERT_TRUE(Tests::PumpUntil([&] { return tip->isVisible(); }, 5000));
  EXPECT_GT(guard_->BlockedCount(), blocked);
  Tests::PumpUntil([&] { return tip->height() > 10; });
  dialog->grab().toImage().save(QString(PYLONAR_SHOTS) + "/support-consent-tip.png");
  EXPECT_FALSE(Ready(answer));

  // A click the check does not take as the person's own only shows the tip.
  QTest::mouseClick(In(dialog, "supportAllowView"), Qt::LeftButton);
  EXPECT_FALSE(Ready(answer));
  // The person's own click answers with what is shared.
  prompts.LocalClick = [](const std::string& tag) { return tag == SupportPrompts::ConsentTag; };
  QTest::mouseClick(In(dialog, "supportAllowView"), Qt::LeftButton);
  ASSERT_TRUE(Ready(answer));
  EXPECT_EQ(answer.get(), std::string(P::ViewOnly) + P::ScopeSeparator + P::WholeScreenScope);
  EXPECT_TRUE(Tests::PumpUntil([&] { return prompts.Consent() == nullptr; }));
  EXPECT_FALSE(guard_->IsHeld());
}

// The consent's warning says what the choice below it shares, as it changes: everything on
// the screen, everything on one monitor, or one window alone; no line beside it says otherwise.
TEST_F(SupportWindowX, TheConsentsWarningFollowsTheChosenScope) {
  nlohmann::json windows = nlohmann::json::array();
  windows.push_back({{"window", 100}, {"title", "Editor"}});
  std::function<std::string()> selected;
  std::vector<std::string> told;
  std::unique_ptr<QWidget> box(SupportScope::Build(
      selected, {[] { return std::vector<QSize>{{1920, 1080}, {2560, 1440}}; }, [=] { return windows; }},
      [&](const std::string& key) { told.push_back(SupportScope::WarningOf(key)); }));
  auto* combo = box->findChild<QComboBox*>("supportScope");
  ASSERT_TRUE(combo);
  ASSERT_EQ(combo->count(), 4);
  ASSERT_EQ(told.size(), 1u) << "told at once";
  const std::string screen = Base::Lang::Tr("아는 사람만 들이세요.\n지원자는 화면에 보이는 모든 것을 봅니다.");
  EXPECT_EQ(told.back(), screen);
  combo->setCurrentIndex(2);
  EXPECT_EQ(told.back(), Base::Lang::Tr("아는 사람만 들이세요.\n지원자는 고른 모니터에 보이는 모든 것을 봅니다."));
  combo->setCurrentIndex(3);
  EXPECT_EQ(told.back(), Base::Lang::Tr("아는 사람만 들이세요.\n지원자는 고른 창 하나만 봅니다."));
  combo->setCurrentIndex(0);
  EXPECT_EQ(told.back(), screen);
  EXPECT_EQ(told.size(), 4u);

  // The dialog itself: its warning box shows the whole screen's words for the first choice,
  // and no other line of it speaks of what the helper sees.
  auto& prompts = window_->Prompts();
  auto answer = prompts.AskConsent("Ann", "");
  ASSERT_TRUE(Tests::PumpUntil([&] { return Exposed(prompts.Consent()); }, 10000));
  auto* warning = In<QWidget>(prompts.Consent(), "supportConsentWarning");
  ASSERT_TRUE(warning);
  auto words = [](QWidget* w) {
    std::string all;
    for (auto* label : w->findChildren<QLabel*>()) all += label->text().remove(QChar(0x2060)).toStdString() + "\n";
    return all;
  };
  EXPECT_NE(words(warning).find(screen.substr(screen.find('\n') + 1)), std::string::npos) << words(warning);
  const std::string whole = words(prompts.Consent());
  EXPECT_EQ(whole.find("지원자는 고른 화면만 봅니다."), std::string::npos) << whole;
  prompts.CloseConsent();

  // The person picks one window of the choice: the lines on what watching and control give
  // say that window alone is seen, and none says the screen is.
  const std::string screenModes = SupportScope::ModesOf(P::WholeScreenScope);
  const std::string windowModes = SupportScope::ModesOf(std::string(P::WindowScopePrefix) + "100");
  ASSERT_NE(screenModes, windowModes);
  prompts.SetScopeSources({[] { return std::vector<QSize>{}; }, [=] { return windows; }});
  answer = prompts.AskConsent("Ann", "");
  ASSERT_TRUE(Tests::PumpUntil([&] { return Exposed(prompts.Consent()); }, 10000));
  auto* scope = In<QComboBox>(prompts.Consent(), "supportScope");
  ASSERT_TRUE(scope);
  ASSERT_EQ(scope->count(), 2);
  // The dialog shows each line of a text as a point of its own; the first line says what is seen.
  const auto seeing = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  const auto shows = [&](const std::string& text) {
    const std::string all = words(prompts.Consent());
    for (size_t from = 0; from <= text.size();) {
      const size_t end = std::min(text.find('\n', from), text.size());
      if (all.find(text.substr(from, end - from)) == std::string::npos) return false;
      from = end + 1;
    }
    return true;
  };
  EXPECT_TRUE(shows(screenModes)) << words(prompts.Consent());
  scope->setCurrentIndex(1);
  EXPECT_TRUE(shows(windowModes)) << words(prompts.Consent());
  EXPECT_FALSE(shows(seeing(screenModes))) << words(prompts.Consent());
  prompts.CloseConsent();
}

TEST_F(SupportWindowX, UnansweredQuestionsRefuseAfter120SecondsAndFileQuestionsComeOneAtATime) {
  Tests::ScopedFakeClock clock;
  auto& prompts = window_->Prompts();
  // Without a working guard no control is offered.
  guard_->ReportNeighbours(false, "no raw input");
  auto consent = prompts.AskConsent("Ann", "");
  ASSERT_TRUE(Tests::PumpUntil([&] { return Exposed(prompts.Consent()); }, 10000));
  EXPECT_FALSE(In(prompts.Consent(), "supportAllowControl"));
  EXPECT_TRUE(In(prompts.Consent(), "supportAllowView"));
  guard_->ReportNeighbours(true, "");
  clock->Advance(SupportPrompts::AnswerMs - 1);
  EXPECT_FALSE(Ready(consent));
  clock->Advance(1);
  ASSERT_TRUE(Ready(consent));
  EXPECT_EQ(consent.get(), P::Refuse);
  EXPECT_TRUE(Tests::PumpUntil([&] { return prompts.Consent() == nullptr; }));

  auto first = prompts.AskFile("Ann", "setup.EXE", 3 * 1048576, [] { return false; });
  auto second = prompts.AskFile("Ann", "notes.txt", 10, [] { return false; });
  ASSERT_TRUE(Tests::PumpUntil([&] { return Exposed(prompts.FileQuestion()); }, 10000));
  QWidget* one = prompts.FileQuestion();
  EXPECT_TRUE(In<QWidget>(one, "supportRisky")) << "a program gets the warning";
  EXPECT_FALSE(Ready(second));
  QTest::mouseClick(In(one, "supportFileDecline"), Qt::LeftButton);
  ASSERT_TRUE(Tests::PumpUntil([&] { return Ready(first); }));
  EXPECT_EQ(first.get(), P::FileDeclined);
  // The second question opens only now, and alone.
  ASSERT_TRUE(Tests::PumpUntil([&] { return prompts.FileQuestion() && prompts.FileQuestion() != one && Exposed(prompts.FileQuestion()); }, 10000));
  int open = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) open += w->objectName() == "supportFileQuestion" && w->isVisible();
  EXPECT_EQ(open, 1);
  EXPECT_FALSE(In<QWidget>(prompts.FileQuestion(), "supportRisky"));
  clock->Advance(SupportPrompts::AnswerMs);
  ASSERT_TRUE(Tests::PumpUntil([&] { return Ready(second); }));
  EXPECT_EQ(second.get(), P::FileTimedOut);

  // The host takes a question back while it is open: declined, and the dialog goes.
  std::atomic<bool> cancelled{false};
  auto third = prompts.AskFile("Ann", "a.txt", 1, [&] { return cancelled.load(); });
  ASSERT_TRUE(Tests::PumpUntil([&] { return prompts.FileQuestion() && Exposed(prompts.FileQuestion()); }, 10000));
  cancelled = true;
  ASSERT_TRUE(Tests::PumpUntil([&] { return Ready(third) && prompts.FileQuestion() == nullptr; }));
  EXPECT_EQ(third.get(), P::FileDeclined);
}

TEST_F(SupportWindowX, ACodeFromALaterLaunchWaitsInTheBoxAndAnEndBringsTheWindowBack) {
  window_->HandleArgs({"--support", "--code", "123456789"});
  EXPECT_EQ(window_->PendingCode(), "123456789");
  ASSERT_TRUE(window_->CodeBox());
  EXPECT_EQ(window_->CodeBox()->text(), "123 456 789");
  EXPECT_EQ(host_->GetPhase(), Support::Phase::Idle) << "nothing is joined before Join";
  EXPECT_FALSE(window_->TryJoin("12345678"));
  ASSERT_TRUE(Tests::PumpUntil([&] { return window_->CodeBox()->isVisible(); }));
  std::filesystem::create_directories(PYLONAR_SHOTS);
  window_->grab().toImage().save(QString(PYLONAR_SHOTS) + "/support-window-code.png");

  window_->showMinimized();
  ASSERT_TRUE(Tests::PumpUntil([&] { return window_->isMinimized(); }, 5000));
  host_->Cancel("The helper left.");
  ASSERT_TRUE(Tests::PumpUntil([&] { return !window_->isMinimized() && In<QWidget>(window_.get(), "supportReason"); }, 5000));
  EXPECT_TRUE(In(window_.get(), "supportShareAgain"));
  EXPECT_TRUE(In(window_.get(), "supportClose")->isVisible());
  EXPECT_FALSE(In(window_.get(), "supportStop")->isVisible());
}

// On a 1280x800 screen the waiting window shows its last line (the status under the join
// box) inside its scroll area. When the request guard holds the room calls the room ends, and
// Share again stays disabled, with the time left, until the hold is over.
TEST_F(SupportWindowX, AWaitingWindowFitsTheScreenAndShareAgainWaitsOutAHold) {
  Tests::ScopedFakeClock clock;
  Cloud::CallGuard::ResetForTests();
  Tests::CloudDouble cloud;
  std::string why;
  ASSERT_TRUE(cloud.Start(&why)) << why;
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
  cloud.OnOpen("POST", "/support/", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, R"({"roomId":"r1","roomToken":"t1","code":"123456789"})"};
  });
  cloud.OnOpen("GET", "/support/", [&](const Tests::CloudDouble::Request&) {
    std::unique_lock lock(m);
    const int seen = wakes;
    cv.wait_for(lock, Tests::ScaledLimit(std::chrono::seconds(20)), [&] { return wakes != seen; });
    return Tests::CloudDouble::Answer{200, R"({"cursor":1})"};
  });
  auto wake = [&] {
    std::lock_guard lock(m);
    ++wakes;
    cv.notify_all();
  };
  window_->Start("");
  auto* status = [&]() -> QWidget* {
    Tests::PumpUntil([&] { return In<QWidget>(window_.get(), "supportStatus") && In<QWidget>(window_.get(), "supportOwnCode"); }, 10000);
    return In<QWidget>(window_.get(), "supportStatus");
  }();
  ASSERT_TRUE(status) << host_->Status();
  EXPECT_EQ(host_->GetPhase(), Support::Phase::Waiting);
  auto* scroll = window_->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  // Inside the window: the status within the scroll area's view, and the footer's button.
  // (once the window has taken the size it asked for).
  auto inside = [&](QWidget* w, QWidget* in) {
    return window_->height() == window_->sizeHint().height() && in->rect().contains(QRect(w->mapTo(in, QPoint(0, 0)), w->size()));
  };
  QWidget* close = In(window_.get(), "supportClose");
  const bool fits = Tests::PumpUntil([&] { return status->isVisible() && inside(status, scroll->viewport()) && inside(close, window_.get()); }, 5000);
  EXPECT_TRUE(fits) << "the status lies at " << status->mapTo(scroll->viewport(), QPoint(0, 0)).y() << "+" << status->height()
                    << " of " << scroll->viewport()->height() << ", the window is " << window_->height() << " high";
  EXPECT_LE(window_->frameGeometry().bottom(), 800);
  std::filesystem::create_directories(PYLONAR_SHOTS);
  window_->grab().toImage().save(QString(PYLONAR_SHOTS) + "/support-window-waiting-1280x800.png");

  // The program's other room calls filled the guard's window: the next poll is refused.
  const std::string url = RoomClient::BaseUrl() + P::RoomPrefix + "r1" + P::EventsSuffix;
  try {
    for (int i = 0; i < 2 * Cloud::CallGuard::CallsPerWindow; ++i) Cloud::CallGuard::Admit("GET", url);
  } catch (const Cloud::CallHeldException&) {
  }
  wake();
  ASSERT_TRUE(Tests::PumpUntil([&] { return In(window_.get(), "supportShareAgain"); }, 10000)) << host_->Status();
  auto* again = In(window_.get(), "supportShareAgain");
  EXPECT_FALSE(again->isEnabled());
  auto* held = In<QLabel>(window_.get(), "supportHeld");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->text().toStdString(), Base::Lang::TrFormat("요청이 너무 많아 잠시 멈췄습니다. {0}초 뒤에 다시 공유할 수 있습니다.", 300));
  Tests::PumpUntil([&] { return inside(held, scroll->viewport()) && inside(close, window_.get()); }, 5000);
  window_->grab().toImage().save(QString(PYLONAR_SHOTS) + "/support-window-held.png");
  // A click on the disabled button makes no room.
  QTest::mouseClick(again, Qt::LeftButton);
  clock->Advance(Cloud::CallGuard::FirstHoldMs - 1000);
  ASSERT_TRUE(Tests::PumpUntil([&] {
    return held->text().toStdString() == Base::Lang::TrFormat("요청이 너무 많아 잠시 멈췄습니다. {0}초 뒤에 다시 공유할 수 있습니다.", 1);
  }, 5000));
  EXPECT_FALSE(again->isEnabled());
  clock->Advance(1000);
  ASSERT_TRUE(Tests::PumpUntil([&] { return again->isEnabled(); }, 5000));
  EXPECT_FALSE(held->isVisible());
  size_t makes = 0;
  for (const auto& r : cloud.Requests()) makes += r.method == "POST" && r.path == "/support/rooms";
  EXPECT_EQ(makes, 1u);

  host_->End("", false, P::NormalReason);
  wake();
  EXPECT_TRUE(Tests::WaitUntil([&] { return host_.use_count() <= 2; }, 20000));
  Cloud::CallGuard::ResetForTests();
}

TEST(SupportWindowRules, ARestoreCountsAsTheLocalUsersOnlyAfterALocalPressNoRemoteOneFollowed) {
  const int64_t now = 100000;
  const struct {
    int64_t local, remote;
    std::optional<int64_t> idle;
    bool byLocalUser;
  } cases[] = {
      {now - 200, -1, 100, true},                  // a local press just now
      {now - 200, now - 100, 100, false},          // the helper's press came after it
      {-1, now - 300, 100, false},                 // only the helper pressed
      {-1, -1, 5000, false},                       // nobody, and the desktop is idle
      {-1, -1, 100, true},                         // nobody, but someone is at the desktop
      {now - 1500, -1, 1500, false},               // the local press is too old, idle
      {now - 1499, -1, 1500, true},
      {-1, now - 1500, std::nullopt, true},        // an old remote press, idle unknown
  };
  for (const auto& c : cases)
    EXPECT_EQ(SupportWindow::RestoredByLocalUser(now, c.local, c.remote, c.idle), c.byLocalUser)
        << c.local << " " << c.remote << " " << c.idle.value_or(-1);
}

TEST(SupportScope, MonitorsOnlyWhenSeveralWindowsByTitleAtMost24) {
  const auto two = SupportScope::Options({[] { return std::vector<QSize>{{1920, 1080}, {2560, 1440}}; }, [] { return nlohmann::json::array(); }});
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[1].Key, std::string(P::MonitorScopePrefix) + "0");
  EXPECT_EQ(two[2].Key, std::string(P::MonitorScopePrefix) + "1");
  EXPECT_EQ(two[2].Label, Base::Lang::TrFormat("모니터 {0} ({1} × {2})", 2, 2560, 1440));
  nlohmann::json windows = nlohmann::json::array();
  windows.push_back({{"window", 0}, {"title", "no handle"}});
  windows.push_back({{"window", 5}, {"title", " \t "}});
  windows.push_back({{"window", 6}});
  for (int i = 0; i < 40; ++i) windows.push_back({{"window", 100 + i}, {"title", "Editor " + std::to_string(i)}});
  const auto many = SupportScope::Options({[] { return std::vector<QSize>{{1920, 1080}}; }, [=] { return windows; }});
  ASSERT_EQ(many.size(), SupportScope::MaxOptions);
  EXPECT_EQ(many[0].Key, P::WholeScreenScope);
  EXPECT_EQ(many[1].Key, std::string(P::WindowScopePrefix) + "100");
  EXPECT_EQ(many[1].Label, Base::Lang::TrFormat("창: {0}", "Editor 0"));
  EXPECT_EQ(SupportScope::LabelOf(std::string(P::MonitorScopePrefix) + "1"), Base::Lang::TrFormat("모니터 {0}", 2));
  EXPECT_EQ(SupportScope::LabelOf(std::string(P::WindowScopePrefix) + "100"), Base::Lang::Tr("창 하나"));
  EXPECT_EQ(SupportScope::LabelOf(P::WholeScreenScope), Base::Lang::Tr("화면 전체"));
}

TEST(SupportPromptsRules, ProgramAndScriptFilesAreRiskyInAnyCase) {
  for (const char* name : {"a.exe", "A.EXE", "run.Sh", "x.desktop", "tool.AppImage", "b.js", "c.ps1"})
    EXPECT_TRUE(SupportPrompts::IsRiskyFile(name)) << name;
  for (const char* name : {"a.txt", "exe", "photo.png", "archive.tar.gz", "a.", "noext"})
    EXPECT_FALSE(SupportPrompts::IsRiskyFile(name)) << name;
}

}  // namespace
}  // namespace Pylonar::Companion
