// The transfer window's folder tools with a real local pane and a real SFTP pane over
// Debian's sshd: digit keys and slot rails, folder pairs with linked browsing both ways, the
// compare dialog with its counts and the synchronisation it starts, and a screenshot.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include "main/base/lang.h"
#include "main/ssh/sftp/folders/testdata/tree_fixture.h"
#include "main/ssh/sftp/folders/ui/folder_cell.h"
#include "main/ssh/sftp/folders/ui/folder_tools.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_actions.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using L = FolderLists;
using Side = FolderLists::Side;
using Tests::Pump;
constexpr int64_t T = 1700000000000;

struct ToolsTest : Pylonar::Tests::WithKitApp, Tests::TreeFixture {
  std::shared_ptr<Tests::KitHost> host;
  QWidget window;
  QWidget* places = nullptr;
  QWidget* pairsBar = nullptr;
  LocalPanel* localPane = nullptr;
  SftpPanel* remotePane = nullptr;
  PanelActions::Made made;
  std::unique_ptr<FolderTools> tools;
  QString status;
  std::vector<QString> answers;
  UI::Modal* shown = nullptr;
  std::optional<FolderSync::Outcome> ended;

  void SetUp() override {
    Tests::TreeFixture::SetUp();
    if (IsSkipped()) return;
    local = fs::canonical(local);
    Hosts::Host h = Tests::HostFor(server);
    h.Id = "host-1";
    h.Name = "web";
    h.PrivateKey = server.BootKey();
    host = std::make_shared<Tests::KitHost>(h);
    // The host's pairs, slots and the linked switch live in this process's settings: each case
    // starts from none.
    L::SavePairs(h, {});
    L::SaveSlots(h, Side::Local, {});
    L::SaveSlots(h, Side::Remote, {});
    L::SetLinked(false);
    places = new QWidget;
    pairsBar = new QWidget;
    localPane = new LocalPanel(places);
    made = PanelActions::NewPanel(host, {});
    remotePane = made.Panel;
    auto* row = new QHBoxLayout(&window);
    FolderTools::Window w;
    w.Owner = &window;
    w.Host = h;
    w.Local = localPane;
    w.Remote = remotePane;
    w.Runs = made.Runs;
    w.Group = std::make_shared<TransferGroup>();
    w.PlacesBar = places;
    w.PairsBar = pairsBar;
    w.Status = [this](const QString& t) { status = t; };
    tools = std::make_unique<FolderTools>(w);
    tools->Prompt = [this](const QString&, const QString&, const QString&) -> std::optional<QString> {
      if (answers.empty()) return std::nullopt;
      QString a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
    tools->Present = [this](UI::Modal* m) {
      delete shown;
      shown = m;
    };
    tools->SyncEnded = [this](bool, const FolderSync::Outcome& o) { ended = o; };
    row->addWidget(tools->Rail(Side::Local));
    row->addWidget(localPane, 1);
    row->addWidget(pairsBar);
    row->addWidget(remotePane, 1);
    row->addWidget(tools->Rail(Side::Remote));
    window.resize(1120, 640);
    tools->Attach();
    ASSERT_TRUE(localPane->Navigate(local.string()));
    Open(remote.string());
  }
  void TearDown() override {
    delete shown;
    tools.reset();
    if (remotePane) remotePane->Close();
  }
  void Open(const std::string& folder) {
    remotePane->Navigate(folder);
    ASSERT_TRUE(Pump([&] { return remotePane->Connected() && remotePane->Folder() == folder; }));
  }
  FolderCell* Cell(Side side, int digit) { return tools->Rail(side)->findChild<FolderCell*>(QString("slot%1").arg(digit)); }
};

TEST_F(ToolsTest, DigitKeysFillAndUseSlotsAndTheRailsShowThem) {
  // Ctrl+0 on the empty tenth local slot keeps the local folder; Alt+3 keeps the remote one.
  EXPECT_TRUE(tools->KeyCommand(Qt::ControlModifier, 10));
  EXPECT_EQ(L::LoadSlots(host->Host(), Side::Local)[9], local.string());
  EXPECT_TRUE(tools->KeyCommand(Qt::AltModifier | Qt::KeypadModifier, 3));
  EXPECT_EQ(L::LoadSlots(host->Host(), Side::Remote)[2], remote.string());
  EXPECT_EQ(status, QString::fromStdString(Base::Lang::TrFormat("{0}번 칸에 {1} 폴더를 넣었습니다.", 3, remote.string())));
  ASSERT_TRUE(Cell(Side::Local, 0) && Cell(Side::Remote, 3));
  EXPECT_TRUE(Cell(Side::Local, 0)->Current);
  EXPECT_TRUE(Cell(Side::Remote, 3)->Current);
  EXPECT_FALSE(Cell(Side::Remote, 4)->Current);
  EXPECT_EQ(tools->SlotButton(Side::Local)->text(), QString(FolderTools::SlotMark) + "0");

  // A filled slot moves its pane there; the rail follows the pane.
  fs::create_directories(local / "sub");
  localPane->Navigate((local / "sub").string());
  EXPECT_FALSE(Cell(Side::Local, 0)->Current);
  EXPECT_EQ(tools->SlotButton(Side::Local)->text(), QString(FolderTools::SlotMark));
  Cell(Side::Local, 0)->Click();
  EXPECT_EQ(localPane->Folder(), local.string());

  // Other modifier sets are not taken; Shift with a digit beyond the pairs is taken and does
  // nothing.
  EXPECT_FALSE(tools->KeyCommand(Qt::ControlModifier | Qt::ShiftModifier, 3));
  EXPECT_FALSE(tools->KeyCommand(Qt::NoModifier, 3));
  L::SavePairs(host->Host(), {{"a", "/a", "/a"}, {"b", "/b", "/b"}, {"c", "/c", "/c"}});
  EXPECT_TRUE(tools->KeyCommand(Qt::ShiftModifier, 4));
  EXPECT_FALSE(tools->ActivePair());

  // A disconnected remote side neither keeps nor goes anywhere.
  remotePane->Close();
  ASSERT_TRUE(Pump([&] { return !remotePane->Connected(); }));
  tools->RenderSlots();
  EXPECT_FALSE(Cell(Side::Remote, 3)->Current);
  EXPECT_TRUE(tools->SideFolder(Side::Remote).empty());
  tools->GoToSlot(Side::Remote, 4);
  EXPECT_TRUE(L::LoadSlots(host->Host(), Side::Remote)[3].empty());
}

TEST_F(ToolsTest, PairsFollowBothWaysInsideTheActivePair) {
  fs::create_directories(local / "site" / "sub" / "deeper");
  for (auto p : {"site", "site/sub", "site/sub/deeper", "site/only-remote", "site/Sub"}) {
    fs::create_directories(remote / p);
    Own(remote / p);
  }
  localPane->Navigate((local / "site").string());
  Open((remote / "site").string());
  answers = {"  My site  "};
  tools->AddPair();
  ASSERT_TRUE(tools->ActivePair());
  EXPECT_EQ(tools->ActivePair()->Name, "My site");
  ASSERT_EQ(L::LoadPairs(host->Host()).size(), 1u);
  auto* chip = pairsBar->findChild<FolderCell*>("pair0");
  ASSERT_TRUE(chip);
  EXPECT_TRUE(chip->Current);

  L::SetLinked(true);
  localPane->Navigate((local / "site" / "sub" / "deeper").string());
  ASSERT_TRUE(Pump([&] { return remotePane->Folder() == (remote / "site/sub/deeper").string(); }));
  // The remote pane's own move back finds the local pane already there.
  EXPECT_EQ(localPane->Folder(), (local / "site/sub/deeper").string());

  // A remote subfolder without a local counterpart: the status names it, the local pane stays.
  Open((remote / "site" / "only-remote").string());
  EXPECT_EQ(status, QString::fromStdString(
                        Base::Lang::TrFormat("이 PC에 {0} 폴더가 없습니다.", (local / "site" / "only-remote").string())));
  EXPECT_EQ(localPane->Folder(), (local / "site/sub/deeper").string());
  // Remote names are case-sensitive: site/Sub is not site/sub.
  status.clear();
  Open((remote / "site" / "Sub").string());
  EXPECT_TRUE(status.contains("Sub"));
  EXPECT_EQ(localPane->Folder(), (local / "site/sub/deeper").string());

  // Leaving the pair's tree locally leaves the remote pane alone.
  localPane->Navigate(local.string());
  Sftp::Tests::RunPosted();
  EXPECT_EQ(remotePane->Folder(), (remote / "site" / "Sub").string());
  EXPECT_NE(remotePane->MessageText()->FullText().toStdString(), Base::Lang::Tr("불러오는 중…")) << "the remote pane loads";

  // Shift+1 uses the pair again; deleting another pair keeps it active, deleting it clears.
  L::SavePairs(host->Host(), L::WithPair(L::LoadPairs(host->Host()), {"other", "/x", "/y"}));
  EXPECT_TRUE(tools->KeyCommand(Qt::ShiftModifier, 1));
  EXPECT_EQ(localPane->Folder(), (local / "site").string());
  ASSERT_TRUE(Pump([&] { return remotePane->Folder() == (remote / "site").string(); }));
  tools->DeletePair(1);
  EXPECT_TRUE(tools->ActivePair());
  tools->DeletePair(0);
  EXPECT_FALSE(tools->ActivePair());
  EXPECT_TRUE(L::LoadPairs(host->Host()).empty());
}

TEST_F(ToolsTest, TheCompareDialogCountsTicksAndStartsTheSynchronisation) {
  Local("a.txt", "local a", T + 10000);
  Remote("a.txt", "remote a", T);
  Local("sub/b.txt", "b", T);
  Remote("server.txt", "s", T);
  tools->Compare(true);
  tools->Compare(true);  // a second request while one runs does nothing
  EXPECT_TRUE(tools->Comparing());
  ASSERT_TRUE(Pump([&] { return shown != nullptr; }));
  EXPECT_FALSE(tools->Comparing());
  auto* up = shown->findChild<QPushButton*>("uploadButton");
  auto* down = shown->findChild<QPushButton*>("downloadButton");
  ASSERT_TRUE(up && down);
  EXPECT_EQ(up->text(), QString::fromStdString(Base::Lang::TrFormat("{0}개 보내기", 2)));
  EXPECT_EQ(down->text(), QString::fromStdString(Base::Lang::TrFormat("{0}개 받기", 1)));
  auto alls = shown->findChildren<QCheckBox*>("selectAll");
  ASSERT_EQ(alls.size(), 2);
  alls[0]->setChecked(false);
  EXPECT_FALSE(up->isEnabled());
  alls[0]->setChecked(true);
  EXPECT_TRUE(up->isEnabled());
  EXPECT_EQ(up->text(), QString::fromStdString(Base::Lang::TrFormat("{0}개 보내기", 2)));
  Tests::Shoot(shown, "compare_dialog.png");

  up->click();
  ASSERT_TRUE(Pump([&] { return ended.has_value(); }, 30000));
  EXPECT_EQ(ended->Copied, 2);
  EXPECT_EQ(status, QString::fromStdString(FolderSync::EndText(true, *ended)));
  EXPECT_EQ(Pylonar::Tests::ReadFile(remote / "sub/b.txt"), "b");

  // Only the server's file differs now; after fetching it nothing does.
  UI::Modal* previous = shown;
  tools->Compare(true);
  ASSERT_TRUE(Pump([&] { return shown != previous && shown != nullptr; }));
  down = shown->findChild<QPushButton*>("downloadButton");
  EXPECT_EQ(down->text(), QString::fromStdString(Base::Lang::TrFormat("{0}개 받기", 1)));
  EXPECT_FALSE(shown->findChild<QPushButton*>("uploadButton")->isEnabled());
  ended.reset();
  down->click();
  ASSERT_TRUE(Pump([&] { return ended.has_value(); }, 30000));
  EXPECT_EQ(Pylonar::Tests::ReadFile(local / "server.txt"), "s");
  previous = shown;
  tools->Compare(true);
  ASSERT_TRUE(Pump([&] { return shown != previous && shown != nullptr; }));
  EXPECT_TRUE(shown->findChild<QWidget*>("nothingDiffers"));
  EXPECT_FALSE(shown->findChild<QPushButton*>("uploadButton")->isEnabled());
  EXPECT_FALSE(shown->findChild<QPushButton*>("downloadButton")->isEnabled());

  // A local folder that went away ends with the failure text; the next request may start.
  fs::create_directories(local / "gone");
  localPane->Navigate((local / "gone").string());
  fs::remove(local / "gone");
  previous = shown;
  tools->Compare(false);
  ASSERT_TRUE(Pump([&] { return !tools->Comparing(); }));
  EXPECT_EQ(shown, previous);
  EXPECT_TRUE(status.startsWith(QString::fromStdString(Base::Lang::Tr("비교하지 못했습니다: ")))) << status.toStdString();
}

TEST_F(ToolsTest, TwoThousandOfManyRowsAreShownSplitBetweenTheSections) {
  std::vector<FolderCompare::CompareRow> rows;
  for (int i = 0; i < 2500; ++i) {
    FolderCompare::CompareRow r;
    r.Path = "f" + std::to_string(i);
    r.Upload = i % 2 == 0;
    if (r.Upload)
      r.Local = FolderCompare::LocalFile{"/l/" + r.Path, 1, T};
    else
      r.Remote = Entry{r.Path, "/r/" + r.Path, {}};
    r.State = "x";
    rows.push_back(r);
  }
  std::unique_ptr<UI::Modal> dialog(tools->CompareDialog("/l", "/r", rows));
  EXPECT_TRUE(dialog->findChild<QWidget*>("moreRows"));
  auto* up = dialog->findChild<QPushButton*>("uploadButton");
  auto* down = dialog->findChild<QPushButton*>("downloadButton");
  EXPECT_EQ(up->text(), QString::fromStdString(Base::Lang::TrFormat("{0}개 보내기", 1000)));
  EXPECT_EQ(down->text(), QString::fromStdString(Base::Lang::TrFormat("{0}개 받기", 1000)));
}

TEST_F(ToolsTest, PlacesBarAndScreenshot) {
  // The home folder is a default place: with the local pane there the star is the filled one.
  ASSERT_TRUE(localPane->Navigate(Sys::HomeDir().string())) << Sys::HomeDir();
  auto* star = places->findChild<QToolButton*>("placeStar");
  ASSERT_TRUE(star);
  EXPECT_EQ(star->toolTip(), QString::fromStdString(Base::Lang::Tr("장소에서 빼기")));
  localPane->Navigate(local.string());
  tools->TogglePlace();
  EXPECT_EQ(L::LoadPlaces(host->Host()).back().Path, local.string());
  L::Slots held{};
  held[0] = local.string();
  held[1] = "/srv/applications";
  L::SaveSlots(host->Host(), Side::Local, held);
  L::SavePairs(host->Host(), {{"site", local.string(), remote.string()}, {"logs", "/var/log", "/var/log"}});
  tools->RenderSlots();
  tools->RenderPairs();
  Tests::Shoot(&window, "folder_tools.png");
}

}  // namespace
}  // namespace Pylonar::Sftp
