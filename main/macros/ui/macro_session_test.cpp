// The session side of the macro windows on Qt's offscreen platform: the button's three states,
// the menu, saving a recording, runs with their checks, copying, and reading screen text.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/macros/macro_store.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_test_support.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::MacroUi {
namespace {

using Kinds = MacroStep::Kinds;
using Macros::MacroStore;
// Drives the macro button, runs, copying, the macro list, the area overlay and the text dialog
// against a fake view that records toasts, plays, stops and focus calls. A modal blocks its
// caller, so a test gives OnNextDialog the answer first and only then makes the call that opens
// the dialog. The macro store is one shared instance, so the tests that save macros use host ids
// of their own. ButtonNamed finds a button by its visible text, which ties its callers to the
// Korean wording.
QPushButton* ButtonNamed(QWidget* in, const QString& text) { return Tests::Button(in, text); }
using Tests::OnNextDialog;

// The constructor sets the language to Korean before a test body builds its widgets, because the
// tests compare translated texts. Each test gets a new view and owner.
struct Session : Tests::WithKitApp, ::testing::Test {
  Session() { Base::Prefs::SetString(Base::Lang::SettingKey, "ko"); }
  Tests::FakeMacroView view;
  QWidget owner;
};

// A separator is written as a dash, so it counts as an entry and positions match those in
// menu.actions().
QStringList Texts(QMenu& menu) {
  QStringList out;
  for (QAction* a : menu.actions()) out << (a->isSeparator() ? "-" : a->text());
  return out;
}

// Walks one host through the life of a macro, so the parts depend on their order: the recording
// saved in the middle is the macro that the later menu lists and plays.
TEST_F(Session, ButtonIdleRecordingAndPlaying) {
  view.host = "btn-h1";
  QMenu menu;
  MacroButton(&owner, view, menu);
  EXPECT_EQ(Texts(menu), (QStringList{"저장된 매크로가 없습니다", "-", "\u25CF  새로 녹화", "\u2630  매크로 관리"}));
  EXPECT_FALSE(menu.actions()[0]->isEnabled());

  // Record new starts recording with a toast; the next click ends it and offers to save.
  menu.actions()[2]->trigger();
  EXPECT_TRUE(view.recording);
  EXPECT_EQ(view.toasts.back(), "매크로 녹화를 시작했습니다. · 끝내려면 매크로 버튼을 다시 누르세요.");
  view.recorded = {MacroStep(Kinds::TEXT, 0, 0, 0, "hello", 0, false)};
  OnNextDialog([](UI::Modal* d) {
    d->findChild<QLineEdit*>("saveName")->setText("   ");  // blank: the first suggestion is the name
    ButtonNamed(d, "저장")->click();
  });
  // While recording, the button opens the save dialog and returns, so the menu passed in must stay
  // empty.
  QMenu unused;
  MacroButton(&owner, view, unused);
  EXPECT_TRUE(unused.isEmpty());
  EXPECT_FALSE(view.recording);
  auto stored = MacroStore::Instance().ForHost("btn-h1");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Name, "입력: hello");
  // The save dialog has no fields for these two pauses; they are the fixed values that
  // SaveRecording gives a new macro.
  EXPECT_EQ(stored[0].RepeatPauseMs, 500);
  EXPECT_EQ(stored[0].ChainDelayMs, 1000);
  EXPECT_EQ(view.toasts.back(), "매크로를 저장했습니다.");

  // With a macro, the menu lists it first; a click plays it.
  QMenu withMacro;
  MacroButton(&owner, view, withMacro);
  // One macro, a separator, record and manage make four; the disabled line of an empty host is
  // gone.
  ASSERT_EQ(Texts(withMacro).size(), 4);
  EXPECT_EQ(Texts(withMacro)[0], "입력: hello");
  withMacro.actions()[0]->trigger();
  ASSERT_EQ(view.played.size(), 1u);
  EXPECT_EQ(view.played[0].second, Macros::MacroLog::Vias::DIRECT);
  // While it plays, the button stops it.
  QMenu playing;
  // Recording is off and a run is on, so this click reaches the second test in MacroButton, which
  // stops the run and builds no menu.
  MacroButton(&owner, view, playing);
  EXPECT_EQ(view.stops, 1);
  EXPECT_TRUE(playing.isEmpty());
}

