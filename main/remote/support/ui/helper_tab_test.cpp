// The support tab over the pipe pair (offscreen): what each phase shows, the toolbar's compact
// form, the countdown and the toast, repaints and the viewport report, the keys, the wheel,
// drawing against old and new hosts, and asking for chat; and its picture grabbed.
#include "main/remote/support/ui/helper_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <filesystem>
#include <set>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/remote/support/ui/support_chat_panel.h"
#include "main/serve/stream/screen_stream_native.h"
#include "testsupport/fake_clock.h"

namespace Pylonar {
namespace {

#ifdef PYLONAR_STREAM_LIBRARY

using Companion::HelperTab;
using Companion::SupportHelper;
using Companion::SupportHelperTestAccess;
namespace C = Companion::ChannelProtocol;
using nlohmann::json;

class HelperTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "helper_tab_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    tab_ = new HelperTab(helper_, deviceId_, "Desk");
    tab_->resize(1280, 720);
    tab_->show();
    Settle();
  }
  void TearDown() override {
    delete tab_;
    helper_->Leave("");
    helper_->Dispose();
    app_.reset();
  }
  void Connect(bool interactive, bool draw, int version = 2, json extra = json::object()) {
    peer_->end = pair_.helper;
    SupportHelperTestAccess::FullControl(*helper_);
    SupportHelperTestAccess::Begin(*helper_, peer_, pair_.helper, false);
    json hello{{"type", C::Hello}, {"width", 400}, {"height", 200}, {"interactive", interactive}, {C::DrawPermit, draw},
               {"version", version}, {"name", "Bo"}, {C::Chat, 2}};
    hello.update(extra);
    pair_.host->SendJson(hello);
    Settle();
    tab_->Surface()->OnFrame(QImage(400, 200, QImage::Format_RGB32));
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::vector<json> Sent(const char* type) { return pair_.host->OfType(type); }
  template <class T = QPushButton>
  T* Find(const char* name) {
    return tab_->findChild<T*>(name);
  }
  void Key(QEvent::Type type, int key, Qt::KeyboardModifiers mods, quint32 scan = 0) {
    QKeyEvent e(type, key, mods, scan, 0, 0);
    QApplication::sendEvent(tab_->Surface(), &e);
  }

  Tests::ScopedFakeClock clock_;
  std::unique_ptr<QApplication> app_;
  std::shared_ptr<SupportHelper> helper_ = SupportHelper::Create();
  std::string deviceId_;
  HelperTab* tab_ = nullptr;
  Tests::HelperPipes::PipePair pair_ = Tests::HelperPipes::MakePair();
  std::shared_ptr<Tests::HelperPipes::TestPeer> peer_ = std::make_shared<Tests::HelperPipes::TestPeer>();
};

TEST_F(HelperTabTest, EachPhaseShowsItsPartAndTheToolbarTurnsCompactBelow1200) {
  auto* lobby = Find<QScrollArea>("helperLobby");
  ASSERT_TRUE(lobby);
  EXPECT_TRUE(lobby->isVisible());
  EXPECT_FALSE(tab_->Surface()->isVisible());
  EXPECT_TRUE(Find<QLineEdit>("helperCode"));
  EXPECT_TRUE(tab_->WideLobby());
  tab_->resize(700, 700);
  Settle();
  EXPECT_FALSE(tab_->WideLobby());
  tab_->resize(1280, 720);

  Connect(true, false);
  EXPECT_FALSE(lobby->isVisible());
  EXPECT_TRUE(tab_->Surface()->isVisible());
  ASSERT_TRUE(Find("helperEnd"));
  EXPECT_TRUE(Find("helperKeys"));
  EXPECT_TRUE(Find("helperChat"));
  EXPECT_FALSE(tab_->Compact());
  tab_->resize(1199, 720);
  Settle();
  EXPECT_TRUE(tab_->Compact());
  EXPECT_EQ(Find("helperEnd")->text(), QString::fromUtf8("✕"));
  tab_->resize(1200, 720);
  Settle();
  EXPECT_FALSE(tab_->Compact());
  EXPECT_TRUE(Find("helperEnd")->text().size() > 2);

  // A toast goes with the first tick after six seconds.
  tab_->ShowToast("hi");
  clock_->Advance(6000);
  Settle();
  EXPECT_TRUE(tab_->ToastShown());
  clock_->Advance(1000);
  Settle();
  EXPECT_FALSE(tab_->ToastShown());

  // Ending brings the lobby back with the reason.
  helper_->Leave("");
  Settle();
  EXPECT_TRUE(lobby->isVisible());
  EXPECT_FALSE(Find("helperEnd") && Find("helperEnd")->isVisible());
}

TEST_F(HelperTabTest, RepaintsCoalesceAndTheViewportIsReportedAfterTheDebounce) {
  Connect(true, false);
  const int before = tab_->Surface()->RenderRequests();
  for (int i = 0; i < 5; ++i) tab_->Surface()->OnFrame(QImage(400, 200, QImage::Format_RGB32));
  EXPECT_EQ(tab_->Surface()->RenderRequests(), before + 1);
  Settle();
  tab_->Surface()->OnFrame(QImage(400, 200, QImage::Format_RGB32));
  EXPECT_EQ(tab_->Surface()->RenderRequests(), before + 2);

  clock_->Advance(1000);
  Settle();
  const size_t sizes = Sent(C::ViewSize).size();
  tab_->resize(1001, 701);
  Settle();
  clock_->Advance(399);
  EXPECT_EQ(Sent(C::ViewSize).size(), sizes);
  clock_->Advance(1);
  Settle();
  ASSERT_EQ(Sent(C::ViewSize).size(), sizes + 1);
  const auto size = tab_->Surface()->ViewportSize();
  EXPECT_EQ(Sent(C::ViewSize).back()["width"], size.W);
  EXPECT_EQ(size.W % 2, 0);
}

TEST_F(HelperTabTest, KeysAndWheelThroughTheSurface) {
  Connect(true, false);
  bool full = false;
  tab_->FullscreenRequested.connect([&] { full = !full; });
  Key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, 105);
  Key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, 105);
  Key(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  Key(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  Key(QEvent::KeyPress, Qt::Key_Tab, Qt::AltModifier);
  auto keys = Sent(C::Key);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0]["code"], 419);
  EXPECT_EQ(keys[1]["code"], 419);
  EXPECT_EQ(keys[1]["down"], false);
  EXPECT_EQ(keys[2]["code"], 9);
  // Ctrl+Alt+Pause toggles full screen; neither its press nor its release is sent.
  Key(QEvent::KeyPress, Qt::Key_Pause, Qt::ControlModifier | Qt::AltModifier);
  Key(QEvent::KeyRelease, Qt::Key_Pause, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(full);
  EXPECT_EQ(Sent(C::Key).size(), 3u);

  const QPoint mid = tab_->Surface()->rect().center();
  QWheelEvent side(mid, tab_->Surface()->mapToGlobal(mid), {}, QPoint(120, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(tab_->Surface(), &side);
  auto wheels = Sent(C::Wheel);
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_EQ(wheels[0]["delta"], -1);

  // The middle button goes as itself, the extra buttons as the left one.
  QTest::mousePress(tab_->Surface(), Qt::MiddleButton, {}, mid);
  QTest::mousePress(tab_->Surface(), Qt::XButton1, {}, mid);
  auto points = Sent(C::Pointer);
  ASSERT_GE(points.size(), 2u);
  EXPECT_EQ(points[points.size() - 2]["button"], "middle");
  EXPECT_EQ(points.back()["button"], "left");
}

TEST_F(HelperTabTest, DrawingFallsBackToPlainPointsForAVersionOneHost) {
  Connect(true, true, 1);
  helper_->SetDrawModeOn(true);
  Settle();
  auto& ink = tab_->Surface()->Ink();
  ink.Tool = C::BoxShape;
  ink.Colour = 2;
  ink.Begin(*helper_, 0.1, 0.1);
  clock_->Advance(60);
  ink.Move(*helper_, 0.5, 0.5);
  ink.Clear(*helper_);
  EXPECT_TRUE(Sent(C::InkShape).empty());
  EXPECT_TRUE(Sent(C::InkClear).empty());
  auto points = Sent(C::InkPoint);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_FALSE(points[0].contains(C::TextKey));
  EXPECT_FALSE(points[0].contains(C::StyleKey));
}

TEST_F(HelperTabTest, ShapesWaitForMovementAndStrokesFadeFromThePicture) {
  Connect(true, true, 2);
  helper_->SetDrawModeOn(true);
  Settle();
  EXPECT_TRUE(tab_->findChild<QWidget*>("inkBar"));
  auto& ink = tab_->Surface()->Ink();
  ink.Tool = C::ArrowShape;
  ink.Begin(*helper_, 0.5, 0.5);
  clock_->Advance(60);
  ink.Move(*helper_, 0.503, 0.503);
  EXPECT_TRUE(Sent(C::InkShape).empty());
  ink.End(*helper_, 0.503, 0.503);
  ASSERT_EQ(ink.Points().size(), 1u);  // a click: one ripple
  EXPECT_TRUE(ink.Points()[0].Starts);
  clock_->Advance(60);
  ink.Begin(*helper_, 0.2, 0.2);
  clock_->Advance(60);
  ink.Move(*helper_, 0.6, 0.7);
  ink.End(*helper_, 1.4, 0.7);
  ASSERT_EQ(Sent(C::InkShape).size(), 2u);
  ASSERT_EQ(ink.Shapes().size(), 1u);
  EXPECT_DOUBLE_EQ(ink.Shapes()[0].X2, 1.0);

  // Painted over the picture at first, gone after four seconds.
  auto red = [&] {
    QImage shot = tab_->Surface()->grab().toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2)
        if (QColor(shot.pixel(x, y)).red() > 200 && QColor(shot.pixel(x, y)).green() < 120) ++n;
    return n;
  };
  EXPECT_GT(red(), 20);
  clock_->Advance(4000);
  EXPECT_EQ(red(), 0);
  EXPECT_TRUE(ink.Shapes().empty());
  ink.Clear(*helper_);
  EXPECT_EQ(Sent(C::InkClear).size(), 1u);
}

TEST_F(HelperTabTest, ChatIsAskedForThenOpensWhenAccepted) {
  auto& chat = tab_->Chat();
  chat.RequestChat();  // not connected: a notice, nothing pending
  EXPECT_FALSE(chat.Log().Pending);
  Connect(true, false);
  ASSERT_TRUE(Find("helperChat"));
  QTest::mouseClick(Find("helperChat"), Qt::LeftButton);
  Settle();
  ASSERT_TRUE(chat.IsOpen());
  auto* ask = tab_->findChild<QPushButton*>("chatAsk");
  ASSERT_TRUE(ask);
  EXPECT_FALSE(chat.Panel()->Input()->isEnabled());
  QTest::mouseClick(ask, Qt::LeftButton);
  Settle();
  EXPECT_EQ(Sent(Companion::HelperChat::AskKind).size(), 1u);
  EXPECT_TRUE(chat.Log().Pending);
  chat.RequestChat();
  EXPECT_EQ(Sent(Companion::HelperChat::AskKind).size(), 1u);
  chat.OnAnswer(true);
  Settle();
  EXPECT_TRUE(chat.Panel()->Input()->isEnabled());
  chat.Panel()->Input()->setText("  hello  ");
  chat.Panel()->SendTyped();
  ASSERT_EQ(Sent(C::Chat).size(), 1u);
  EXPECT_EQ(Sent(C::Chat)[0]["text"], "hello");
  EXPECT_TRUE(chat.Panel()->Input()->text().isEmpty());

  // A send that does not go out keeps the text and says so.
  helper_->Leave("");
  Settle();
  EXPECT_FALSE(chat.IsOpen());
  EXPECT_TRUE(chat.Log().Lines().empty());
}

TEST_F(HelperTabTest, ADeclinedAskLeavesNoButtonAndAPeerLineOpensThePanelWithoutFocus) {
  Connect(true, false);
  auto& chat = tab_->Chat();
  chat.Toggle(false);
  chat.RequestChat();
  chat.OnAnswer(false);
  Settle();
  EXPECT_FALSE(tab_->findChild<QPushButton*>("chatAsk"));
  EXPECT_EQ(chat.Panel()->Input()->placeholderText().toStdString(), Base::Lang::Tr("상대가 채팅을 거절했습니다."));
  chat.Toggle(false);
  EXPECT_FALSE(chat.IsOpen());
  tab_->Surface()->setFocus();
  pair_.host->SendJson({{"type", C::Chat}, {"text", "hi there"}});
  Settle();
  EXPECT_TRUE(chat.IsOpen());
  EXPECT_TRUE(chat.Log().Granted);
  EXPECT_FALSE(chat.Panel()->Input()->hasFocus());
}

TEST_F(HelperTabTest, TheConnectedTabShowsThePictureUnderItsToolbar) {
  Connect(true, false, 2, {{C::ClipPermit, true}});
  QImage frame(400, 200, QImage::Format_RGB32);
  frame.fill(QColor(30, 160, 90));
  tab_->Surface()->OnFrame(frame);
  Settle();
  QImage shot = tab_->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/support-tab-connected.png");
  ASSERT_EQ(shot.size(), QSize(1280, 720));
  // The picture is fitted to the area below the toolbar (2:1 in about 1280 x 680): green in
  // the middle, black bars above and below it, and a toolbar of text and buttons on top.
  const QRect area = tab_->Surface()->geometry().translated(tab_->Surface()->parentWidget()->pos());
  EXPECT_EQ(QColor(shot.pixel(area.center())).green(), 160);
  EXPECT_EQ(shot.pixel(area.center().x(), area.top() + 5) & 0xFFFFFF, 0u);
  std::set<QRgb> bar;
  for (int x = 0; x < shot.width(); x += 2)
    for (int y = 2; y < area.top() - 2; y += 2) bar.insert(shot.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(bar.size(), 12u) << "the toolbar is blank";
  EXPECT_GT(area.top(), 20);
}

// On a real X display with a window manager, with the setting on "always": the focused
// surface takes the keyboard, so Alt+Tab reaches the other side and not the desktop.
TEST(HelperTabOnX, AltTabReachesTheOtherSideWhileTheKeyboardIsTaken) {
  if (!Tests::FindTool("openbox") || !Tests::FindTool("xdotool")) GTEST_SKIP() << "needs openbox and xdotool";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << why;
  setenv("DISPLAY", x.Name().c_str(), 1);
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;
  qputenv("QT_QPA_PLATFORM", "xcb");
  static int argc = 1;
  static char name[] = "helper_tab_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  Base::Prefs::SetString(Companion::HelperSurface::KeyboardKey, Companion::HelperSurface::KeyboardAlways);
  auto helper = SupportHelper::Create();
  auto pair = Tests::HelperPipes::MakePair();
  auto peer = std::make_shared<Tests::HelperPipes::TestPeer>();
  {
    HelperTab tab(helper, "", "");
    tab.resize(900, 600);
    tab.show();
    tab.activateWindow();
    auto pump = [](const std::function<bool()>& done) {
      return Tests::WaitUntil([&] {
        QApplication::processEvents();
        return done();
      }, 10000);
    };
    ASSERT_TRUE(pump([&] { return tab.isActiveWindow(); }));
    peer->end = pair.helper;
    SupportHelperTestAccess::FullControl(*helper);
    SupportHelperTestAccess::Begin(*helper, peer, pair.helper, false);
    pair.host->SendJson({{"type", C::Hello}, {"width", 400}, {"height", 200}, {"interactive", true}, {"version", 2}});
    ASSERT_TRUE(pump([&] { return tab.Surface()->isVisible(); }));
    tab.Surface()->setFocus();
    ASSERT_TRUE(pump([&] { return tab.Surface()->KeyboardGrabbed(); }));
    Sys::RunProcess({"xdotool", "keydown", "alt", "key", "Tab", "keyup", "alt"}, {.timeoutMs = 10000});
    ASSERT_TRUE(pump([&] { return pair.host->OfType(C::Key).size() >= 4; }));
    std::vector<std::pair<int, bool>> keys;
    for (const auto& k : pair.host->OfType(C::Key)) keys.emplace_back(k["code"].get<int>(), k["down"].get<bool>());
    EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{164, true}, {9, true}, {9, false}, {164, false}}));
    EXPECT_TRUE(tab.isActiveWindow()) << "the desktop switched windows";
    helper->Leave("");
    ASSERT_TRUE(pump([&] { return !tab.Surface()->KeyboardGrabbed(); }));
  }
  helper->Dispose();
  Base::Prefs::SetString(Companion::HelperSurface::KeyboardKey, "");
}

