// The file-list blocks: texts, the key map, the selection model, the pointer handling of a
// row, the sort buttons and the list bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "main/base/prefs.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/kit/generic.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Sftp {
namespace {

TEST(FilePaneTexts, SizeTextStepsAtEachUnit) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},         {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"}, {5368709120, "5.00 GB"}};
  for (const auto& c : cases) EXPECT_EQ(FilePane::SizeText(c.bytes).toStdString(), c.text) << c.bytes;
}

// The arguments are the listed count, the selected count and the selected bytes; 2048 / 1024 gives
// the "2.0 KB". The last check selects one entry of 0 bytes, so the text has to change because of
// the count, not the size.
TEST(FilePaneTexts, CountTextNamesTheSelectionOnlyWhenThereIsOne) {
  EXPECT_NE(FilePane::CountText(4, 0, 0).toStdString().find("4"), std::string::npos);
  const std::string withSelection = FilePane::CountText(4, 2, 2048).toStdString();
  EXPECT_NE(withSelection.find("2.0 KB"), std::string::npos);
  EXPECT_NE(FilePane::CountText(4, 0, 0), FilePane::CountText(4, 1, 0));
}

// An empty command means the pane leaves the key alone. F5 still reloads with Ctrl+Shift held, the
// arrows accept Shift or Ctrl but not Alt, and F2 and Delete want no modifier in the cases tried.
// With the text-box flag set, Return, F5 and Delete give no command, so typing in a field cannot
// trigger them.
TEST(FilePaneKeys, KeyMapTable) {
  using Mods = Qt::KeyboardModifiers;
  struct Case {
    int key;
    Mods mods;
    bool textBox;
    std::optional<int> command;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, false, FilePane::Open},
      {Qt::Key_Enter, Qt::NoModifier, false, FilePane::Open},
      {Qt::Key_Return, Qt::ShiftModifier, false, std::nullopt},
      {Qt::Key_Backspace, Qt::NoModifier, false, FilePane::Parent},
      {Qt::Key_F5, Qt::NoModifier, false, FilePane::Reload},
      {Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, false, FilePane::Reload},
      {Qt::Key_F2, Qt::NoModifier, false, FilePane::RenameOne},
      {Qt::Key_F2, Qt::AltModifier, false, std::nullopt},
      {Qt::Key_Delete, Qt::NoModifier, false, FilePane::DeleteSelection},
      {Qt::Key_Delete, Qt::ShiftModifier, false, std::nullopt},
      {Qt::Key_A, Qt::ControlModifier, false, FilePane::SelectAll},
      {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, false, std::nullopt},
      {Qt::Key_A, Qt::NoModifier, false, std::nullopt},
      {Qt::Key_Up, Qt::NoModifier, false, FilePane::Up},
      {Qt::Key_Up, Qt::ShiftModifier, false, FilePane::Up},
      {Qt::Key_Down, Qt::ShiftModifier, false, FilePane::Down},
      {Qt::Key_Down, Qt::ControlModifier, false, FilePane::Down},
      {Qt::Key_Down, Qt::AltModifier, false, std::nullopt},
      {Qt::Key_Return, Qt::NoModifier, true, std::nullopt},
      {Qt::Key_F5, Qt::NoModifier, true, std::nullopt},
      {Qt::Key_Delete, Qt::NoModifier, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FilePane::KeyCommand(c.key, c.mods, c.textBox), c.command) << c.key << " " << int(c.mods);
  // The digits 1 to 9 give their own number and the 0 key gives 10, which leaves the result 0 free
  // to mean "not a slot key".
  EXPECT_EQ(FilePane::SlotOfKey(Qt::Key_1), 1);
  EXPECT_EQ(FilePane::SlotOfKey(Qt::Key_9), 9);
  EXPECT_EQ(FilePane::SlotOfKey(Qt::Key_0), 10);
  EXPECT_EQ(FilePane::SlotOfKey(Qt::Key_A), 0);
}

