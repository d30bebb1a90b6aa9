// The support tab over the pipe pair (offscreen): what each phase shows, the toolbar's compact
// form, the countdown and the toast, repaints and the viewport report, the keys, the wheel,
// drawing against old and new hosts, and asking for chat; and its picture grabbed.
#include "main/remote/support/ui/helper_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <set>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/remote/support/helper_room_test_support.h"
#include "main/serve/support/support_guard.h"
#include "main/network/http_client.h"
#include "testsupport/qt_wait.h"
#include "main/remote/support/ui/helper_rules.h"
#include "main/remote/support/ui/support_chat_panel.h"
#include "main/kit/controls.h"
#include "main/serve/stream/screen_stream_native.h"
#include "testsupport/events.h"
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
    ASSERT_TRUE(Until([&] { return Find<QScrollArea>("helperLobby") && Find<QScrollArea>("helperLobby")->isVisible(); }));
  }
  void TearDown() override {
    delete tab_;
    helper_->Leave("");
    helper_->Dispose();
    app_.reset();
  }
  // Without `frame` the session's first picture has not come yet.
  void Connect(bool interactive, bool draw, int version = 2, json extra = json::object(), bool frame = true) {
    peer_->end = pair_.helper;
    SupportHelperTestAccess::FullControl(*helper_);
    SupportHelperTestAccess::Begin(*helper_, peer_, pair_.helper, false);
    json hello{{"type", C::Hello}, {"width", 400}, {"height", 200}, {"interactive", interactive}, {C::DrawPermit, draw},
               {"version", version}, {"name", "Bo"}, {C::Chat, 2}};
    hello.update(extra);
    pair_.host->SendJson(hello);
    // The tab follows the hello on the UI thread: the session's toolbar and the picture's place.
    ASSERT_TRUE(Until([&] { return Find("helperEnd") && tab_->Surface()->isVisible(); }));
    if (frame) Frame(QImage(400, 200, QImage::Format_RGB32));
  }
  // Waits for what the tab does on the UI thread after the test's step.
  bool Until(const std::function<bool()>& done) { return Tests::PumpUntil(done, 10000); }
  // Hands the surface a frame and runs the render it posts.
  void Frame(const QImage& frame) {
    tab_->Surface()->OnFrame(frame);
    Tests::PumpPosted();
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
  // The account's token and peers over the fixture's pipe pair.
  SupportHelper::Neighbours Account() {
    SupportHelper::Neighbours n;
    n.authorize = [](Network::HttpRequest& r) { r.headers.emplace_back("X-Test-Account", "helper"); };
    n.newPeer = [this](const std::vector<std::string>&) -> std::shared_ptr<Companion::HelperPeer> {
      auto peer = std::make_shared<Tests::HelperPipes::TestPeer>();
      peer->end = pair_.helper;
      return peer;
    };
    return n;
  }
  std::shared_ptr<SupportHelper> helper_ = SupportHelper::Create(Account());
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
  EXPECT_TRUE(Until([&] { return !tab_->WideLobby(); }));
  tab_->resize(1280, 720);

  Connect(true, false);
  EXPECT_FALSE(lobby->isVisible());
  EXPECT_TRUE(tab_->Surface()->isVisible());
  ASSERT_TRUE(Find("helperEnd"));
  EXPECT_TRUE(Find("helperKeys"));
  EXPECT_TRUE(Find("helperChat"));
  EXPECT_FALSE(tab_->Compact());
  tab_->resize(1199, 720);
  EXPECT_TRUE(Until([&] { return tab_->Compact(); }));
  EXPECT_EQ(Find("helperEnd")->text(), QString::fromUtf8("✕"));
  // At the width a 1024-pixel screen leaves the tab beside the list, the buttons keep their
  // size inside the tab, as do the chips and the clipboard's state; the title gives way.
  ASSERT_TRUE(Until([&] {
    tab_->resize(640, 720);
    return tab_->width() == 640 && Find("helperEnd") && Find<QLabel>("helperTitle");
  }));
  QApplication::processEvents();
  for (QWidget* b : tab_->findChildren<QWidget*>())
    if (b->isVisible() && (qobject_cast<QPushButton*>(b) || b->objectName() == "helperChip" || b->objectName() == "helperClipState") &&
        b->objectName().startsWith("helper")) {
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
    }
  EXPECT_LE(Find("helperEnd")->mapTo(tab_, QPoint(Find("helperEnd")->width(), 0)).x(), 640);
  EXPECT_EQ(Find<QLabel>("helperClipState")->text(), QString::fromUtf8("❐"));
  tab_->resize(1200, 720);
  EXPECT_TRUE(Until([&] { return !tab_->Compact(); }));
  EXPECT_TRUE(Find("helperEnd")->text().size() > 2);

  // A toast goes with the first tick after six seconds.
  tab_->ShowToast("hi");
  clock_->Advance(6000);
  EXPECT_TRUE(Until([&] { return tab_->ToastShown(); }));
  clock_->Advance(1000);
  EXPECT_TRUE(Until([&] { return !tab_->ToastShown(); }));

  // Ending brings the lobby back with the reason.
  helper_->Leave("");
  EXPECT_TRUE(Until([&] { return lobby->isVisible(); }));
  EXPECT_FALSE(Find("helperEnd") && Find("helperEnd")->isVisible());
}