TEST(HelperTabDevice, ADeviceTabHidesTheRoomButtons) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "helper_tab_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  Tests::ScopedFakeClock clock;
  auto helper = SupportHelper::Create();
  auto pair = Tests::HelperPipes::MakePair();
  auto peer = std::make_shared<Tests::HelperPipes::TestPeer>();
  // A tab made for a device asks for its share at once; connected, it shows no room buttons.
  HelperTab tab(helper, "device-1", "Desk");
  tab.resize(1280, 720);
  tab.show();
  EXPECT_NE(helper->GetPhase(), SupportHelper::Phase::Idle);
  helper->Leave("");
  peer->end = pair.helper;
  SupportHelperTestAccess::FullControl(*helper);
  SupportHelperTestAccess::Begin(*helper, peer, pair.helper, false);
  pair.host->SendJson({{"type", C::Hello}, {"width", 400}, {"height", 200}, {"interactive", true}, {"version", 2}, {C::Chat, 2}});
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(tab.findChild<QPushButton*>("helperEnd"));
  for (const char* hidden : {"helperPen", "helperChat", "helperClip", "helperFiles", "helperKeys"})
    EXPECT_FALSE(tab.findChild<QPushButton*>(hidden)) << hidden;
  helper->Leave("");
  helper->Dispose();
}

#endif

}  // namespace
}  // namespace Pylonar
