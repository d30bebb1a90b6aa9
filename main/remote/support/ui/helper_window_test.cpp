// The helper's window: mouse, keys, drawing, chat and offered files reach the other side
// through the session's gates (offscreen, over the pipe pair); and on a real X display with
// a window manager, each stage's grab is the screen's size and not blank, and the picture
// area shows the other PC's picture once connected.
#include "main/remote/support/ui/helper_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "main/serve/stream/screen_stream_native.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/ui/kit/screen_demo.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/ui/kit/ui.h"
#include "testsupport/fake_clock.h"

namespace Pylonar {
namespace {

// Both need the stream library (the picture's decoder) beside the tests.
#ifdef PYLONAR_STREAM_LIBRARY

using Tests::Colours;
using Companion::HelperWindow;
using Companion::SupportHelper;
using Companion::SupportHelperTestAccess;
namespace C = Companion::ChannelProtocol;
using nlohmann::json;

class HelperWindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "helper_window_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
    window_ = new HelperWindow(helper_);
    window_->resize(1120, 700);
    window_->show();
    peer_->end = pair_.helper;
    SupportHelperTestAccess::FullControl(*helper_);
    SupportHelperTestAccess::Begin(*helper_, peer_, pair_.helper, false);
  }
  void TearDown() override {
    delete window_;
    app_.reset();
  }
  void Hello(bool interactive, bool draw, json extra = json::object()) {
    json hello{{"type", C::Hello}, {"width", 400}, {"height", 200}, {"interactive", interactive},
               {C::DrawPermit, draw}, {"version", 2}, {"name", "Bo"}};
    hello.update(extra);
    pair_.host->SendJson(hello);
    window_->Picture()->SetFrame(QImage(400, 200, QImage::Format_RGB32));
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  QPoint At(double x, double y) {
    QRectF r = window_->Picture()->PictureRect();
    return QPointF(r.x() + x * r.width(), r.y() + y * r.height()).toPoint();
  }
  std::vector<json> Sent(const char* type) { return pair_.host->OfType(type); }

  Tests::ScopedFakeClock clock_;
  std::unique_ptr<QApplication> app_;
  std::shared_ptr<SupportHelper> helper_ = SupportHelper::Create();
  HelperWindow* window_ = nullptr;
  Tests::HelperPipes::PipePair pair_ = Tests::HelperPipes::MakePair();
  std::shared_ptr<Tests::HelperPipes::TestPeer> peer_ = std::make_shared<Tests::HelperPipes::TestPeer>();
};

TEST_F(HelperWindowInput, MouseAndKeysGoThroughTheGatesAsPlacesOnThePicture) {
  Hello(true, false);
  auto* picture = window_->Picture();
  QTest::mousePress(picture, Qt::LeftButton, {}, At(0.25, 0.5));
  QTest::mouseRelease(picture, Qt::LeftButton, {}, At(0.25, 0.5));
  QTest::mousePress(picture, Qt::RightButton, {}, QPoint(At(0.5, 0).x(), 1));  // above the picture: its edge
  auto points = Sent(C::Pointer);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0]["kind"], "down");
  EXPECT_EQ(points[0]["button"], "left");
  EXPECT_NEAR(points[0]["x"].get<double>(), 0.25, 0.01);
  EXPECT_NEAR(points[0]["y"].get<double>(), 0.5, 0.01);
  EXPECT_EQ(points[1]["kind"], "up");
  EXPECT_EQ(points[2]["button"], "right");
  EXPECT_EQ(points[2]["y"].get<double>(), 0.0);
  // X11 key codes become virtual keys, with bit 8 for the extended ones (right Ctrl).
  for (auto [keycode, code] : {std::pair{38u, 0x41}, std::pair{105u, 0x1A3}}) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, keycode, 0, 0);
    QApplication::sendEvent(picture, &down);
    auto keys = Sent(C::Key);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back()["code"], code);
    EXPECT_EQ(keys.back()["down"], true);
  }
  // A view-only session sends nothing.
  Hello(false, false);
  const size_t before = Sent(C::Pointer).size();
  QTest::mouseClick(picture, Qt::LeftButton, {}, At(0.5, 0.5));
  EXPECT_EQ(Sent(C::Pointer).size(), before);
}

TEST_F(HelperWindowInput, DrawingSendsInkInsteadOfThePointer) {
  Hello(true, true);
  helper_->SetDrawModeOn(true);
  auto* picture = window_->Picture();
  QTest::mousePress(picture, Qt::LeftButton, {}, At(0.5, 0.5));
  QTest::mouseRelease(picture, Qt::LeftButton, {}, At(0.6, 0.5));
  QTest::mouseClick(picture, Qt::RightButton, {}, At(0.5, 0.5));  // draw mode: not sent
  auto ink = Sent(C::InkPoint);
  ASSERT_EQ(ink.size(), 2u);
  EXPECT_EQ(ink[0]["x"], 0.5);
  EXPECT_EQ(ink[0]["text"], 1);  // the first stroke
  EXPECT_TRUE(Sent(C::Pointer).empty());
}