// One picker is carried through the steps, so their order matters: each click starts from the
// anchor and selection the step before it left behind.
TEST(FilePanePicker, ClicksRangesAndMoves) {
  const std::vector<std::string> keys = {"/a", "/b", "/c", "/d"};
  Picker p(true);
  // A plain click sets the anchor at /b. The Shift click on /d then takes /b, /c and /d, three
  // keys, and leaves the anchor where it was, so a further Shift click measures from /b again.
  p.Click(keys, "/b", Qt::NoModifier);
  p.Click(keys, "/d", Qt::ShiftModifier);
  EXPECT_EQ(p.Count(), 3u);
  EXPECT_TRUE(p.Has("/c"));
  EXPECT_EQ(p.Anchor(), "/b");
  p.Click(keys, "/a", Qt::ShiftModifier);  // the other way from the same anchor
  EXPECT_TRUE(p.Has("/a") && p.Has("/b") && !p.Has("/c"));
  p.Click(keys, "/c", Qt::ControlModifier);  // toggles, moves the anchor
  EXPECT_TRUE(p.Has("/c"));
  EXPECT_EQ(p.Anchor(), "/c");
  // The same Ctrl click a second time takes the key off again.
  p.Click(keys, "/c", Qt::ControlModifier);
  EXPECT_FALSE(p.Has("/c"));

  // Moves clamp at the ends; a cursor that is no longer listed starts at the first key.
  p.Click(keys, "/d", Qt::NoModifier);
  // /d is the last of the four keys, so a step of 1 stays on it.
  EXPECT_EQ(p.Move(keys, 1), "/d");
  // The cursor /d is not in this list, so the step of -1 is not applied and the first key is the
  // result. An empty list has no key to give.
  EXPECT_EQ(p.Move({"/x", "/y"}, -1), "/x");
  EXPECT_EQ(p.Move({}, 1), std::nullopt);

  // Shift with no anchor in the list selects just the key.
  p.Clear();
  // Without an anchor there is no range: counting from the first key would have selected three, /a
  // to /c, instead of one.
  p.Click(keys, "/c", Qt::ShiftModifier);
  EXPECT_EQ(p.Count(), 1u);

  // The remote side tells "a" and "A" apart; the local side does not.
  Picker remote(true), local(false);
  // The constructor's flag makes keys case-sensitive. With false, a click on "/a" also answers for
  // "/A".
  remote.Click({"/a", "/A"}, "/a", Qt::NoModifier);
  local.Click({"/a", "/A"}, "/a", Qt::NoModifier);
  EXPECT_FALSE(remote.Has("/A"));
  EXPECT_TRUE(local.Has("/A"));

  remote.SelectAll(keys);
  // KeepOnly removes and never adds: of the four selected keys just /b is in the list given, and
  // /z, which was not selected, stays out.
  remote.KeepOnly({"/b", "/z"});
  EXPECT_EQ(remote.Count(), 1u);
}

// Puts one 300 by 40 row in a shown panel and logs each callback in `calls`, so a test checks both
// which callbacks ran and in what order. Base classes are constructed before members, so the setup
// in WithKitApp has run by the time the panel, a QWidget that needs an application object, is
// made.
struct RowFixture : Tests::WithKitApp, ::testing::Test {
  QWidget panel;
  FileRow* row = nullptr;
  bool selected = true;
  std::vector<std::string> calls;
  RowFixture() {
    panel.resize(300, 100);
    row = FilePane::Row(false, false, "a.txt", "info");
    row->setParent(&panel);
    row->setGeometry(0, 0, 300, 40);
    panel.show();
    // `selected` is read when the row asks, not when it is wired, so a test may change it later.
    // The click entry ends in the modifier value, and Qt::NoModifier is 0, hence "click0".
    FilePane::Wire(
        &panel, row, [this] { return selected; }, [this](Qt::KeyboardModifiers m) { calls.push_back("click" + std::to_string(int(m))); },
        [this] { calls.push_back("open"); }, [this](QMouseEvent*) { calls.push_back("drag"); },
        [this] { calls.push_back("after"); });
  }
  // `button` is the one that caused the event and `buttons` are those held afterwards: a release
  // has none held, a move has no cause. sendEvent delivers before it returns, so `calls` can be
  // checked on the next line.
  void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(row->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(row, &e);
  }
};

