// The ending window over a real adventure in a folder of its own: the run in one sentence, the
// buttons by journal and save slots, and the follow-up window opening only after it has closed.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_test_kit.h"
#include "main/ui/play/adv_ending.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

struct AdvEndingTest : ::testing::Test, Tests::WithKitApp {
  std::unique_ptr<Modal> dialog;
  AdvEndingWin::Next next = AdvEndingWin::Next::None;

  static Play::AdvState Finished(bool withEnding) {
    Play::AdvState s;
    s.HeroClass = 2;
    s.HeroLevel = 77;
    s.Steps = 90;
    s.Zone = 7;
    s.Ascended = true;
    s.QuestsDone = (int64_t{1} << 40) - 1;
    s.DexCounts[0] = 3;
    s.DexCounts[127] = 1;
    if (withEnding) s.Journal = {{8, 1'700'000'000'000, 90, 500, 40}};
    // Without: the milestone counts as recorded (as when the journal was full), so it stays out.
    s.JournalMarks = withEnding ? 0 : 1 << 8;
    return s;
  }
  // A game whose save holds the state and `others` more slots.
  static AdvEndingWin::Services Game(const Play::AdvState& s, int others) {
    const auto folder = Tests::MakeTempDir("adv-ending");
    nlohmann::json doc{{"state", nlohmann::json::parse(s.ToJson())}, {"slots", nlohmann::json::object()}};
    for (int i = 1; i <= others; ++i) {
      Play::AdvState other;
      other.HeroClass = 0;
      other.SlotIndex = i;
      doc["slots"][std::to_string(i)] = {{"state", nlohmann::json::parse(other.ToJson())}, {"name", ""}};
    }
    Base::Storage::WriteFileAtomic(folder / Play::AdvSaveFile::FileName, doc.dump());
    AdvEndingWin::Services out;
    out.card.game = std::make_shared<Play::AdvGame>(folder, Play::AdvGame::Neighbours{});
    return out;
  }
  std::vector<std::string> Buttons() {
    std::vector<std::string> out;
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->objectName().startsWith("advEnding")) out.push_back(b->objectName().toStdString());
    return out;
  }
};

TEST_F(AdvEndingTest, TheButtonsFollowTheJournalAndTheFreeSlots) {
  struct Case {
    bool ending;
    int others;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {true, 0, {"advEndingCard", "advEndingClose", "advEndingNewGame", "advEndingContinue"}},
      {false, 1, {"advEndingClose", "advEndingNewGame", "advEndingContinue"}},
      {true, 2, {"advEndingCard", "advEndingClose", "advEndingContinue"}},
  };
  for (const auto& c : cases) {
    const auto services = Game(Finished(c.ending), c.others);
    dialog.reset(AdvEndingWin::Make(nullptr, services, &next));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(Buttons(), c.buttons) << c.ending << " " << c.others;
    dialog.reset();
  }
}

TEST_F(AdvEndingTest, TheSentenceSumsUpTheRun) {
  const auto services = Game(Finished(true), 0);
  dialog.reset(AdvEndingWin::Make(nullptr, services, &next));
  ASSERT_TRUE(dialog);
  const QString text = dialog->findChild<TextBlock*>("advEndingSentence")->FullText();
  EXPECT_TRUE(text.startsWith(QString::fromStdString(Play::AdvGame::FormatDuration(90)))) << text.toStdString();
  EXPECT_TRUE(text.contains("1시간 30분"));
  EXPECT_TRUE(text.contains("77"));
  EXPECT_TRUE(text.contains("2/178"));
  EXPECT_EQ(AdvEndingWin::Make(nullptr, services, &next), nullptr) << "one ending window at a time";
  EXPECT_TRUE(Tests::NotBlank(Tests::Shot(dialog.get(), "adv-ending", 440)));
}

TEST_F(AdvEndingTest, TheChosenWindowOpensAfterTheEndingHasClosed) {
  auto services = Game(Finished(true), 0);
  std::vector<std::pair<std::string, bool>> opened;  // which, and whether the ending was still open
  services.openRecords = [&](QWidget*) { opened.push_back({"records", AdvEndingWin::Showing()}); };
  services.openNewGame = [&](QWidget*) { opened.push_back({"new game", AdvEndingWin::Showing()}); };
  for (const char* button : {"advEndingContinue", "advEndingNewGame", "advEndingClose"}) {
    QTimer::singleShot(0, [button] {
      if (Modal* m = Tests::ShownModal()) m->findChild<QPushButton*>(button)->click();
    });
    AdvEndingWin::Show(nullptr, services);
  }
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, bool>>{{"records", false}, {"new game", false}}));
  EXPECT_FALSE(AdvEndingWin::Showing());
}

}  // namespace
}  // namespace Pylonar::UI
