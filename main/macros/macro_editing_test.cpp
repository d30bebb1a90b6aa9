#include "main/macros/macro_editing.h"

#include <gtest/gtest.h>

namespace Pylonar::Macros {
namespace {

using Kinds = MacroStep::Kinds;
using Op = MacroEditing::RowOp;

MacroStep Text(const std::string& t, int64_t delay = 100) { return MacroStep(Kinds::TEXT, 0, 0, 0, t, delay, false); }

Macro Sample() {
  Macro m;
  m.Id = "m";
  m.Name = "Sample";
  m.Steps = {Text("a"), Text("b"), Text("c")};
  return m;
}

std::string Order(const std::vector<MacroStep>& steps) {
  std::string out;
  for (const auto& s : steps) out += s.Kind == Kinds::TEXT ? s.Text : "#";
  return out;
}

TEST(MacroEditingTest, SaveRules) {
  // Untouched: nothing to store.
  MacroEditing untouched(Sample());
  untouched.ApplyPages();
  EXPECT_FALSE(untouched.HasChanges());
  EXPECT_FALSE(untouched.SaveResult(5000));

  // Moving a step down and back still stores.
  MacroEditing moved(Sample());
  moved.Select(0);
  ASSERT_TRUE(moved.Do(Op::Down));
  ASSERT_TRUE(moved.Do(Op::Up));
  EXPECT_EQ(Order(moved.Steps()), "abc");
  EXPECT_TRUE(moved.HasChanges());
  ASSERT_TRUE(moved.SaveResult(5000));

  // A schedule-only change stores the macro with the save time as the schedule's start.
  MacroEditing timed(Sample());
  timed.TimingApply = [](const Macro& m) {
    Macro out = m;
    out.Schedule = MacroSchedule{MacroSchedule::Modes::EVERY, 540, 0, 30, 0};
    return out;
  };
  EXPECT_TRUE(timed.HasChanges());
  auto saved = timed.SaveResult(123456);
  ASSERT_TRUE(saved && saved->Schedule);
  EXPECT_EQ(saved->Schedule->SinceMs, 123456);
  EXPECT_EQ(saved->Steps, Sample().Steps);

  // An unchanged schedule keeps its start; options are applied before timing.
  Macro withSchedule = Sample();
  withSchedule.Schedule = MacroSchedule{MacroSchedule::Modes::EVERY, 540, 0, 30, 777};
  MacroEditing kept(withSchedule);
  std::vector<std::string> order;
  kept.OptionsApply = [&](const Macro& m) {
    order.push_back("options");
    Macro out = m;
    out.Repeat = 3;
    return out;
  };
  kept.TimingApply = [&](const Macro& m) {
    order.push_back("timing");
    return m;
  };
  auto r = kept.SaveResult(999);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Schedule->SinceMs, 777);
  EXPECT_EQ(r->Repeat, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"options", "timing"}));
}

TEST(MacroEditingTest, RowOperations) {
  struct Case {
    int32_t selected;
    Op op;
    bool done;
    std::string order;
    int32_t selectedAfter;
  } cases[] = {
      {0, Op::Up, false, "abc", 0},       {2, Op::Down, false, "abc", 2},   {1, Op::Up, true, "bac", 0},
      {1, Op::Down, true, "acb", 2},      {1, Op::Duplicate, true, "abbc", 2}, {1, Op::Delete, true, "ac", -1},
      {-1, Op::Delete, false, "abc", -1},
  };
  for (const auto& c : cases) {
    MacroEditing e(Sample());
    e.Select(c.selected);
    EXPECT_EQ(e.Do(c.op), c.done) << static_cast<int>(c.op);
    EXPECT_EQ(Order(e.Steps()), c.order);
    EXPECT_EQ(e.Selected(), c.selectedAfter);
    EXPECT_EQ(e.StepsChanged(), c.done);
  }
  MacroEditing skip(Sample());
  skip.Select(1);
  skip.Do(Op::Skip);
  EXPECT_TRUE(skip.Steps()[1].Disabled);
  skip.Do(Op::Skip);
  EXPECT_FALSE(skip.Steps()[1].Disabled);
}

TEST(MacroEditingTest, InsertingSelectsTheNewRow) {
  MacroEditing e(Sample());
  e.Select(1);
  e.Insert({Text("x")});
  EXPECT_EQ(Order(e.Steps()), "abxc");
  EXPECT_EQ(e.Selected(), 2);
  MacroEditing none(Sample());
  none.Insert({Text("y")});
  EXPECT_EQ(Order(none.Steps()), "abcy");
  EXPECT_EQ(none.Selected(), 3);
  MacroEditing empty(Macro{});
  empty.Insert({Text("z")});
  EXPECT_EQ(empty.Selected(), 0);
}

TEST(MacroEditingTest, RowDelaysAndWaitAreas) {
  Macro m = Sample();
  m.Steps.push_back(MacroStep(Kinds::WAIT, 0, 0, 0, "", 1000, false));
  MacroEditing e(m);
  ASSERT_TRUE(e.IsWaitRow(3));
  e.SetRowDelay(3, 2500, std::optional<std::string>("1,2,30,40"));
  EXPECT_EQ(e.Steps()[3].Kind, Kinds::WAIT_SCREEN);
  EXPECT_EQ(e.Steps()[3].Text, "1,2,30,40");
  EXPECT_EQ(e.Steps()[3].DelayMs, 2500);
  e.SetRowDelay(3, 90000, std::optional<std::string>());  // area cancelled: back to WAIT
  EXPECT_EQ(e.Steps()[3].Kind, Kinds::WAIT);
  EXPECT_EQ(e.Steps()[3].Text, "");
  EXPECT_EQ(e.Steps()[3].DelayMs, 60000);
  e.SetRowDelay(0, 400, std::nullopt);  // not a wait row: only the pause
  EXPECT_EQ(e.Steps()[0].Kind, Kinds::TEXT);
  EXPECT_EQ(e.Steps()[0].DelayMs, 400);
}

