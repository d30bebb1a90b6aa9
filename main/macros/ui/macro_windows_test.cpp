// The macro windows on Qt's offscreen platform, over the real macro store and run history.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/macros/macro_store.h"
#include "main/macros/ui/macro_ui.h"
#include "main/macros/ui/macro_ui_test_support.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "testsupport/qt_wait.h"
#include "testsupport/test_env.h"

namespace Pylonar::MacroUi {
namespace {

using Kinds = MacroStep::Kinds;
using Macros::MacroStore;
// Drives the macro windows through real widgets: each test builds a form or opens a dialog, sends
// clicks, keys or text, then checks the returned value or what the store and history hold. A call
// that opens a modal dialog does not return until it closes, so the answer is queued with
// OnNextDialog or AnswerPrompt before that call. The editor is different: it returns at once and
// reports its end through a callback. MacroStore and MacroHistory are single instances shared by
// the tests, so tests that write to them use host ids of their own.
QPushButton* ButtonNamed(QWidget* in, const QString& text) { return Tests::Button(in, text); }
using Tests::OnNextDialog;

// The view member owns a QWidget, which Qt allows only once an application object exists. Members
// are built after the bases, so whatever WithKitApp sets up is in place by then.
struct Windows : Tests::WithKitApp, ::testing::Test {
  Windows() {
    // The tests find buttons and compare labels by their Korean text, so the language is set
    // before a window is built.
    Base::Prefs::SetString(Base::Lang::SettingKey, "ko");
    ::setenv("TZ", "Europe/Berlin", 1);
  }
  Tests::FakeMacroView view;
};

// The three zeros are Arg1 to Arg3, which these tests leave unused for typed text; `t` lands in
// Text and `delay`, in milliseconds, in DelayMs.
MacroStep Text(const std::string& t, int64_t delay = 100) { return MacroStep(Kinds::TEXT, 0, 0, 0, t, delay, false); }

// Always three text steps, so a step pushed afterwards gets index 3; the wait test relies on that
// when it looks up "editorRow3".
Macro Named(const std::string& id, const std::string& name) {
  Macro m;
  m.Id = id;
  m.Name = name;
  m.Steps = {Text("a"), Text("b"), Text("c")};
  return m;
}

// Shares its name with the macro builder above; the explicit template argument at the call selects
// this one. It gives null when no child has that object name, and callers use the result
// unchecked.
template <class T>
T* Named(QWidget* in, const char* name) {
  return in->findChild<T*>(name);
}

// Answers the next prompt with `text` (none: cancels it).
void AnswerPrompt(std::optional<QString> text) {
  // Only queues the answer, so it has to run before the signal or click that opens the prompt.
  // Text is typed into the prompt's line edit and confirmed with true; cancelling closes with
  // false.
  OnNextDialog([text](UI::Modal* m) {
    if (!text) return m->Close(false);
    m->findChild<QLineEdit*>()->setText(*text);
    m->Close(true);
  });
}

TEST_F(Windows, RowListShowsAtMost200RowsAndRowMarks) {
  std::vector<MacroStep> steps;
  for (int i = 0; i < 250; ++i) steps.push_back(Text("t" + std::to_string(i), 500));
  auto rows = Macros::MacroEdit::Analyze(steps);
  std::unique_ptr<QWidget> list(RowList(steps, rows, 220));
  // 250 steps give more rows than the list will build, so the count stops at 200.
  EXPECT_EQ(list->findChildren<QWidget*>("macroRow").size(), 200);
  auto pauses = list->findChildren<QWidget*>("rowPause");
  EXPECT_EQ(pauses.size(), 199);  // the first row has none

  // A press followed by an event with the button bit but no down bit, both at 12,34: Analyze joins
  // the pair into one row. Both steps carry the skip flag, which gives the row its other object
  // name, the extra tag and the struck-out caption.
  constexpr int32_t Down = MacroStep::PtrDown | MacroStep::PtrButton1;
  std::vector<MacroStep> click = {MacroStep(Kinds::POINTER, 12, 34, Down, "", 0, true),
                                  MacroStep(Kinds::POINTER, 12, 34, MacroStep::PtrButton1, "", 60, true)};
  auto clickRows = Macros::MacroEdit::Analyze(click);
  std::unique_ptr<QWidget> row(RowView(click, clickRows[0], "클릭", nullptr, false, 0, std::nullopt));
  EXPECT_EQ(row->objectName(), "macroRowSkipped");
  QStringList tags;
  for (auto* t : row->findChildren<QWidget*>("rowTag"))
    for (auto* l : Tests::Blocks(t)) tags << l->FullText();
  EXPECT_EQ(tags, (QStringList{"X 12", "Y 34", "건너뜀"}));
  EXPECT_TRUE(row->findChild<UI::TextBlock*>("rowCaption")->font().strikeOut());
  auto badge = Tests::Blocks(row->findChild<QWidget*>("rowBadge"));
  ASSERT_EQ(badge.size(), 1u);
  EXPECT_EQ(badge[0]->FullText(), "");
}

TEST_F(Windows, RunOptionsPresetsCustomValuesAndJitter) {
  Macro m = Named("o1", "Options");
  m.Speed = 1.5f;
  m.JitterMs = 20;
  QWidget owner;
  auto [form, apply] = RunOptionsForm(&owner, m);
  // The test owns the form. It is declared after `owner`, so it is destroyed first.
  std::unique_ptr<QWidget> keep(form);
  auto* speed = Named<QComboBox>(form, "optSpeed");
  QStringList speeds;
  for (int i = 0; i < speed->count(); ++i) speeds << speed->itemData(i).toString();
  // 1.5 is not one of the presets, so the macro's own value gets an entry just before "custom";
  // without it the box could not show the current speed.
  EXPECT_EQ(speeds, (QStringList{"0.5", "1", "2", "0", "1.5", "custom"}));
  EXPECT_EQ(UI::Ui::ComboKey(speed), "1.5");

  // A custom step delay typed with a comma.
  auto* delay = Named<QComboBox>(form, "optDelay");
  AnswerPrompt(QString("0,25"));
  // Qt emits activated only when a person picks an entry, not on setCurrentIndex, so the test
  // emits it by hand to open the custom prompt.
  delay->setCurrentIndex(delay->count() - 1);
  emit delay->activated(delay->count() - 1);
  // The prompt takes seconds and the key holds milliseconds: 0,25 s becomes 250.
  EXPECT_EQ(UI::Ui::ComboKey(delay), "250");
  // A refused speed returns to the previous choice; so does a cancelled prompt.
  for (std::optional<QString> typed : {std::optional<QString>("9"), std::optional<QString>("0.05"), std::optional<QString>()}) {
    AnswerPrompt(typed);
    speed->setCurrentIndex(speed->count() - 1);
    emit speed->activated(speed->count() - 1);
    EXPECT_EQ(UI::Ui::ComboKey(speed), "1.5");
  }
  // 8 is accepted where 9 was refused above, so the upper limit lies at 8 or between the two.
  AnswerPrompt(QString("8"));
  speed->setCurrentIndex(speed->count() - 1);
  emit speed->activated(speed->count() - 1);
  EXPECT_EQ(UI::Ui::ComboKey(speed), "8");
  // A custom repeat of 0 is refused; the preset 0 (until stopped) stays choosable.
  auto* repeat = Named<QComboBox>(form, "optRepeat");
  AnswerPrompt(QString("0"));
  repeat->setCurrentIndex(repeat->count() - 1);
  emit repeat->activated(repeat->count() - 1);
  EXPECT_EQ(UI::Ui::ComboKey(repeat), "1");

  // The form does not write to `m`; apply takes a macro and returns a copy with the form's
  // choices, leaving the steps as they were.
  Macro out = apply(m);
  EXPECT_EQ(out.Speed, 8.0f);
  EXPECT_EQ(out.StepGapMs, 250);
  EXPECT_EQ(out.JitterMs, 50);  // the box was ticked by 20 ms; saving stores the fixed amount
  EXPECT_EQ(out.JitterPx, 0);
  EXPECT_EQ(out.Steps, m.Steps);
}

TEST_F(Windows, RunLogSelectsClearsOnlyItsHostAndChooses) {
  view.host = "log-h1";
  // The history entry for l1 below still carries "Old name", so the test can tell the stored name
  // from the logged one.
  MacroStore::Instance().Add("log-h1", Named("l1", "Renamed now"));
  auto& history = Macros::MacroHistory::Instance();
  history.Add(Macros::MacroLog(1000, "log-h2", "x", "Other host", Macros::MacroLog::Vias::DIRECT,
                               Macros::MacroLog::Results::DONE, 3, 3, 900));
  history.Add(Macros::MacroLog(2000, "log-h1", "gone", "Deleted one", Macros::MacroLog::Vias::SCHEDULE,
                               Macros::MacroLog::Results::SKIPPED, 0, 4, 0));
  history.Add(Macros::MacroLog(3000, "log-h1", "l1", "Old name", Macros::MacroLog::Vias::DIRECT,
                               Macros::MacroLog::Results::DONE, 3, 3, 1500));
  QWidget owner;
  OnNextDialog([](UI::Modal* m) {
    QStringList names, badges, figures;
    for (auto* n : m->findChildren<UI::TextBlock*>("logName")) names << n->FullText();
    for (auto* f : m->findChildren<UI::TextBlock*>("logFigures")) figures << f->FullText();
    // Newest first: the entry at 3000 comes before the one at 2000, and the other host's is left
    // out. A macro still in the store shows its present name, while a deleted one keeps the logged
    // name.
    EXPECT_EQ(names, (QStringList{"Renamed now", "Deleted one"}));
    EXPECT_EQ(figures, (QStringList{"3/3행 · 1.5초", "0/4행 · 0초"}));
    // Selecting, selecting again (deselects), then clearing this host's entries.
    auto entries = m->findChildren<UI::CardFrame*>("logEntry");
    // Entries react to the button's release, so no press is sent.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(entries[1], &release);
    // The selection takes effect through posted events, so they are run before the widgets are
    // counted again.
    Tests::PumpPosted();
    EXPECT_EQ(m->findChildren<UI::CardFrame*>("logEntrySelected").size(), 1);
    bool note = false;
    for (auto* t : Tests::Blocks(m)) note = note || t->FullText() == "이 매크로는 더 이상 없습니다.";
    EXPECT_TRUE(note);  // the deleted macro offers no buttons, only the note
    EXPECT_EQ(ButtonNamed(m, "다시 실행"), nullptr);
    // The clear button asks for confirmation in a dialog of its own, so that answer is queued
    // before the click.
    OnNextDialog([](UI::Modal* ask) { ask->Close(true); });
    ButtonNamed(m, "기록 지우기")->click();
    Tests::PumpPosted();
    EXPECT_TRUE(ButtonNamed(m, "기록 지우기")->isHidden());
    m->Close(false);
  });
  LogChoice none = RunLog(&owner, view);
  EXPECT_FALSE(none.Chosen);
  EXPECT_TRUE(history.For("log-h1").empty());
  EXPECT_EQ(history.For("log-h2").size(), 1u);

  // Run again hands the macro back.
  history.Add(Macros::MacroLog(4000, "log-h1", "l1", "Old name", Macros::MacroLog::Vias::DIRECT,
                               Macros::MacroLog::Results::STOPPED, 1, 3, 100));
  OnNextDialog([](UI::Modal* m) {
    // The clearing above left this host without entries, so the one just added is the only entry
    // and has index 0.
    auto entries = m->findChildren<UI::CardFrame*>("logEntry");
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(entries[0], &release);
    Tests::PumpPosted();
    ButtonNamed(m, "다시 실행")->click();
  });
  LogChoice again = RunLog(&owner, view);
  EXPECT_TRUE(again.Chosen && again.Run);
  EXPECT_EQ(again.Which.Name, "Renamed now");
}

TEST_F(Windows, EditorStoresOnlyChangesAndGuardsEscape) {
  view.host = "edit-h1";
  MacroStore::Instance().Add("edit-h1", Named("e1", "Editable"));
  // Reads the file again on each call, so the later check sees what reached the disk and not just
  // what the store holds in memory.
  auto file = [] { return Tests::ReadFile(Hosts::Vault::DataFolder() / MacroStore::FileName); };
  int changes = 0;
  auto conn = MacroStore::Instance().Changed().connect([&](bool) { ++changes; });
  QWidget owner;

  // Saving untouched stores nothing.
  bool closed = false;
  // The editor is not waited for here: the pointer is good for use until `closed` turns true, and
  // each save below is followed by pumping events until then.
  UI::Modal* e = OpenEditor(&owner, view, MacroStore::Instance().ForHost("edit-h1")[0], [&] { closed = true; });
  Tests::PumpPosted();
  e->Close(true);
  ASSERT_TRUE(Tests::PumpUntil([&] { return closed; }, 5000));
  EXPECT_EQ(changes, 0);

  // Moving a row down and back up still stores.
  closed = false;
  e = OpenEditor(&owner, view, MacroStore::Instance().ForHost("edit-h1")[0], [&] { closed = true; });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, {});
  // The press selects row 0, which the move buttons then act on. Down and up bring the steps back
  // to their first order, yet the editor still counts as changed.
  QApplication::sendEvent(e->findChild<QWidget*>("editorRow0"), &press);
  Tests::PumpPosted();
  ButtonNamed(e, "아래로")->click();
  ButtonNamed(e, "위로")->click();
  EXPECT_FALSE(ButtonNamed(e, "위로")->isEnabled());  // the first row is selected again
  // Escape with changes asks; declining keeps the editor open.
  OnNextDialog([](UI::Modal* ask) { ask->Close(false); });
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(e, &esc);
  Tests::PumpPosted();
  EXPECT_TRUE(e->isVisible());
  e->Close(true);  // the primary button never asks
  ASSERT_TRUE(Tests::PumpUntil([&] { return closed; }, 5000));
  // One signal in total: the untouched save added none and this one added a single store.
  EXPECT_EQ(changes, 1);
  EXPECT_NE(file().find("Editable"), std::string::npos);

