// The transfers panel: its texts (sizes, speeds, durations, percentages, status lines), its
// state over the real transfer queue on the fake clock (opening, folding, hiding), its cards
// and file lists, and the target of the open button.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "main/activity/transfers.h"
#include "main/base/prefs.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/transfers/transfer_format.h"
#include "main/ui/transfers/transfer_panel.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using Activity::Transfers;
using F = TransferFormat;

TEST(TransferFormat, SizesRatesDurationsAndPercentages) {
  struct Size {
    int64_t bytes;
    const char* text;
  };
  for (Size c : {Size{-1, ""}, Size{0, "0 B"}, Size{1023, "1023 B"}, Size{1024, "1.0 KB"}, Size{1048575, "1024.0 KB"},
                 Size{1048576, "1.0 MB"}, Size{1073741823, "1024.0 MB"}, Size{1073741824, "1.00 GB"},
                 Size{5LL << 40, "5120.00 GB"}})
    EXPECT_EQ(F::FormatSize(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(F::FormatRate(2048.9), "2.0 KB/s");
  EXPECT_EQ(F::FormatRate(std::nan("")), "0 B/s");
  EXPECT_EQ(F::FormatRate(1e300), "8589934592.00 GB/s");
  struct Span {
    double seconds;
    const char* text;
  };
  for (Span c : {Span{0, "0:00"}, Span{59 * 60 + 59, "59:59"}, Span{3605, "1:00:05"}, Span{26 * 3600, "26:00:00"},
                 Span{-4, "0:00"}, Span{61.9, "1:01"}})
    EXPECT_EQ(F::FormatDuration(c.seconds), c.text) << c.seconds;
  struct Pct {
    int64_t done, total;
    const char* text;
  };
  for (Pct c : {Pct{5, 0, F::NoTotal}, Pct{5, -3, F::NoTotal}, Pct{150, 100, "100%"}, Pct{1, 3, "33%"},
                Pct{-5, 100, "0%"}, Pct{INT64_MAX, INT64_MAX, "100%"}})
    EXPECT_EQ(F::Percent(c.done, c.total), c.text) << c.done << "/" << c.total;
}

Transfers::View Batch(std::optional<int64_t> finished, std::optional<std::string> error) {
  Transfers::View v;
  v.Id = 7;
  v.Files = 5;
  v.Items = {{"/a/x", "x", "a", 10, 10, false}, {"/a/y", "y", "a", 10, 10, false}, {"/b/z", "z", "b", 10, 3, false},
             {"/w", "w", "", -1, 0, false}};
  v.Done = 23;
  v.Total = 2048;
  v.Started = 1'000'000;
  v.Finished = finished;
  v.Error = std::move(error);
  return v;
}

TEST(TransferFormat, StatesAndStatusLines) {
  auto running = Batch(std::nullopt, std::nullopt);
  running.Rate = 1024;
  EXPECT_EQ(F::StateOf(running), F::BatchState::Running);
  EXPECT_EQ(F::StatusText(running, 0), "파일 2 / 5 · 23 B / 2.0 KB · 1.0 KB/s · 0:01 남음");
  // A failure while it still runs: the failure's tone, the running text.
  auto failing = Batch(std::nullopt, std::string("disk full"));
  EXPECT_EQ(F::StateOf(failing), F::BatchState::Failed);
  EXPECT_EQ(F::ToneOf(F::StateOf(failing)), 12);
  EXPECT_EQ(F::StatusText(failing, 0).rfind("파일 2 / 5", 0), 0u);
  EXPECT_EQ(F::StatusText(Batch(1'001'000, std::string("disk full")), 0), "실패 · disk full");
  auto cancelled = Batch(1'001'000, std::string());
  EXPECT_EQ(F::StateOf(cancelled), F::BatchState::Cancelled);
  EXPECT_EQ(F::ToneOf(F::StateOf(cancelled)), 11);
  EXPECT_EQ(F::StatusText(cancelled, 0), "취소됨 · 파일 2 / 5");
  EXPECT_EQ(F::StatusText(Batch(1'000'000 + 3'605'000, std::nullopt), 0), "파일 5개 · 2.0 KB · 1:00:05");
  auto waiting = running;
  waiting.Waiting = true;
  EXPECT_EQ(F::StatusText(waiting, 0), "기다리는 중");
  EXPECT_EQ(F::FolderCount(running), 2);
  // File states: failed wins, complete, in progress only while the batch runs, else waiting.
  Transfers::ItemView part{"/p", "p", "", 10, 4, false};
  EXPECT_EQ(F::StateOf(part, true), F::FileState::InProgress);
  EXPECT_EQ(F::StateOf(part, false), F::FileState::Waiting);
  part.Failed = true;
  EXPECT_EQ(F::StateOf(part, true), F::FileState::Failed);
  EXPECT_EQ(F::KindLabel(Transfers::Kind::Sftp), "SSH");
}

TEST(TransferPanelBar, TheFillIsNeverNarrowerThanTheBarIsHigh) {
  EXPECT_EQ(TransferPanel::Bar::FillWidth(200, 4, 0.001), 4);
  EXPECT_EQ(TransferPanel::Bar::FillWidth(200, 4, 0), 0);
  EXPECT_EQ(TransferPanel::Bar::FillWidth(200, 4, 0.5), 100);
  EXPECT_EQ(TransferPanel::Bar::FillWidth(0, 4, 0.5), 0);
}

TEST(TransferPanelOpen, FilesThatWouldRunOpenTheirFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("open-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto make = [&](const std::string& name, bool exec) {
    std::ofstream(dir / name) << "x";
    if (exec) ::chmod((dir / name).c_str(), 0700);
    return (dir / name).string();
  };
  struct Case {
    std::string path;
    bool opensItself;
  };
  for (const Case& c : {Case{make("photo.jpg", false), true}, Case{make("notes.txt", false), true},
                        Case{make("run.desktop", false), false}, Case{make("tool.SH", false), false},
                        Case{make("program", true), false}, Case{dir.string(), true}})
    EXPECT_EQ(TransferPanel::SafeOpenTarget(c.path), c.opensItself ? c.path : dir.string()) << c.path;
  fs::remove_all(dir);
}

class PanelTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  PanelTest() {
    Motion::SetEnabled(false);
    TransferPanel::Neighbours h;
    h.hostSaved = [](const std::string& id) { return id == "saved"; };
    h.open = [this](const std::string& p) { opened.push_back(p); };
    panel = std::make_unique<TransferPanel>(h);
    panel->pointerOver = [this] { return over; };
    panel->SummaryChanged.connect([this](bool any, const std::string& pct) { summaries.emplace_back(any, pct); });
  }
  ~PanelTest() override { panel.reset(); }
  Transfers::BatchPtr Start(int files = 1) {
    std::vector<Transfers::FileSpec> specs;
    for (int i = 0; i < files; ++i) specs.emplace_back("/d/f" + std::to_string(i), 100);
    auto b = Transfers::Start(Transfers::Kind::Phone, true, "Pixel", "photos", specs, files, 100 * files, false);
    QCoreApplication::processEvents();  // the new-batch post
    return b;
  }
  void Tick(int64_t ms) {
    for (int64_t t = 0; t < ms; t += TransferPanel::RefreshMs) clock->Advance(TransferPanel::RefreshMs);
  }
  Tests::ScopedFakeClock clock;
  std::unique_ptr<TransferPanel> panel;
  bool over = false;
  std::vector<std::string> opened;
  std::vector<std::pair<bool, std::string>> summaries;
};

TEST_F(PanelTest, ANewBatchOpensItFoldsAfter3sAndHidesAfter7sOfIdleness) {
  EXPECT_FALSE(panel->isVisible());
  auto b = Start();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(panel->State().pinned);
  Transfers::Advance(b, "/d/f0", 50, 100);
  Tick(250);
  EXPECT_EQ(panel->SummaryText().toStdString().rfind("1개 전송 중 · 50%", 0), 0u);
  EXPECT_EQ(summaries.back(), std::make_pair(true, std::string("50%")));
  Transfers::Finish(b, std::nullopt, "");
  Tick(250);  // the first tick that sees it idle
  Tick(3000);
  EXPECT_FALSE(panel->State().compact);  // idle for 3 s only, not more
  Tick(250);
  EXPECT_TRUE(panel->State().compact);
  EXPECT_FALSE(panel->List()->isVisibleTo(panel.get()));
  EXPECT_TRUE(panel->isVisible());
  // The pointer on it holds it open; once it leaves, it hides.
  over = true;
  Tick(6000);
  EXPECT_TRUE(panel->isVisible());
  over = false;
  Tick(250);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(panel->State().hidden);
}

TEST_F(PanelTest, OpenedByTheButtonItStaysOpenAndUnfolded) {
  panel->Toggle();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->SummaryText().toStdString(), "전송 기록이 없습니다");
  panel->Toggle();
  // A new batch opens it unpinned; the button then hides it, and opens it pinned.
  auto b = Start();
  EXPECT_FALSE(panel->State().pinned);
  panel->Toggle();
  EXPECT_FALSE(panel->isVisible());
  panel->Toggle();
  EXPECT_TRUE(panel->State().pinned);
  Transfers::Finish(b, std::nullopt, "");
  Tick(20000);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(panel->State().compact);
  EXPECT_EQ(panel->SummaryText().toStdString(), "모든 전송을 마쳤습니다");
  panel->Toggle();
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(PanelTest, ManualModeNeverOpensByItselfAndARunningBatchUnfoldsIt) {
  Base::Prefs::SetString(TransferPanel::PopupModeKey, PanelState::ManualText);
  auto b = Start();
  Tick(500);
  EXPECT_FALSE(panel->isVisible());
  panel->Toggle();
  EXPECT_TRUE(panel->isVisible());
  Transfers::Finish(b, std::nullopt, "");
  Base::Prefs::SetString(TransferPanel::PopupModeKey, PanelState::AutomaticText);
  panel->Hide();
  auto second = Start();
  Transfers::Finish(second, std::nullopt, "");
  Tick(3500);
  ASSERT_TRUE(panel->State().compact);
  Start();
  Tick(250);
  EXPECT_FALSE(panel->State().compact);
  EXPECT_TRUE(panel->List()->isVisibleTo(panel.get()));
}

TEST_F(PanelTest, ClearingTheFinishedBatchesHidesAnUnpinnedPanel) {
  auto b = Start();
  Transfers::Finish(b, std::nullopt, "");
  Tick(250);
  ASSERT_TRUE(panel->isVisible());
  ASSERT_TRUE(panel->ClearButton()->isVisibleTo(panel.get()));
  panel->ClearButton()->click();
  Tick(250);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(panel->State().hidden);  // out of sight, the flag as it was
  EXPECT_EQ(summaries.back(), std::make_pair(false, std::string()));
}

TEST_F(PanelTest, CardsOrderTheirButtonsAndExpandRunningBatches) {
  auto done = Transfers::Start(Transfers::Kind::Sftp, true, "", "up", {{"/r/a", 5}}, 1, 5, false);
  Transfers::SetRemote(done, "/srv/in", "saved");
  Transfers::Advance(done, "/r/a", 5, 5);
  Transfers::Finish(done, std::nullopt, "/home/me/in");
  auto unknown = Transfers::Start(Transfers::Kind::Sftp, true, "", "up2", {{"/r/b", 5}}, 1, 5, false);
  Transfers::SetRemote(unknown, "/srv/in", "gone");
  Transfers::Finish(unknown, std::nullopt, "");
  auto running = Start(2);
  Transfers::SetCancel(running, [] {});
  Tick(250);
  ASSERT_EQ(panel->CardCount(), 3);
  QWidget* doneCard = panel->CardOf(done->Id());
  ASSERT_TRUE(doneCard);
  EXPECT_TRUE(doneCard->findChild<QToolButton*>("TransferOpen"));
  ASSERT_TRUE(doneCard->findChild<QToolButton*>("TransferOpenRemote"));
  EXPECT_FALSE(panel->CardOf(unknown->Id())->findChild<QToolButton*>("TransferOpenRemote"));
  EXPECT_FALSE(panel->CardOf(unknown->Id())->findChild<QToolButton*>("TransferOpen"));
  std::vector<std::pair<std::string, std::string>> remote;
  panel->OpenRemote.connect([&](const std::string& h, const std::string& f) { remote.emplace_back(h, f); });
  doneCard->findChild<QToolButton*>("TransferOpenRemote")->click();
  EXPECT_EQ(remote, (std::vector<std::pair<std::string, std::string>>{{"saved", "/srv/in"}}));
  doneCard->findChild<QToolButton*>("TransferOpen")->click();
  EXPECT_EQ(opened, std::vector<std::string>{"/home/me/in"});
  // A running card opens expanded; closed by hand it stays closed after it finished.
  QWidget* runCard = panel->CardOf(running->Id());
  EXPECT_TRUE(runCard->findChild<QWidget*>("TransferFiles"));
  EXPECT_TRUE(runCard->findChild<QToolButton*>("TransferCancel"));
  EXPECT_FALSE(doneCard->findChild<QWidget*>("TransferFiles"));
  runCard->findChild<QPushButton*>("TransferExpander")->click();
  EXPECT_FALSE(panel->CardOf(running->Id())->findChild<QWidget*>("TransferFiles"));
  Transfers::Finish(running, std::nullopt, "");
  Tick(250);
  EXPECT_FALSE(panel->CardOf(running->Id())->findChild<QWidget*>("TransferFiles"));
  // Cancelling through the card ends the batch with the cancelled state.
  auto next = Start();
  Transfers::SetCancel(next, [] {});
  Tick(250);
  panel->CardOf(next->Id())->findChild<QToolButton*>("TransferCancel")->click();
  auto views = Transfers::Views();
  auto it = std::find_if(views.begin(), views.end(), [&](auto& v) { return v.Id == next->Id(); });
  ASSERT_NE(it, views.end());
  EXPECT_FALSE(it->IsRunning());
  EXPECT_TRUE(panel->CardOf(next->Id())->findChild<QToolButton*>("TransferDismiss"));
}

TEST_F(PanelTest, AFileListStopsAt300Rows) {
  std::vector<Transfers::FileSpec> specs;
  for (int i = 0; i < 1000; ++i) specs.emplace_back("/x/pics/f" + std::to_string(1000 + i), 10);
  auto b = Transfers::Start(Transfers::Kind::Phone, false, "Pixel", "", specs, 1000, 10000, false);
  QCoreApplication::processEvents();
  Tick(250);
  QWidget* list = panel->CardOf(b->Id())->findChild<QWidget*>("TransferFiles");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->findChildren<QWidget*>("TransferFileRow", Qt::FindDirectChildrenOnly).size(), 299u);
  auto notes = list->findChildren<TextBlock*>("TransferFilesNote");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->FullText().toStdString(), "외 700개 파일");
}

}  // namespace
}  // namespace Pylonar::UI