TEST_F(HelperWindowInput, AViewOnlySessionAsksForControlAndShowsTheWait) {
  Hello(false, false);
  auto* ask = window_->findChild<QPushButton*>("HelperAsk");
  ASSERT_NE(ask, nullptr);
  ASSERT_TRUE(ask->isVisibleTo(window_));
  ask->click();
  Settle();
  EXPECT_EQ(Sent(C::AskRequest).size(), 1u);
  EXPECT_FALSE(ask->isEnabled());
  auto* status = window_->findChild<UI::TextBlock*>("HelperStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->FullText().contains(QString::fromStdString(Base::Lang::Tr("제어를 요청했습니다. 상대의 답을 기다리는 중입니다"))));
  pair_.host->SendJson({{"type", C::AskYes}});
  Settle();
  EXPECT_FALSE(ask->isVisibleTo(window_));
  QTest::mouseClick(window_->Picture(), Qt::LeftButton, {}, At(0.5, 0.5));
  EXPECT_EQ(Sent(C::Pointer).size(), 2u);  // control: the click goes
  EXPECT_EQ(window_->Chat().Lines().back().Text, Base::Lang::Tr("상대가 제어를 허락했습니다."));
}

TEST_F(HelperWindowInput, ShapesAndClearingWhatWasDrawn) {
  Hello(true, true);
  helper_->SetDrawModeOn(true);
  Settle();
  auto* picture = window_->Picture();
  QPushButton* box = nullptr;
  for (auto* b : window_->findChildren<QPushButton*>())
    if (b->property("inkShape").toString() == C::BoxShape) box = b;
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->isVisibleTo(window_));
  box->click();
  QTest::mousePress(picture, Qt::LeftButton, {}, At(0.2, 0.25));
  QTest::mouseMove(picture, At(0.3, 0.3));  // within 50 ms of the start: not sent
  clock_->Advance(60);
  QTest::mouseMove(picture, At(0.4, 0.5));
  QTest::mouseRelease(picture, Qt::LeftButton, {}, At(0.5, 0.75));
  auto shapes = Sent(C::InkShape);
  ASSERT_EQ(shapes.size(), 3u);
  for (auto& m : shapes) {
    EXPECT_EQ(m["kind"], C::BoxShape);
    EXPECT_EQ(m["text"], 1);
    EXPECT_NEAR(m[C::StartXKey].get<double>(), 0.2, 0.01);
    EXPECT_NEAR(m[C::StartYKey].get<double>(), 0.25, 0.01);
  }
  EXPECT_NEAR(shapes[1]["x"].get<double>(), 0.4, 0.01);
  EXPECT_NEAR(shapes[2]["y"].get<double>(), 0.75, 0.01);
  EXPECT_TRUE(Sent(C::InkPoint).empty());
  ASSERT_EQ(picture->Marks().size(), 1u);
  EXPECT_NEAR(picture->Marks()[0].Points[1].x(), 0.5, 0.01);
  // Clearing goes to the other side and empties the picture's marks.
  auto* clear = window_->findChild<QPushButton*>("HelperClearInk");
  ASSERT_NE(clear, nullptr);
  ASSERT_TRUE(clear->isVisibleTo(window_));
  clear->click();
  EXPECT_EQ(Sent(C::InkClear).size(), 1u);
  EXPECT_TRUE(picture->Marks().empty());
  // A host before version 2 cannot clear.
  Hello(true, true, {{"version", 1}});
  EXPECT_FALSE(clear->isVisibleTo(window_));
  EXPECT_FALSE(picture->ClearInk());
  EXPECT_EQ(Sent(C::InkClear).size(), 1u);
}

TEST_F(HelperWindowInput, InputMethodTextIsTyped) {
  Hello(true, false);
  auto* picture = window_->Picture();
  EXPECT_TRUE(picture->testAttribute(Qt::WA_InputMethodEnabled));
  QInputMethodEvent composing(QStringLiteral("nihon"), {});
  QApplication::sendEvent(picture, &composing);
  EXPECT_TRUE(Sent(C::Type).empty());  // still being composed
  QInputMethodEvent committed;
  committed.setCommitString(QStringLiteral("日本語"));
  QApplication::sendEvent(picture, &committed);
  auto typed = Sent(C::Type);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0]["text"], "日本語");
  Hello(false, false);  // view only: nothing
  QApplication::sendEvent(picture, &committed);
  EXPECT_EQ(Sent(C::Type).size(), 1u);
}