// An empty recording ends with a toast before a dialog opens, so no answer is prepared here. The
// same early return skips giving focus back, hence the zero.
TEST_F(Session, AnEmptyRecordingStoresNothing) {
  view.host = "btn-h2";
  view.recording = true;
  QMenu menu;
  MacroButton(&owner, view, menu);
  EXPECT_EQ(view.toasts.back(), "녹화된 입력이 없습니다.");
  EXPECT_TRUE(MacroStore::Instance().ForHost("btn-h2").empty());
  EXPECT_EQ(view.focuses, 0);
}

// Covers both questions of Run. A refusal must leave the stored macro marked as copied, and a yes
// must clear that mark in the store, so the question comes once per copy.
TEST_F(Session, ACopiedMacroAsksOnceAndTheShapeCheckAsks) {
  view.host = "run-h1";
  view.frame = QImage(1920, 1200, QImage::Format_RGB32);
  Macro m;
  m.Id = "r1";
  m.Name = "Copied";
  m.FromHost = "Home PC";
  m.Steps = {MacroStep(Kinds::TEXT, 0, 0, 0, "x", 0, false)};
  MacroStore::Instance().Add("run-h1", m);
  OnNextDialog([](UI::Modal* ask) { ask->Close(false); });
  EXPECT_FALSE(MacroUi::Run(&owner, view, m, Macros::MacroLog::Vias::DIRECT));
  EXPECT_EQ(MacroStore::Instance().ForHost("run-h1")[0].FromHost, "Home PC");
  OnNextDialog([](UI::Modal* ask) { ask->Close(true); });
  EXPECT_TRUE(MacroUi::Run(&owner, view, m, Macros::MacroLog::Vias::DIRECT));
  // Read back from the store, because the local m still has its FromHost and would be asked about
  // again.
  Macro confirmed = MacroStore::Instance().ForHost("run-h1")[0];
  EXPECT_EQ(confirmed.FromHost, "");
  view.playing = false;
  EXPECT_TRUE(MacroUi::Run(&owner, view, confirmed, Macros::MacroLog::Vias::DIRECT));  // no question now
  // The refused run played nothing, so the two accepted ones make two.
  EXPECT_EQ(view.played.size(), 2u);

  // A macro without pointer steps never gets the shape question; one with them does.
  Macro shaped = confirmed;
  // 1920×1080 has a ratio of about 1.78 and the frame of 1920×1200 one of 1.6, so the shapes
  // differ. With just a text step there is still no question.
  shaped.ScreenWidth = 1920, shaped.ScreenHeight = 1080;
  EXPECT_TRUE(MacroUi::Run(&owner, view, shaped, Macros::MacroLog::Vias::DIRECT));
  shaped.Steps.push_back(MacroStep(Kinds::POINTER, 1, 1, MacroStep::PtrMove, "", 0, false));
  bool asked = false;
  OnNextDialog([&](UI::Modal* ask) {
    asked = true;
    ask->Close(false);
  });
  EXPECT_FALSE(MacroUi::Run(&owner, view, shaped, Macros::MacroLog::Vias::DIRECT));
  EXPECT_TRUE(asked);
}