// A press on a row that is already selected must not click at once, since that would cut a
// selection of several rows down to one before a drag could begin. The click comes with the
// release instead.
TEST_F(RowFixture, PressOnASelectedRowDefersTheClickUntilRelease) {
  Send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"after"}));
  Send(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"after", "click0", "after"}));
}

TEST_F(RowFixture, MovingSixUnitsStartsADragAndKeepsTheSelection) {
  Send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  // 14 - 10 = 4 units is below the threshold, so nothing is logged; the next move reaches 16 - 10
  // = 6 and starts the drag.
  Send(QEvent::MouseMove, {14, 10}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"after"}));
  Send(QEvent::MouseMove, {16, 10}, Qt::NoButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, {16, 10}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"after", "drag"}));  // no deferred click
  // The row must not be left with a graphics effect once the drag is over.
  EXPECT_EQ(row->graphicsEffect(), nullptr);
}

// An unselected row clicks on the press itself, so the release has nothing left to do. The double
// click then adds "open" alone, without another "click0" or "after".
TEST_F(RowFixture, DoubleClickOpensWithoutASecondAfter) {
  selected = false;
  Send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, Qt::NoButton);
  Send(QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"click0", "after", "open"}));
  calls.clear();
  Send(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::RightButton);  // right press selects an unselected row
  EXPECT_EQ(calls, (std::vector<std::string>{"click0", "after"}));
}

struct BarFixture : Tests::WithKitApp, ::testing::Test {};

TEST_F(BarFixture, SortButtonsChooseKeyAndDirection) {
  // The order lives in the preferences, so a known value is set first; the results below depend on
  // the starting key being the name.
  Base::Prefs::SetString(UI::FileSortOrder::SettingKey, "name");
  int changed = 0;
  bool hidden = true;
  ListBar* bar = FilePane::MakeListBar([&] { return hidden; }, [&](bool on) { hidden = on; }, [&] { ++changed; });
  // click() runs the button's handlers before it returns, so the preference read next already
  // holds the new order. Button 0 sorts by name and button 1 by size; a trailing "-" means
  // descending.
  auto click = [&](int i) {
    static_cast<QPushButton*>(bar->SortButtons()[size_t(i)])->click();
    return Base::Prefs::GetString(UI::FileSortOrder::SettingKey, "");
  };
  EXPECT_EQ(click(1), "size-");  // size starts descending
  EXPECT_EQ(click(1), "size");
  EXPECT_EQ(click(1), "size-");  // twice: back to the first direction
  EXPECT_EQ(click(0), "name");   // name starts ascending
  EXPECT_EQ(click(0), "name-");
  EXPECT_EQ(changed, 5);  // every open list re-sorts
  // The switch turns `hidden` from true to false through the setter and reports the change like a
  // sort does, the sixth report.
  bar->HiddenSwitch()->click();
  EXPECT_FALSE(hidden);
  EXPECT_EQ(changed, 6);

  // Narrower than both parts plus 8: the switch goes under the buttons.
  bar->resize(600, 40);
  // Qt holds back the resize event of a hidden widget until it is shown, so the bar is shown
  // before its layout is checked.
  bar->show();
  EXPECT_FALSE(bar->SwitchBelow());
  // The way back to 600 is tested too: the switch has to return beside the buttons, not just drop
  // below them once.
  bar->resize(120, 60);
  EXPECT_TRUE(bar->SwitchBelow());
  bar->resize(600, 40);
  EXPECT_FALSE(bar->SwitchBelow());
  // The bar was given no parent here, so the test deletes it, while the locals its callbacks refer
  // to still exist.
  delete bar;
}

}  // namespace
}  // namespace Pylonar::Sftp