TEST_F(HelperTabTest, RepaintsCoalesceAndTheViewportIsReportedAfterTheDebounce) {
  Connect(true, false);
  const int before = tab_->Surface()->RenderRequests();
  for (int i = 0; i < 5; ++i) tab_->Surface()->OnFrame(QImage(400, 200, QImage::Format_RGB32));
  EXPECT_EQ(tab_->Surface()->RenderRequests(), before + 1);
  Tests::PumpPosted();  // the render they asked for
  tab_->Surface()->OnFrame(QImage(400, 200, QImage::Format_RGB32));
  EXPECT_EQ(tab_->Surface()->RenderRequests(), before + 2);

  clock_->Advance(1000);
  Tests::PumpPosted();
  const size_t sizes = Sent(C::ViewSize).size();
  const QSize old = tab_->Surface()->size();
  tab_->resize(1001, 701);
  ASSERT_TRUE(Until([&] { return tab_->Surface()->size() != old; }));
  // The toolbar built anew for the width, with a height of its own, lays the picture out once more.
  Tests::PumpPosted();
  clock_->Advance(399);
  Tests::PumpPosted();
  EXPECT_EQ(Sent(C::ViewSize).size(), sizes);
  clock_->Advance(1);
  ASSERT_TRUE(Until([&] { return Sent(C::ViewSize).size() == sizes + 1; }));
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

// A press on a pixel of the view goes to the middle of the part of the picture that pixel shows,
// not to its top left corner: with the picture three times the view's size, pixel k shows the
// picture's pixels 3k to 3k + 2, whose middle is 3k + 1.5.
TEST_F(HelperTabTest, APressGoesToTheMiddleOfThePartOfThePictureItsPixelShows) {
  Connect(true, false);
  const QSize view = tab_->Surface()->size();
  ASSERT_GT(view.width(), 100);
  const QSize picture = view * 3;
  Frame(QImage(picture, QImage::Format_RGB32));
  for (const QPoint at : {QPoint(1, 2), QPoint(40, 17), QPoint(view.width() - 1, view.height() - 1)}) {
    SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
    QTest::mousePress(tab_->Surface(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(tab_->Surface(), Qt::LeftButton, {}, at);
    const auto points = Sent(C::Pointer);
    ASSERT_GE(points.size(), 2u);
    const json& press = points[points.size() - 2];
    EXPECT_NEAR(press["x"].get<double>() * picture.width(), 3 * at.x() + 1.5, 0.2);
    EXPECT_NEAR(press["y"].get<double>() * picture.height(), 3 * at.y() + 1.5, 0.2);
  }
}

TEST_F(HelperTabTest, DrawingFallsBackToPlainPointsForAVersionOneHost) {
  Connect(true, true, 1);
  helper_->Drawing().SetDrawModeOn(true);
  // The toolbar says the other side cannot show the drawing.
  ASSERT_TRUE(Until([&] {
    for (auto* chip : tab_->findChildren<QLabel*>("helperChip"))
      if (chip->text().toStdString() == Base::Lang::Tr("상대 버전은 그리기를 보여 주지 못합니다")) return true;
    return false;
  }));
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
  helper_->Drawing().SetDrawModeOn(true);
  EXPECT_TRUE(Until([&] { return tab_->findChild<QWidget*>("inkBar") != nullptr; }));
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

// A pen stroke whose moves and release come within the points' gap of its start (a busy PC
// hands them over together) still ends where it ended on the other side; a click sends its
// point once.
TEST_F(HelperTabTest, AStrokeThatCameAllAtOnceIsSentToItsEnd) {
  Connect(true, true, 2);
  helper_->Drawing().SetDrawModeOn(true);
  auto& ink = tab_->Surface()->Ink();
  ink.Begin(*helper_, 0.1, 0.5);
  ink.Move(*helper_, 0.2, 0.5);
  ink.Move(*helper_, 0.3, 0.5);
  ink.End(*helper_, 0.4, 0.5);
  auto points = Sent(C::InkPoint);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points[0]["x"].get<double>(), 0.1);
  EXPECT_DOUBLE_EQ(points[1]["x"].get<double>(), 0.4);
  EXPECT_EQ(points[1][C::TextKey], points[0][C::TextKey]);
  clock_->Advance(60);
  ink.Begin(*helper_, 0.6, 0.6);
  ink.End(*helper_, 0.6, 0.6);
  EXPECT_EQ(Sent(C::InkPoint).size(), 3u);
}

TEST_F(HelperTabTest, ChatIsAskedForThenOpensWhenAccepted) {
  auto& chat = tab_->Chat();
  chat.RequestChat();  // not connected: a notice, nothing pending
  EXPECT_FALSE(chat.Log().Pending);
  Connect(true, false);
  ASSERT_TRUE(Find("helperChat"));
  QTest::mouseClick(Find("helperChat"), Qt::LeftButton);
  ASSERT_TRUE(Until([&] { return chat.IsOpen(); }));
  auto* ask = tab_->findChild<QPushButton*>("chatAsk");
  ASSERT_TRUE(ask);
  EXPECT_FALSE(chat.Panel()->Input()->isEnabled());
  QTest::mouseClick(ask, Qt::LeftButton);
  EXPECT_TRUE(Until([&] { return Sent(Companion::HelperChat::AskKind).size() == 1; }));
  EXPECT_TRUE(chat.Log().Pending);
  chat.RequestChat();
  EXPECT_EQ(Sent(Companion::HelperChat::AskKind).size(), 1u);
  pair_.host->SendJson({{"type", C::ChatYes}});
  EXPECT_TRUE(Until([&] { return !chat.Log().Pending; }));
  EXPECT_TRUE(chat.Panel()->Input()->isEnabled());
  chat.Panel()->Input()->setText("  hello  ");
  chat.Panel()->SendTyped();
  ASSERT_EQ(Sent(C::Chat).size(), 1u);
  EXPECT_EQ(Sent(C::Chat)[0]["text"], "hello");
  EXPECT_TRUE(chat.Panel()->Input()->text().isEmpty());

  // A send that does not go out keeps the text and says so.
  helper_->Leave("");
  EXPECT_TRUE(Until([&] { return !chat.IsOpen(); }));
  EXPECT_TRUE(chat.Log().Lines().empty());
}

TEST_F(HelperTabTest, ADeclinedAskLeavesNoButtonAndAPeerLineOpensThePanelWithoutFocus) {
  Connect(true, false);
  auto& chat = tab_->Chat();
  chat.Toggle(false);
  chat.RequestChat();
  pair_.host->SendJson({{"type", C::ChatNo}});
  EXPECT_TRUE(Until([&] {
    return chat.Panel()->Input()->placeholderText().toStdString() == Base::Lang::Tr("상대가 채팅을 거절했습니다.");
  }));
  Tests::PumpPosted();  // the ask button's deletion
  EXPECT_FALSE(tab_->findChild<QPushButton*>("chatAsk"));
  chat.Toggle(false);
  EXPECT_FALSE(chat.IsOpen());
  tab_->Surface()->setFocus();
  pair_.host->SendJson({{"type", C::Chat}, {"text", "hi there"}});
  EXPECT_TRUE(Until([&] { return chat.IsOpen(); }));
  EXPECT_TRUE(chat.Log().Granted);
  EXPECT_FALSE(chat.Panel()->Input()->hasFocus());
}

TEST_F(HelperTabTest, OfferedFilesAreAnsweredFromTheMenuAndReceivedOnesOpenTheDownloadFolder) {
  const std::filesystem::path downloads = std::filesystem::temp_directory_path() / ("helper-tab-" + std::to_string(::getpid()));
  std::filesystem::remove_all(downloads);
  Base::Prefs::SetDownloadFolder((downloads / "in").string());
  std::vector<std::string> opened;
  tab_->Opener = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  Connect(true, false);
  EXPECT_FALSE(Find("helperOffers"));
  EXPECT_FALSE(Find("helperReceived"));
  // The helper tells of each file it holds or saves once it is held or saved.
  Tests::EventCount changed;
  boost::signals2::scoped_connection watch = helper_->Changed.connect([&] { changed.Add(); });
  const std::pair<uint32_t, std::string> files[] = {{1, "report.txt"}, {2, "photo.png"}, {3, "notes.md"}};
  for (const auto& [id, name] : files) {
    pair_.host->OfferFile(id, 2048, name);
    pair_.host->SendChunk(id, std::string(2048, 'a' + static_cast<char>(id)));
    pair_.host->EndFile(id);
  }
  ASSERT_TRUE(changed.WaitUntil([&] { return helper_->Received().PendingFiles().size() == 3; }));
  const auto offered = [&](int n) {
    return Find("helperOffers") && Find("helperOffers")->toolTip().toStdString() == Base::Lang::TrFormat("받을 파일 {0}개", n);
  };
  ASSERT_TRUE(Until([&] { return offered(3); }));

  // One entry per file (name and size) with accept and decline, then both for all.
  QMenu menu;
  tab_->FillOffersMenu(menu);
  std::vector<QAction*> entries;
  for (QAction* a : menu.actions())
    if (a->menu()) entries.push_back(a);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]->text().toStdString(), "report.txt · 2.0 KB");
  entries[0]->menu()->actions().at(0)->trigger();  // accept
  entries[1]->menu()->actions().at(1)->trigger();  // decline
  ASSERT_TRUE(changed.WaitUntil([&] { return std::filesystem::exists(downloads / "in" / "report.txt"); }));
  EXPECT_TRUE(Until([&] { return offered(1); }));
  EXPECT_FALSE(std::filesystem::exists(downloads / "in" / "photo.png"));
  ASSERT_EQ(helper_->Received().PendingFiles().size(), 1u);
  QMenu single;
  tab_->FillOffersMenu(single);
  EXPECT_EQ(single.actions().size(), 1u) << "no accept-all for one file";

  // The received files' button opens the download folder, made when it went missing.
  ASSERT_TRUE(Find("helperReceived"));
  std::filesystem::remove_all(downloads / "in");
  QTest::mouseClick(Find("helperReceived"), Qt::LeftButton);
  EXPECT_TRUE(std::filesystem::is_directory(downloads / "in"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (downloads / "in").string());
  std::filesystem::remove_all(downloads);
}

// What a session showed of its own stays with it: the next session's toolbar has no files
// chip for the files saved before and starts out of draw mode.
TEST_F(HelperTabTest, TheFilesChipAndDrawModeStayWithTheirSession) {
  const std::filesystem::path downloads = std::filesystem::temp_directory_path() / ("helper-next-" + std::to_string(::getpid()));
  std::filesystem::remove_all(downloads);
  Base::Prefs::SetDownloadFolder(downloads.string());
  Connect(true, true);
  helper_->Drawing().SetDrawModeOn(true);
  Tests::EventCount changed;
  boost::signals2::scoped_connection watch = helper_->Changed.connect([&] { changed.Add(); });
  pair_.host->OfferFile(1, 4, "a.txt");
  pair_.host->SendChunk(1, "abcd");
  pair_.host->EndFile(1);
  ASSERT_TRUE(changed.WaitUntil([&] { return helper_->Received().PendingFiles().size() == 1; }));
  helper_->Received().Accept(helper_->Received().PendingFiles()[0]);
  ASSERT_TRUE(Until([&] { return Find("helperReceived") != nullptr; }));
  ASSERT_TRUE(Until([&] { return Find("helperPen") && Find("helperPen")->toolTip().toStdString() == Base::Lang::Tr("그리기 끝"); }));

  helper_->Leave("");
  ASSERT_TRUE(Until([&] { return helper_->GetPhase() == SupportHelper::Phase::Ended; }));
  pair_ = Tests::HelperPipes::MakePair();
  peer_ = std::make_shared<Tests::HelperPipes::TestPeer>();
  Connect(true, true);
  Tests::PumpPosted();
  EXPECT_FALSE(Find("helperReceived")) << "the files of the session before";
  EXPECT_TRUE(helper_->Received().SavedFiles().empty());
  EXPECT_FALSE(helper_->State().DrawModeOn.load());
  ASSERT_TRUE(Find("helperPen"));
  EXPECT_EQ(Find("helperPen")->toolTip().toStdString(), Base::Lang::Tr("그리기"));
  std::filesystem::remove_all(downloads);
}

// The next session in the tab starts on an empty view: the picture, the pointer's place and the
// helper's own ink of the session before are gone before its first picture comes.
TEST_F(HelperTabTest, TheNextSessionStartsWithoutThePictureOrTheInkOfTheOneBefore) {
  Connect(true, true);
  ASSERT_TRUE(tab_->Surface()->HasFrame());
  tab_->Surface()->SetRemotePointer(0.5, 0.5, true);
  tab_->Surface()->Ink().Begin(*helper_, 0.2, 0.2);
  tab_->Surface()->Ink().End(*helper_, 0.4, 0.2);
  ASSERT_FALSE(tab_->Surface()->Ink().Points().empty());

  helper_->Leave("");
  ASSERT_TRUE(Until([&] { return helper_->GetPhase() == SupportHelper::Phase::Ended && !tab_->Surface()->isVisible(); }));
  EXPECT_FALSE(tab_->Surface()->HasFrame()) << "the ended session's picture is kept";
  pair_ = Tests::HelperPipes::MakePair();
  peer_ = std::make_shared<Tests::HelperPipes::TestPeer>();
  Connect(true, true, 2, json::object(), false);
  Tests::PumpPosted();
  EXPECT_FALSE(tab_->Surface()->HasFrame()) << "the session before's picture shows";
  EXPECT_TRUE(tab_->Surface()->Ink().Points().empty()) << "the session before's ink shows";
}

// In draw mode the drawing tools take a second row before the title is cut below its first
// words or the clipboard's state below its whole words, at any width the toolbar has words at.
TEST_F(HelperTabTest, DrawModeCutsNeitherTheTitleNorTheClipboardState) {
  Connect(true, true);
  helper_->Drawing().SetDrawModeOn(true);
  ASSERT_TRUE(Until([&] { return Find("helperPen") && Find("helperPen")->toolTip().toStdString() == Base::Lang::Tr("그리기 끝"); }));
  for (int width = 1200; width <= 1900; width += 25) {
    SCOPED_TRACE(width);
    tab_->resize(width, 720);
    ASSERT_TRUE(Until([&] {
      QApplication::processEvents();
      return tab_->width() == width && Find<QLabel>("helperTitle") && Find<QLabel>("helperClipState");
    }));
    QApplication::processEvents();
    if (tab_->Compact()) continue;
    auto* title = Find<QLabel>("helperTitle");
    auto* clip = Find<QLabel>("helperClipState");
    const QString fullClip = QString::fromStdString(Base::Lang::Tr("클립보드 공유 안 함"));
    const QString fullTitle = QString::fromStdString(Base::Lang::TrFormat("{0} 님을 돕는 중", "Bo"));
    EXPECT_EQ(clip->text(), fullClip);
    EXPECT_GE(title->width(), std::min(title->fontMetrics().horizontalAdvance(fullTitle), Companion::HelperRules::TitleAtLeast))
        << title->text().toStdString();
    EXPECT_FALSE(title->text().endsWith(QChar(0x2026)) && title->text().size() <= 2) << title->text().toStdString();
  }
}

TEST_F(HelperTabTest, ThePeerNoteAndTheConnectionInformation) {
  Connect(true, false);
  EXPECT_TRUE(tab_->NoteShown().isEmpty());
  pair_.host->SendJson({{"type", C::Label}, {C::LabelKey, "  Please   wait,\nI am\ton the phone  "}});
  EXPECT_TRUE(Until([&] { return tab_->NoteShown().toStdString() == "Please wait, I am on the phone"; }));
  // The card lies over the middle of the picture.
  QImage green(400, 200, QImage::Format_RGB32);
  green.fill(QColor(30, 160, 90));
  Frame(green);
  QImage shot = tab_->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/support-tab-note.png");
  const QRect area = tab_->Surface()->geometry().translated(tab_->Surface()->parentWidget()->pos());
  EXPECT_NE(QColor(shot.pixel(area.center())).green(), 160) << "no card over the picture";
  EXPECT_EQ(QColor(shot.pixel(area.left() + 5, area.center().y())).green(), 160);
  pair_.host->SendJson({{"type", C::Label}, {C::LabelKey, ""}});
  EXPECT_TRUE(Until([&] { return tab_->NoteShown().isEmpty(); }));

  auto value = [](const std::vector<UI::InfoSection>& s, size_t section, size_t row) { return s.at(section).Rows.at(row).Value; };
  const std::string dash = Base::Lang::Tr("—");
  // The first sample has nothing to compare with; the next one a second later has a rate.
  auto first = tab_->ConnectionInfo();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(value(first, 0, 0), "Bo");
  EXPECT_EQ(value(first, 0, 1), Base::Lang::Tr("연결됨"));
  EXPECT_EQ(value(first, 0, 2), Base::Lang::Tr("전체 제어"));
  EXPECT_EQ(value(first, 0, 3), Base::Lang::Tr("직접"));
  EXPECT_EQ(value(first, 2, 0), dash);
  const int64_t before = helper_->State().BytesReceived();
  pair_.host->SendJson({{"type", C::Label}, {C::LabelKey, std::string(2000, 'x')}});
  const int64_t got = helper_->State().BytesReceived() - before;
  ASSERT_GT(got, 2000);
  clock_->Advance(1000);
  auto second = tab_->ConnectionInfo();
  EXPECT_EQ(value(second, 2, 0), "↓ " + UI::ConnInfo::FormatRate(got));
  // Calls closer than 0.2 s count as 0.2 s.
  pair_.host->SendJson({{"type", C::Label}, {C::LabelKey, std::string(2000, 'y')}});
  const int64_t more = helper_->State().BytesReceived() - before - got;
  clock_->Advance(50);
  EXPECT_EQ(value(tab_->ConnectionInfo(), 2, 0), "↓ " + UI::ConnInfo::FormatRate(more * 5));
  helper_->Leave("");
  EXPECT_TRUE(Until([&] { return value(tab_->ConnectionInfo(), 0, 1) == Base::Lang::Tr("끝남"); }));
  auto ended = tab_->ConnectionInfo();
  EXPECT_EQ(value(ended, 0, 1), Base::Lang::Tr("끝남"));
  EXPECT_EQ(value(ended, 2, 0), dash);
}

// The tab against the helped PC's real room calls (`Support`) through the room service double
// on loopback: the code typed into the lobby joins the room the other side made; the other
// side's serving session (a stand-in on the pipe pair) says hello, shows a note and answers
// the chat request; ending from the toolbar tells the other side and shows the lobby again.
TEST_F(HelperTabTest, TheTypedCodeJoinsTheRoomOfTheRealHostSide) {
  Tests::HelperRooms::HostSide side;
  // Answered from threads of the side's own (the pipe delivers on the sender's thread).
  side.onJson = [&side](Tests::HelperPipes::PipeEnd& end, const json& m) {
    json reply;
    if (m.value("type", "") == C::Hello)
      reply = {{"type", C::Hello}, {"width", 400}, {"height", 200}, {"interactive", true}, {"version", 2}, {C::Chat, 2}};
    else if (m.value("type", "") == C::ChatAsk)
      reply = {{"type", C::ChatYes}};
    else
      return;
    std::lock_guard lock(side.m);
    side.answering.emplace_back([&end, reply] { end.SendJson(reply); });
  };
  std::string why;
  ASSERT_TRUE(side.Start(pair_, Companion::RoomProtocol::FullControl, &why)) << why;
  side.guard->ReportNeighbours(true, "");
  ASSERT_EQ(side.host->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  ASSERT_EQ(side.host->Code(), "123456789");

  auto* box = tab_->findChild<QLineEdit*>("helperCode");
  ASSERT_TRUE(box);
  Tests::EventCount hostChanged;
  boost::signals2::scoped_connection watch = side.host->Changed.connect([&] { hostChanged.Add(); });
  QTest::keyClicks(box, "123 456 789");
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(Tests::PumpUntil([&] { return Find("helperEnd") && Find("helperEnd")->isVisible(); }, 15000)) << helper_->StatusText();
  ASSERT_TRUE(hostChanged.WaitUntil([&] { return side.host->GetPhase() == Companion::Support::Phase::Connected; }, 15000));
  EXPECT_EQ(side.host->HelperName(), "Helper Ann");
  ASSERT_TRUE(Tests::PumpUntil([&] { return Find<QLabel>("helperTitle") &&
                                            Find<QLabel>("helperTitle")->text().toStdString() ==
                                                Base::Lang::TrFormat("{0} 님을 돕는 중", "Bo's PC"); }));
  EXPECT_FALSE(helper_->State().ViewOnly) << "the other side granted control";

  pair_.host->SendJson({{"type", C::Label}, {C::LabelKey, "One moment"}});
  ASSERT_TRUE(Tests::PumpUntil([&] { return tab_->NoteShown() == "One moment"; }));
  // The chat button comes with the session's own message, which may follow the note.
  ASSERT_TRUE(Tests::PumpUntil([&] { return Find("helperChat") != nullptr; }));
  QTest::mouseClick(Find("helperChat"), Qt::LeftButton);
  ASSERT_TRUE(Until([&] { return tab_->findChild<QPushButton*>("chatAsk") != nullptr; }));
  auto* ask = tab_->findChild<QPushButton*>("chatAsk");
  QTest::mouseClick(ask, Qt::LeftButton);
  ASSERT_TRUE(Tests::PumpUntil([&] { return tab_->Chat().Log().Granted; }));
  EXPECT_TRUE(tab_->Chat().Panel()->Input()->isEnabled());

  QTest::mouseClick(Find("helperEnd"), Qt::LeftButton);
  ASSERT_TRUE(Tests::PumpUntil([&] { return Find<QScrollArea>("helperLobby")->isVisible(); }));
  EXPECT_FALSE(pair_.host->OfType(C::End).empty());
  EXPECT_TRUE(tab_->NoteShown().isEmpty());
  EXPECT_TRUE(Find<QLineEdit>("helperCode")->isVisible());
  side.host->End("", false, Companion::RoomProtocol::NormalReason);
}

// A signed-out helper is offered the sign-in in place of joining or making a room; a join asked
// all the same says why it cannot go on, and the lobby follows the sign-in once it comes.
TEST_F(HelperTabTest, ASignedOutHelperIsOfferedTheSignIn) {
  std::atomic<bool> in{false};
  int asked = 0;
  SupportHelper::Neighbours n = Account();
  n.signedIn = [&in] { return in.load(); };
  n.signIn = [&asked] { ++asked; };
  auto helper = SupportHelper::Create(n);
  auto* tab = new HelperTab(helper, "", "");
  tab->resize(1280, 720);
  tab->show();
  auto shown = [tab](const char* name) {
    for (auto* w : tab->findChildren<QWidget*>(name))
      if (w->isVisible()) return w;
    return static_cast<QWidget*>(nullptr);
  };
  ASSERT_TRUE(Until([&] { return shown("helperSignIn") != nullptr; }));
  EXPECT_EQ(shown("helperCode"), nullptr);
  EXPECT_EQ(shown("helperMake"), nullptr);
  QTest::mouseClick(shown("helperSignIn"), Qt::LeftButton);
  EXPECT_EQ(asked, 1);

  helper->Join("123456789");
  ASSERT_TRUE(Until([&] { return helper->GetPhase() == SupportHelper::Phase::Ended; }));
  EXPECT_EQ(helper->StatusText(), Base::Lang::Tr("먼저 로그인해 주세요."));
  ASSERT_TRUE(Until([&] { return shown("helperReason") && shown("helperSignIn"); }));

  in = true;
  clock_->Advance(1000);
  ASSERT_TRUE(Until([&] { return shown("helperCode") && shown("helperMake"); }));
  EXPECT_EQ(shown("helperSignIn"), nullptr);
  delete tab;
  helper->Leave("");
  helper->Dispose();
}

// A room made through the room service double: the waiting card shows the code in groups and
// the time left, which the fake clock counts down.
TEST_F(HelperTabTest, AMadeRoomShowsItsCodeAndTheTimeLeft) {
  Tests::HelperRooms::Broker broker;
  std::string why;
  ASSERT_TRUE(broker.Start(&why)) << why;
  QTest::mouseClick(Find("helperMake"), Qt::LeftButton);
  ASSERT_TRUE(Tests::PumpUntil([&] { return Find<QLabel>("helperRoomCode") != nullptr; }, 15000)) << helper_->StatusText();
  EXPECT_EQ(Find<QLabel>("helperRoomCode")->text().toStdString(), "123 456 789");
  EXPECT_EQ(tab_->CountdownShown().toStdString(), Companion::HelperRules::CountdownText(helper_->Connection().Deadline() - clock_->TickMs()));
  clock_->Advance(61000);
  EXPECT_TRUE(Until([&] {
    return tab_->CountdownShown().toStdString() ==
           Companion::HelperRules::CountdownText(helper_->Connection().Deadline() - clock_->TickMs());
  }));
  QImage shot = tab_->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/support-tab-waiting.png");
  // The code is drawn in the accent tone on the card.
  int accent = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) accent += (shot.pixel(x, y) & 0xFFFFFF) == 0x4096ff;
  EXPECT_GT(accent, 50);

  // The room cannot be reached: the countdown stops and says why, until a poll comes through.
  auto wake = [&](long status) {
    std::lock_guard lock(broker.m);
    broker.pollStatus = status;
    ++broker.version;
    broker.cv.notify_all();
  };
  wake(503);
  const std::string unreachable = Companion::HelperConnection::StatusTextOf(503);
  EXPECT_TRUE(Until([&] { return tab_->CountdownShown().toStdString() == unreachable; }));
  tab_->grab().toImage().save(QString(PYLONAR_SHOTS) + "/support-tab-unreachable.png");
  clock_->Advance(60000);
  EXPECT_EQ(tab_->CountdownShown().toStdString(), unreachable) << "no countdown while the room cannot be reached";
  wake(200);
  // The wait after the last failed poll runs out on the clock.
  EXPECT_TRUE(Until([&] {
    clock_->Advance(500);
    return tab_->CountdownShown().toStdString() ==
           Companion::HelperRules::CountdownText(helper_->Connection().Deadline() - clock_->TickMs());
  }));
  helper_->Leave("");
}

TEST_F(HelperTabTest, TheConnectedTabShowsThePictureUnderItsToolbar) {
  Connect(true, false, 2, {{C::ClipPermit, true}});
  QImage frame(400, 200, QImage::Format_RGB32);
  frame.fill(QColor(30, 160, 90));
  Frame(frame);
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

// While the helper draws, watching or in control, at the widths its window takes (the tab
// beside the list of a 1024 px screen's window, that screen, a wide one): every button and
// colour of the toolbar keeps at least the size its glyph or words and padding ask, none covers
// another, all lie inside the tab; where one row cannot hold them the drawing tools take a
// second, and the picture starts below the lowest of them and takes the rest of the tab.
class HelperToolbarTest : public HelperTabTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HelperToolbarTest, EveryButtonKeepsItsSizeAndThePictureStaysBelow) {
  const bool control = GetParam();
  Connect(control, true, 2, {{C::ClipPermit, true}});
  QImage green(400, 200, QImage::Format_RGB32);
  green.fill(QColor(30, 160, 90));
  Frame(green);
  helper_->Drawing().SetDrawModeOn(true);
  tab_->Refresh();
  ASSERT_EQ(helper_->State().ViewOnly, !control);
  std::filesystem::create_directories(PYLONAR_SHOTS);
  for (int width : {637, 680, 800, 1024, 1280}) {
    const std::string at = std::to_string(width) + (control ? " in control" : " watching");
    ASSERT_TRUE(Until([&] {
      tab_->resize(width, 720);
      // A toolbar built anew shows once its posted show has run.
      return tab_->width() == width && Find("inkColour3") && Find("inkColour3")->isVisible() && Find("helperEnd") &&
             Find("helperEnd")->isVisible();
    })) << at << ": the tab is " << tab_->width() << (Find("inkColour3") ? "" : ", no colours");
    QApplication::processEvents();
    std::vector<std::pair<QString, QRect>> placed;
    for (auto* b : tab_->findChildren<QPushButton*>()) {
      if (!b->isVisible()) continue;
      const QString name = b->objectName();
      placed.emplace_back(name, QRect(b->mapTo(tab_, QPoint(0, 0)), b->size()));
      EXPECT_GE(b->width(), b->sizeHint().width()) << name.toStdString() << " is squeezed at " << at;
      EXPECT_GE(b->height(), b->sizeHint().height()) << name.toStdString() << " is squeezed at " << at;
    }
    for (auto* l : tab_->findChildren<QLabel*>("helperChip"))
      if (l->isVisible()) {
        EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString() << " is cut at " << at;
      }
    ASSERT_GT(placed.size(), control ? 15u : 12u) << at;
    const int pictureTop = tab_->Surface()->mapTo(tab_, QPoint(0, 0)).y();
    for (size_t i = 0; i < placed.size(); ++i) {
      const auto& [name, r] = placed[i];
      EXPECT_GE(r.left(), 0) << name.toStdString() << " at " << at;
      EXPECT_LT(r.right(), width) << name.toStdString() << " at " << at;
      EXPECT_LE(r.bottom(), pictureTop) << name.toStdString() << " lies over the picture at " << at;
      for (size_t j = i + 1; j < placed.size(); ++j)
        EXPECT_FALSE(r.intersects(placed[j].second))
            << name.toStdString() << " covers " << placed[j].first.toStdString() << " at " << at;
    }
    EXPECT_EQ(Find("inkColour0")->size(), QSize(14, 14)) << at;
    const int toolsTop = Find("inkTool0")->mapTo(tab_, QPoint(0, 0)).y(), endTop = Find("helperEnd")->mapTo(tab_, QPoint(0, 0)).y();
    if (width == 637 || width == 1280) {
      EXPECT_EQ(toolsTop > endTop + Find("helperEnd")->height() / 2, width == 637) << "the tools' row at " << at;
    }
    EXPECT_EQ(tab_->Surface()->height(), 720 - pictureTop) << "the picture takes the rest of the tab at " << at;
    const QImage shot = tab_->grab().toImage();
    const QPoint middle = tab_->Surface()->mapTo(tab_, tab_->Surface()->rect().center());
    EXPECT_EQ(QColor(shot.pixel(middle)).green(), 160) << "no picture in the middle at " << at;
    tab_->grab().toImage().save(QString(PYLONAR_SHOTS) + "/support-tab-drawing-" + QString::number(width) +
                                (control ? "-control" : "-watching") + ".png");
  }
}

INSTANTIATE_TEST_SUITE_P(WatchingAndInControl, HelperToolbarTest, ::testing::Bool());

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
  auto helper = SupportHelper::Create({});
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
    Sys::RunProcess({"xdotool", "keydown", "alt", "key", "Tab", "keyup", "alt"}, {.timeoutMs = Tests::Scaled(10000)});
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
  // The share's request waits until the test has read the asking centre and then finds the
  // account signed out, so a busy machine cannot end the share before the tab first shows it.
  auto asked = std::make_shared<Tests::Gate>();
  SupportHelper::Neighbours n;
  n.authorize = [asked](Network::HttpRequest&) {
    asked->Wait();
    throw std::runtime_error("signed out");
  };
  auto helper = SupportHelper::Create(std::move(n));
  auto pair = Tests::HelperPipes::MakePair();
  auto peer = std::make_shared<Tests::HelperPipes::TestPeer>();
  // A tab made for a device asks for its share at once; connected, it shows no room buttons.
  HelperTab tab(helper, "device-1", "Desk");
  tab.resize(1280, 720);
  tab.show();
  EXPECT_NE(helper->GetPhase(), SupportHelper::Phase::Idle);
  // While the share is asked for, the centre turns the busy indicator above its text.
  auto* spinner = tab.findChild<UI::Spinner*>("helperDeviceSpinner");
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_EQ(spinner->size(), QSize(34, 34));
  {
    const QImage shot = tab.grab().toImage();
    std::filesystem::create_directories(PYLONAR_SHOTS);
    shot.save(QString(PYLONAR_SHOTS) + "/helper-device-asking.png");
  }
  helper->Leave("");
  asked->Open();
  peer->end = pair.helper;
  SupportHelperTestAccess::FullControl(*helper);
  SupportHelperTestAccess::Begin(*helper, peer, pair.helper, false);
  pair.host->SendJson({{"type", C::Hello}, {"width", 400}, {"height", 200}, {"interactive", true}, {"version", 2}, {C::Chat, 2}});
  // The hello comes in on the helper's thread; the tab follows on the UI thread.
  ASSERT_TRUE(Tests::PumpUntil([&] { return tab.findChild<QPushButton*>("helperEnd") != nullptr; }, 20000));
  for (const char* hidden : {"helperPen", "helperChat", "helperClip", "helperFiles", "helperKeys", "helperFull"})
    EXPECT_FALSE(tab.findChild<QPushButton*>(hidden)) << hidden;

  // In the window's full screen the tab offers to leave it and tells the window chrome.
  int chrome = 0;
  tab.ChromeChanged.connect([&] { ++chrome; });
  tab.FullScreen = true;
  tab.AfterFullscreen();
  ASSERT_TRUE(Tests::PumpUntil([&] { return chrome > 0 && tab.findChild<QPushButton*>("helperFull"); }, 20000));
  EXPECT_EQ(chrome, 1);
  EXPECT_TRUE(tab.findChild<QPushButton*>("helperFull"));

  // The share button ends the share; the centre follows once the end has settled, and the
  // same button asks for the share again.
  ASSERT_TRUE(tab.findChild<QPushButton*>("helperShareToggle"));
  QTest::mouseClick(tab.findChild<QPushButton*>("helperShareToggle"), Qt::LeftButton);
  EXPECT_EQ(helper->GetPhase(), SupportHelper::Phase::Ended);
  ASSERT_FALSE(pair.host->OfType(C::End).empty());
  clock->Advance(Companion::HelperTab::ShareToggleSettleMs);
  QLabel* text = nullptr;
  ASSERT_TRUE(Tests::PumpUntil([&] {
    text = tab.findChild<QLabel*>("helperDeviceText");
    return text && text->isVisible();
  }, 20000));
  // Once the share is over, the centre shows its still glyph in place of the busy indicator.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(tab.findChild<UI::Spinner*>("helperDeviceSpinner"));
  std::atomic<bool> askedAgain{false};
  auto watch = helper->Changed.connect([&] { askedAgain = askedAgain || helper->GetPhase() == SupportHelper::Phase::Connecting; });
  tab.DeviceShareToggle();
  EXPECT_TRUE(askedAgain) << "the share was not asked for again";
  watch.disconnect();
  helper->Leave("");
  helper->Dispose();
}

#endif

}  // namespace
}  // namespace Pylonar