// Of four targets, the session's own host and the one whose last value is false must be left out.
// The other two must come sorted by name and not in the order given.
TEST_F(Session, CopyToAnotherPcSkipsItsOwnHostAndOtherKinds) {
  view.host = "copy-h1";
  view.program.rdpHosts = [] {
    return std::vector<Neighbours::Target>{{"copy-h1", "Own", "", UI::Ui::Accent, true},
                                           {"copy-h2", "zeta", "", UI::Ui::Accent, true},
                                           {"copy-ssh", "A shell", "", UI::Ui::Accent, false},
                                           {"copy-h3", "Alpha", "", UI::Ui::Accent, true}};
  };
  Macro m;
  m.Id = "c1";
  m.Name = "To copy";
  m.ChainId = "chained";
  m.Schedule = Macros::MacroSchedule{Macros::MacroSchedule::Modes::EVERY, 0, 0, 10, 5};
  QStringList listed;
  OnNextDialog([&](UI::Modal* d) {
    for (auto* b : d->findChildren<QPushButton*>("copyTarget")) listed << b->accessibleName();
    // Index 1 of the sorted list is zeta, which is copy-h2; in the order given it would have come
    // first.
    d->findChildren<QPushButton*>("copyTarget")[1]->click();
  });
  CopyToHost(&owner, &owner, view, m);
  EXPECT_EQ(listed, (QStringList{"Alpha", "zeta"}));
  auto copied = MacroStore::Instance().ForHost("copy-h2");
  ASSERT_EQ(copied.size(), 1u);
  // The copy needs an id of its own, while its chain and schedule come along unchanged. FromHost
  // is the mark that makes Run ask before the copy first plays.
  EXPECT_NE(copied[0].Id, "c1");
  EXPECT_EQ(copied[0].FromHost, "Office PC");
  EXPECT_EQ(copied[0].ChainId, "chained");
  EXPECT_EQ(copied[0].Schedule, m.Schedule);
  EXPECT_EQ(view.toasts.back(), "zeta에 복사했습니다.");
}

TEST_F(Session, MacroListCardsAndRunClosesFirst) {
  view.host = "list-h1";
  // A host without macros shows the empty card.
  OnNextDialog([](UI::Modal* d) {
    EXPECT_NE(d->findChild<QWidget*>("macroListEmpty"), nullptr);
    EXPECT_EQ(d->findChildren<QWidget*>("macroCard").size(), 0);
    d->Close(true);
  });
  MacroList(&owner, view);
  EXPECT_EQ(view.focuses, 1);
  Macro m;
  m.Id = "li1";
  m.Name = "Listed";
  m.Speed = 0.5f;
  MacroStore::Instance().Add("list-h1", m);
  bool listClosed = false;
  OnNextDialog([&](UI::Modal* d) {
    EXPECT_EQ(d->findChildren<QWidget*>("macroCard").size(), 1);
    EXPECT_EQ(d->findChildren<QWidget*>("macroChip").size(), 1);
    d->Closed.connect([&] { listClosed = true; });
    // The run control is looked up as a plain widget, so its click is invoked by name.
    d->findChild<QWidget*>("macroCardRun")->metaObject()->invokeMethod(d->findChild<QWidget*>("macroCardRun"), "click");
  });
  MacroList(&owner, view);
  EXPECT_TRUE(listClosed);
  ASSERT_EQ(view.played.size(), 1u);
  EXPECT_EQ(view.played[0].first, "Listed");
}

// The image keeps its size inside the wider surface, so a surface x becomes a frame x by taking
// off 100, and y stays as it is.
TEST_F(Session, OverlayDiscardsSmallDragsAndCancelsOnRightClick) {
  QImage frame(800, 600, QImage::Format_RGB32);
  frame.fill(Qt::blue);
  QWidget surface;
  surface.resize(1000, 600);  // margins of 100 left and right of the image
  std::vector<std::optional<std::string>> results;
  auto done = [&](std::optional<std::string> r) { results.push_back(r); };
  // On release the button is already up, so the held buttons must be empty, as with a real mouse.
  // One point serves as both local and global position.
  auto mouse = [](QWidget* w, QEvent::Type t, QPointF p, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent e(t, p, p, b, t == QEvent::MouseButtonRelease ? Qt::NoButton : b, {});
    QApplication::sendEvent(w, &e);
  };
  QWidget* o = ScreenAreaOverlay(&surface, frame, done);
  // This drag is 5 pixels wide and 50 high: one short side is enough to drop it, and the overlay
  // stays open for another try.
  mouse(o, QEvent::MouseButtonPress, {300, 100});
  mouse(o, QEvent::MouseMove, {305, 150});
  mouse(o, QEvent::MouseButtonRelease, {305, 150});
  // Delivers posted calls first, so an empty list means that no answer was sent and not just that
  // it was still waiting.
  Tests::PumpPosted();
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(o->isVisible());
  // A drag that starts in the black margin starts at the image's edge.
  mouse(o, QEvent::MouseButtonPress, {20, 100});
  mouse(o, QEvent::MouseMove, {300, 200});
  mouse(o, QEvent::MouseButtonRelease, {300, 200});
  ASSERT_TRUE(Tests::PumpUntil([&] { return !results.empty(); }, 5000));
  // The press at x 20 moves to the image's edge at 100, which is frame x 0, and the release at 300
  // becomes 200. With y from 100 to 200, that gives x 0, y 100, width 200, height 100.
  EXPECT_EQ(results[0], "0,100,200,100");

  QWidget* right = ScreenAreaOverlay(&surface, frame, done);
  mouse(right, QEvent::MouseButtonPress, {300, 100}, Qt::RightButton);
  ASSERT_TRUE(Tests::PumpUntil([&] { return results.size() == 2; }, 5000));
  // Two answers must stay apart: a right click gives no value, while Return gives an empty string.
  EXPECT_EQ(results[1], std::nullopt);
  QWidget* enter = ScreenAreaOverlay(&surface, frame, done);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(enter, &key);
  ASSERT_TRUE(Tests::PumpUntil([&] { return results.size() == 3; }, 5000));
  EXPECT_EQ(results[2], std::string());
}