TEST(MacroEditingTest, EditableRows) {
  Macro m;
  constexpr int32_t Down = MacroStep::PtrDown | MacroStep::PtrButton1, Up = MacroStep::PtrButton1;
  m.Steps = {MacroStep(Kinds::POINTER, 5, 5, Down, "", 0, false), MacroStep(Kinds::POINTER, 5, 5, Up, "", 60, false),
             MacroStep(Kinds::POINTER, 5, 5, Down, "", 0, false), MacroStep(Kinds::POINTER, 50, 5, Up, "", 60, false),
             MacroStep(Kinds::CLICK_TEXT, 0, 0, 0, "OK", 0, false), MacroStep(Kinds::UI_CLICK, 0, 0, 0, "{}", 0, false),
             Text("t"), MacroStep(Kinds::WAIT, 0, 0, 0, "", 100, false)};
  MacroEditing e(m);
  std::vector<bool> editable;
  for (int32_t i = 0; i < static_cast<int32_t>(e.Rows().size()); ++i) editable.push_back(e.IsEditableRow(i));
  EXPECT_EQ(editable, (std::vector<bool>{true, false, true, true, false, false}));
}

TEST(MacroEditingTest, PickerAndClickArithmetic) {
  // A 2560-wide macro screen picked on a 1280-wide frame doubles every coordinate.
  EXPECT_EQ(MacroGeometry::PickedRegion(10, 20, 100, 50, 1280, 720, 2560, 1440), "20,40,200,100");
  // Without a recorded size the region is in frame pixels.
  EXPECT_EQ(MacroGeometry::PickedRegion(10.7, 20.2, 100.9, 50, 1280, 720, 0, 0), "10,20,100,50");
  EXPECT_EQ(MacroGeometry::PickedRegion(0, 0, 3.9, 50, 1280, 720, 0, 0), std::nullopt);
  EXPECT_EQ(MacroGeometry::PickedRegion(0, 0, 4, 4, 1280, 720, 0, 0), "0,0,4,4");
  auto shown = MacroGeometry::ShownRegion("20,40,200,100", 1280, 720, 2560, 1440);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, (std::array<double, 4>{10, 20, 100, 50}));
  EXPECT_FALSE(MacroGeometry::ShownRegion("", 1280, 720, 0, 0));

  EXPECT_EQ(MacroGeometry::ClampAxis(5000, 1920), 1919);
  EXPECT_EQ(MacroGeometry::ClampAxis(-3, 1920), 0);
  EXPECT_EQ(MacroGeometry::ClampAxis(7, 1), 0);
  Macro recorded;
  recorded.ScreenWidth = 1280, recorded.ScreenHeight = 1024;
  EXPECT_EQ(MacroGeometry::ClickScreen(recorded, std::pair{800, 600}), (std::pair{1280, 1024}));
  EXPECT_EQ(MacroGeometry::ClickScreen(Macro{}, std::pair{800, 600}), (std::pair{800, 600}));
  EXPECT_EQ(MacroGeometry::ClickScreen(Macro{}, std::nullopt), (std::pair{1920, 1080}));

  // The overlay: a 5 x 50 drag is discarded; a real one maps back to frame pixels.
  EXPECT_EQ(MacroGeometry::OverlayRegion(100, 100, 5, 50, 0, 0, 1), std::nullopt);
  EXPECT_EQ(MacroGeometry::OverlayRegion(60, 30, 100, 40, 10, 0, 0.5), "100,60,200,80");
}

TEST(MacroEditingTest, UiElementStepRoundTrip) {
  UiTarget t{"pc-1", "Notepad", "Save", "btnSave", "Button", "hello"};
  MacroStep s = t.Step(std::nullopt, 1, 20);
  EXPECT_EQ(s.Kind, Kinds::UI_CLICK);
  EXPECT_EQ(s.Arg1, 20);
  EXPECT_EQ(s.Arg3, 1);
  EXPECT_EQ(s.DelayMs, 300);
  MacroStep back = MacroStep::FromJson(s.ToJson());
  UiTarget read = UiTarget::Of(back);
  EXPECT_EQ(read.Pc, "pc-1");
  EXPECT_EQ(read.Window, "Notepad");
  EXPECT_EQ(read.Name, "Save");
  EXPECT_EQ(read.Id, "btnSave");
  EXPECT_EQ(read.Class, "Button");
  EXPECT_EQ(read.Value, "hello");
  // An edited step keeps its pause.
  MacroStep edited = t.Step(MacroStep(Kinds::UI_CLICK, 5, 0, 0, "{}", 1234, false), 0, 10);
  EXPECT_EQ(edited.DelayMs, 1234);
  // An answer without an id fills it from the automation name member.
  UiTarget answered;
  answered.TakeAnswer({{"ok", true}, {"window", "W"}, {"name", "N"}, {"automationName", "auto"}, {"class", "C"}});
  EXPECT_EQ(answered.Id, "auto");
  EXPECT_EQ(answered.Class, "C");
  EXPECT_EQ(UiTarget::Of(MacroStep(Kinds::UI_CLICK, 0, 0, 0, "not json", 0, false)).Name, "");
}

}  // namespace
}  // namespace Pylonar::Macros