TEST_F(HelperWindowInput, ClipboardChangesGoByThemselvesWhileShared) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  Base::Platform::SetReadClipboardText([clipboard] { return clipboard->text().toStdString(); });
  Base::Platform::SetWriteClipboardText([clipboard](const std::string& t) { clipboard->setText(QString::fromStdString(t)); });
  Hello(true, false, {{C::ClipPermit, true}});
  clipboard->setText("one");
  Settle();
  auto clips = Sent(C::Clip);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0]["text"], "one");
  // What came from the other side does not go back; the same text does not go twice.
  pair_.host->SendJson({{"type", C::Clip}, {"text", "two"}});
  Settle();
  EXPECT_EQ(clipboard->text(), "two");
  clipboard->setText("one");
  clipboard->setText("one");
  Settle();
  EXPECT_EQ(Sent(C::Clip).size(), 2u);
  // Sharing off: nothing goes, and nothing is said about it.
  const size_t lines = window_->Chat().Lines().size();
  pair_.host->SendJson({{"type", C::ClipPermit}, {"flag", false}});
  Settle();
  clipboard->setText("three");
  Settle();
  EXPECT_EQ(Sent(C::Clip).size(), 2u);
  EXPECT_EQ(window_->Chat().Lines().size(), lines + 1);  // the switch's own notice only
  Base::Platform::SetReadClipboardText(nullptr);
  Base::Platform::SetWriteClipboardText(nullptr);
}

TEST_F(HelperWindowInput, ASavedFileOpensFromTheChatAndNoOtherFile) {
  Hello(true, false);
  std::vector<std::string> opened;
  window_->SetOpener([&](const std::string& path) {
    opened.push_back(path);
    return true;
  });
  pair_.host->OfferFile(4, 2, "notes.txt");
  pair_.host->SendChunk(4, "ok");
  pair_.host->EndFile(4);
  ASSERT_TRUE(Tests::WaitUntil([&] { return helper_->PendingFiles().size() == 1; }));
  helper_->Accept(helper_->PendingFiles()[0]);
  ASSERT_EQ(helper_->SavedFiles().size(), 1u);
  const std::string saved = helper_->SavedFiles()[0].second;
  auto* list = window_->findChild<QListWidget*>("HelperChat");
  ASSERT_NE(list, nullptr);
  QListWidgetItem* line = nullptr;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    Settle();
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole).toString() == QString::fromStdString(saved)) line = list->item(i);
    return line != nullptr;
  }));
  emit list->itemActivated(line);
  EXPECT_EQ(opened, std::vector<std::string>{saved});
  // The saved line and the session's notice of it are one line.
  const QString said = QString::fromStdString(Base::Lang::TrFormat("{0}을(를) 저장했습니다.", "notes.txt"));
  int sayings = 0;
  for (int i = 0; i < list->count(); ++i) sayings += list->item(i)->text().contains(said) ? 1 : 0;
  EXPECT_EQ(sayings, 1);
  // A path this session did not save is never opened.
  EXPECT_FALSE(window_->OpenSaved("/etc/hostname.txt"));
  EXPECT_EQ(opened.size(), 1u);
  std::filesystem::remove(saved);
}

TEST_F(HelperWindowInput, ChatAndOfferedFiles) {
  Hello(true, false);
  auto* box = window_->findChild<QLineEdit*>("HelperChatBox");
  ASSERT_NE(box, nullptr);
  box->setText("  hello  ");
  window_->SendChat();
  auto chats = Sent(C::Chat);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["text"], "hello");
  EXPECT_TRUE(box->text().isEmpty());
  pair_.host->SendJson({{"type", C::Chat}, {"text", "hi"}});
  ASSERT_TRUE(Tests::WaitUntil([&] {
    Settle();
    return window_->Chat().Lines().size() >= 2;
  }));
  // An offered file waits with Accept and Decline; Decline drops it.
  pair_.host->OfferFile(3, 2, "a.txt");
  pair_.host->SendChunk(3, "ok");
  pair_.host->EndFile(3);
  QPushButton* decline = nullptr;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    Settle();
    for (auto* b : window_->findChildren<QPushButton*>())
      if (b->isVisibleTo(window_) && b->text() == QString::fromStdString(Base::Lang::Tr("거절"))) decline = b;
    return decline != nullptr;
  }));
  decline->click();
  EXPECT_TRUE(helper_->PendingFiles().empty());
}

TEST(HelperWindowOnScreen, StartConnectedStalledAndLost) {
  auto run = Tests::RunOnScreen(PYLONAR_HELPER_DEMO, PYLONAR_SHOTS, "1280x800x24");
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  for (const char* stage : {"helper-start", "helper-connected", "helper-drawing", "helper-asking", "helper-stalled", "helper-lost"}) {
    QImage shot(QString(PYLONAR_SHOTS) + "/" + stage + ".png");
    ASSERT_FALSE(shot.isNull()) << stage;
    EXPECT_EQ(shot.size(), QSize(1280, 800)) << stage;
    EXPECT_GT(Colours(shot, shot.rect()).size(), 8u) << stage << ": blank";
  }
  // The picture (blue desktop) fills the middle of the window only while connected.
  auto blueish = [](const QImage& shot) {
    int n = 0;
    for (int y = 250; y < 550; y += 10)
      for (int x = 150; x < 850; x += 10) {
        QColor c = shot.pixelColor(x, y);
        if (c.blue() > c.red() + 30) ++n;
      }
    return n;
  };
  EXPECT_GT(blueish(QImage(QString(PYLONAR_SHOTS) + "/helper-connected.png")), 200);
  EXPECT_LT(blueish(QImage(QString(PYLONAR_SHOTS) + "/helper-lost.png")), 50);
}

#endif

}  // namespace
}  // namespace Pylonar