  // A schedule-only change stores the save time as the schedule's start.
  closed = false;
  e = OpenEditor(&owner, view, MacroStore::Instance().ForHost("edit-h1")[0], [&] { closed = true; });
  auto* mode = e->findChild<QComboBox*>("timingMode");
  mode->setCurrentIndex(mode->findData("EVERY"));
  // Taken before the save, so a start time set while saving can be equal or later but not earlier.
  int64_t before = Sys::UnixMs();
  e->Close(true);
  ASSERT_TRUE(Tests::PumpUntil([&] { return closed; }, 5000));
  auto saved = MacroStore::Instance().ForHost("edit-h1")[0];
  ASSERT_TRUE(saved.Schedule);
  EXPECT_GE(saved.Schedule->SinceMs, before);
  EXPECT_EQ(saved.Schedule->Mode, Macros::MacroSchedule::Modes::EVERY);
  // The handler holds a reference to the local counter, while the store outlives this test, so the
  // connection has to end before the counter does.
  conn.disconnect();
}

TEST_F(Windows, StepsPageRowsAndAddingAWait) {
  view.host = "edit-h2";
  Macro m = Named("e2", "Waits");
  m.Steps.push_back(MacroStep(Kinds::WAIT_SCREEN, 0, 0, 0, "1,2,3,4", 1000, false));
  MacroStore::Instance().Add("edit-h2", m);
  QWidget owner;
  bool closed = false;
  UI::Modal* e = OpenEditor(&owner, view, m, [&] { closed = true; });
  // No row is selected yet, so each action that works on a row is disabled.
  for (const char* b : {"위로", "아래로", "복제", "건너뛰기", "삭제"}) EXPECT_FALSE(ButtonNamed(e, b)->isEnabled()) << b;
  // The wait row's delay: 0,5 s, then the area question cancelled turns it into WAIT.
  OnNextDialog([e](UI::Modal* first) {
    first->findChild<QLineEdit*>()->setText("61");  // refused: the prompt comes again
    first->Close(true);
    // Each follow-up is scheduled from inside the previous step, after its Close: a dialog that
    // already has a result is passed over, so the search goes on to the next one. `e` is excluded
    // because the editor is a modal too and stays open underneath.
    Tests::OnOpenDialog([e](UI::Modal* again) {
      again->findChild<QLineEdit*>()->setText("0,5");
      again->Close(true);
      Tests::OnOpenDialog([](UI::Modal* area) { area->Close(false); }, e);
    }, e);
  });
  auto* row3 = e->findChild<QWidget*>("editorRow3");
  // The delay button has no object name to look for; it is recognised by the seconds unit in its
  // text.
  for (auto* b : row3->findChildren<QPushButton*>())
    if (b->text().contains("초")) b->click();
  Tests::PumpPosted();
  e->Close(true);
  ASSERT_TRUE(Tests::PumpUntil([&] { return closed; }, 5000));
  auto saved = MacroStore::Instance().ForHost("edit-h2")[0];
  // The new delay of 0,5 s is kept as 500 ms although the area question was cancelled; the old
  // area "1,2,3,4" is dropped with the change of kind.
  EXPECT_EQ(saved.Steps[3].Kind, Kinds::WAIT);
  EXPECT_EQ(saved.Steps[3].DelayMs, 500);
  EXPECT_EQ(saved.Steps[3].Text, "");
}

TEST_F(Windows, StepDialogs) {
  QWidget owner;
  // X 5000 on a 1920-wide screen is stored at 1919.
  Macro m;
  m.ScreenWidth = 1920, m.ScreenHeight = 1080;
  OnNextDialog([](UI::Modal* d) {
    d->findChild<QLineEdit*>("askClickX")->setText("5000");
    d->findChild<QLineEdit*>("askClickY")->setText("20");
    d->Close(true);
  });
  auto click = AskClick(&owner, m, view, {});
  // A click is stored as two steps. The largest X on a 1920-wide screen is 1920 - 1 = 1919.
  ASSERT_TRUE(click && click->size() == 2u);
  EXPECT_EQ((*click)[0].Arg1, 1919);
  EXPECT_EQ((*click)[0].Arg2, 20);
  OnNextDialog([](UI::Modal* d) {
    d->findChild<QLineEdit*>("askClickX")->setText("abc");
    d->Close(true);
  });
  // Confirming is not enough: text that is no number gives no steps.
  EXPECT_FALSE(AskClick(&owner, m, view, {}));

  // A stored time-out of 7 s shows 10 s; saving with an area appends it after U+001F.
  MacroStep stored(Kinds::CLICK_TEXT, 7, 0, 1, "Save", 900, false);
  OnNextDialog([](UI::Modal* d) {
    EXPECT_EQ(UI::Ui::ComboKey(d->findChild<QComboBox*>("stepTimeout")), "10");
    d->Close(true);
  });
  auto edited = EditClickText(&owner, view, m, stored);
  ASSERT_TRUE(edited);
  // Saving takes what the box shows, so a mere open and save turns 7 into 10, while the delay and
  // Arg3 come through unchanged.
  EXPECT_EQ(edited->Arg1, 10);
  EXPECT_EQ(edited->Text, "Save");
  EXPECT_EQ(edited->DelayMs, 900);
  EXPECT_EQ(edited->Arg3, 1);
  // The literal is split because a hex escape swallows every hex digit after it: "\x1f1" would be
  // read as one escape instead of U+001F followed by 1.
  MacroStep withArea(Kinds::CLICK_TEXT, 20, 0, 0, "OK\x1f" "1,2,30,40", 0, false);
  OnNextDialog([](UI::Modal* d) { d->Close(true); });
  EXPECT_EQ(EditClickText(&owner, view, m, withArea)->Text, "OK\x1f" "1,2,30,40");

  // The wait-area dialog's primary button without a pick: the whole screen (empty text), not
  // nothing.
  OnNextDialog([](UI::Modal* d) { d->Close(true); });
  EXPECT_EQ(AskWaitArea(&owner, view, m, ""), std::string());
  OnNextDialog([](UI::Modal* d) { d->Close(false); });
  EXPECT_EQ(AskWaitArea(&owner, view, m, ""), std::nullopt);

  // The picker: without a frame nothing; with one, whole screen gives "", a small drag nothing.
  EXPECT_EQ(PickArea(&owner, view, 0, 0, "", "t", "s"), std::nullopt);
  // Half the 2560x1440 macro screen in each direction, so a picked area must be doubled.
  view.frame = QImage(1280, 720, QImage::Format_RGB32);
  view.frame->fill(Qt::darkCyan);
  OnNextDialog([](UI::Modal* d) { ButtonNamed(d, "화면 전체")->click(); });
  EXPECT_EQ(PickArea(&owner, view, 2560, 1440, "", "t", "s"), std::string());
  OnNextDialog([](UI::Modal* d) {
    auto* canvas = d->findChild<QWidget*>("pickCanvas");
    auto drag = [canvas](QEvent::Type t, QPointF p) {
      // On release Qt reports the buttons still held, which is none; press and move report the
      // left button as down.
      QMouseEvent e(t, p, canvas->mapToGlobal(p), Qt::LeftButton, t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
      QApplication::sendEvent(canvas, &e);
    };
    drag(QEvent::MouseButtonPress, {400, 300});  // a drag from bottom right to top left
    drag(QEvent::MouseMove, {100, 50});
    drag(QEvent::MouseButtonRelease, {100, 50});
    ButtonNamed(d, "이 영역 사용")->click();
  });
  // Scale min(860/1280, 520/720) = 0.671875; the frame region doubled for a 2560-wide macro.
  auto picked = PickArea(&owner, view, 2560, 1440, "", "t", "s");
  ASSERT_TRUE(picked);
  // X is 100 / 0.671875 * 2 = 297.67 and the width 300 / 0.671875 * 2 = 893.02. The fraction is
  // dropped after doubling; dropping it before would give 148 * 2 = 296 for X.
  EXPECT_EQ(*picked, "297,148,893,744");
}

TEST_F(Windows, TimingPageParsesTimesAndChains) {
  QWidget dialog;
  Macro m = Named("t1", "Timed");
  m.ChainDelayMs = 50;
  m.ChainId = "t2";
  auto [page, apply] = TimingTab(&dialog, m, {m, Named("t2", "Next")});
  std::unique_ptr<QWidget> keep(page);
  auto* mode = page->findChild<QComboBox*>("timingMode");
  mode->setCurrentIndex(mode->findData("AT"));
  auto* clock = page->findChild<QLineEdit*>("timingClock");
  // A dot works as separator and a single digit counts as minutes, so this is 07:05, minute 425 of
  // the day. The next two inputs are refused and leave that value in force.
  clock->setText("7.5");
  clock->setText("24");    // not a time: 07:05 stays
  clock->setText("7:60");
  // The stored 50 ms is not offered; the box shows 1000 instead, and apply saves what is shown.
  EXPECT_EQ(UI::Ui::ComboKey(page->findChild<QComboBox*>("timingChainDelay")), "1000");
  Macro out = apply(m);
  ASSERT_TRUE(out.Schedule);
  EXPECT_EQ(out.Schedule->AtMinute, 7 * 60 + 5);
  EXPECT_EQ(out.ChainId, "t2");
  EXPECT_EQ(out.ChainDelayMs, 1000);
  mode->setCurrentIndex(mode->findData("NONE"));
  EXPECT_FALSE(apply(m).Schedule);
  mode->setCurrentIndex(mode->findData("AFTER"));
  // isHidden is asked because the page itself is not shown here, so isVisible would be false
  // whatever the mode.
  EXPECT_FALSE(page->findChild<QWidget*>("timingNext")->isHidden());

  // A host with only this macro: no chain choice, and no chain target saved.
  auto [alone, applyAlone] = TimingTab(&dialog, m, {m});
  std::unique_ptr<QWidget> keep2(alone);
  EXPECT_EQ(alone->findChild<QComboBox*>("timingChain"), nullptr);
  // `m` still names t2 as its target, but t2 is not in the list passed in, so the saved macro
  // loses it.
  EXPECT_EQ(applyAlone(m).ChainId, "");
}

}  // namespace
}  // namespace Pylonar::MacroUi