TEST_F(Session, TextResultCopiesLinesAndSwitchesToQrCodes) {
  view.lines = std::vector<std::string>{"first line", "second", "third"};
  view.frame = QImage(100, 100, QImage::Format_RGB32);
  // A QR pane that finds one code.
  view.program.makeQrPane = [](UI::Modal*, QImage, std::function<void(int)> count) {
    auto* pane = new QWidget;
    pane->setObjectName("qrPane");
    return Neighbours::QrPane{pane, nullptr, [count](std::function<void(int)> done) {
                                count(1);
                                done(1);
                              }};
  };
  QString copied;
  bool qrShown = false;
  OnNextDialog([&](UI::Modal* d) {
    ASSERT_TRUE(Tests::PumpUntil([&] { return d->findChildren<QPushButton*>("textLine").size() == 3; }, 5000));
    // Read before the text button is clicked, since that click leaves QR mode.
    qrShown = !d->findChild<QWidget*>("qrPane")->isHidden();
    ButtonNamed(d, "글자")->click();  // back to text mode, chosen by the person
    ButtonNamed(d, "모두 복사")->click();
    copied = QGuiApplication::clipboard()->text();
    d->Close(true);
  });
  ScreenTextResult(&owner, view, "");
  EXPECT_TRUE(qrShown);
  // Lines are joined by CR LF, with none after the last one.
  EXPECT_EQ(copied, "first line\r\nsecond\r\nthird");
  EXPECT_EQ(view.toasts.back(), "읽은 글자를 모두 복사했습니다.");

  // When the person picks text mode before the codes are read, it stays in text mode.
  view.program.makeQrPane = [](UI::Modal* owner, QImage, std::function<void(int)>) {
    auto* pane = new QWidget;
    pane->setObjectName("qrPane");
    QPointer<UI::Modal> o(owner);
    // The click comes before done reports two codes, so the result meets a choice that has already
    // been made and must not override it.
    return Neighbours::QrPane{pane, nullptr, [o](std::function<void(int)> done) {
                                if (o) ButtonNamed(o, "글자")->click();
                                done(2);
                              }};
  };
  view.lines = std::nullopt;  // reading failed
  QString status;
  OnNextDialog([&](UI::Modal* d) {
    // The status leaves its waiting text when reading ends; before that, neither the pane nor the
    // message is final.
    Tests::PumpUntil([&] { return d->findChild<UI::TextBlock*>("textStatus")->FullText() != "글자를 읽는 중…"; }, 5000);
    qrShown = !d->findChild<QWidget*>("qrPane")->isHidden();
    status = d->findChild<UI::TextBlock*>("textStatus")->FullText();
    d->Close(true);
  });
  ScreenTextResult(&owner, view, "");
  EXPECT_FALSE(qrShown);
  EXPECT_EQ(status, "글자를 읽지 못했습니다.");
}

}  // namespace
}  // namespace Pylonar::MacroUi
