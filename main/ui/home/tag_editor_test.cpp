// The tag editor: the ten-tag limit, duplicates, commas, Backspace and the suggestions.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "main/base/lang.h"
#include "main/ui/home/tag_editor.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::UI {
namespace {

using Strings = std::vector<std::string>;

struct TagEditorTest : Tests::WithKitApp, ::testing::Test {};

TEST_F(TagEditorTest, TheEleventhTagIsRefusedWithTheWarningAndTheInputIsOffAtTen) {
  TagEditor e({}, {"spare"});
  for (int i = 1; i <= 9; ++i) EXPECT_TRUE(e.Add("t" + std::to_string(i)));
  EXPECT_TRUE(e.Input()->isEnabled());
  EXPECT_TRUE(e.SuggestionsShown());
  EXPECT_TRUE(e.Add("t10"));
  EXPECT_EQ(e.Tags().size(), 10u);
  EXPECT_FALSE(e.Input()->isEnabled());
  EXPECT_FALSE(e.SuggestionsShown());
  EXPECT_FALSE(e.Add("t11"));
  EXPECT_EQ(e.Tags().size(), 10u);
  EXPECT_EQ(e.WarningText().toStdString(), Base::Lang::TrFormat("태그는 {0}개까지 달 수 있습니다.", 10));
  e.RemoveAt(0);  // room again: the input comes back and the warning goes
  EXPECT_TRUE(e.Input()->isEnabled());
  EXPECT_TRUE(e.WarningText().isEmpty());
}

TEST_F(TagEditorTest, DuplicatesCommasCleaningAndCommit) {
  TagEditor e({"Work"}, {});
  EXPECT_TRUE(e.Add("wORK"));  // accepted, not added
  EXPECT_EQ(e.Tags(), Strings{"Work"});
  EXPECT_TRUE(e.Add("  ##home   lab , ,vpn"));
  EXPECT_EQ(e.Tags(), (Strings{"Work", "home lab", "vpn"}));
  EXPECT_FALSE(e.Add("###"));  // nothing left after cleaning
  EXPECT_EQ(e.Input()->maxLength(), 21);

  // Typing a comma splits at once; the text after it stays in the input.
  QTest::keyClicks(e.Input(), "db,we");
  EXPECT_EQ(e.Tags(), (Strings{"Work", "home lab", "vpn", "db"}));
  EXPECT_EQ(e.Input()->text(), "we");
  QTest::keyClick(e.Input(), Qt::Key_B);
  e.Commit();
  EXPECT_EQ(e.Tags().back(), "web");
  EXPECT_TRUE(e.Input()->text().isEmpty());
  // Enter adds what is typed.
  QTest::keyClicks(e.Input(), "prod");
  QTest::keyClick(e.Input(), Qt::Key_Return);
  EXPECT_EQ(e.Tags().back(), "prod");
}

TEST_F(TagEditorTest, BackspaceInAnEmptyInputRemovesTheLastTag) {
  TagEditor e({"a", "b", "c"}, {});
  QTest::keyClicks(e.Input(), "x");
  QTest::keyClick(e.Input(), Qt::Key_Backspace);  // deletes the typed letter only
  EXPECT_EQ(e.Tags().size(), 3u);
  QTest::keyClick(e.Input(), Qt::Key_Backspace);
  EXPECT_EQ(e.Tags(), (Strings{"a", "b"}));
}

TEST_F(TagEditorTest, SuggestionsLeaveOutPresentTagsFilterAndStopAtTwelve) {
  Strings vault;
  for (int i = 0; i < 20; ++i) vault.push_back("tag" + std::to_string(i));
  vault.push_back("Office");
  TagEditor e({"tag0", "OFFICE"}, vault);
  auto shown = e.ShownSuggestions();
  EXPECT_EQ(shown.size(), 12u);
  for (const auto& s : shown) {
    EXPECT_NE(s, "tag0");
    EXPECT_NE(s, "Office");  // present, ignoring case
  }
  QTest::keyClicks(e.Input(), "AG1");
  shown = e.ShownSuggestions();
  EXPECT_EQ(shown, (Strings{"tag1", "tag10", "tag11", "tag12", "tag13", "tag14", "tag15", "tag16", "tag17", "tag18",
                            "tag19"}));
}

}  // namespace
}  // namespace Pylonar::UI
