// The folder tools inside a real transfer window over Debian's sshd: the window shows its
// compare button, pairs label, rails and places bar once the tools are made; its digit keys,
// slot buttons, pairs menu and compare button reach the tools, and a sync run holds the
// window's group.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "main/ssh/sftp/folders/testdata/tree_fixture.h"
#include "main/ssh/sftp/folders/ui/folder_cell.h"
#include "main/ssh/sftp/folders/ui/window_folders.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"
#include "main/kit/modal.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using L = FolderLists;
using Side = FolderLists::Side;
using Tests::Pump;

// Each case starts with a shown window connected to the fixture's sshd and both panes on the
// tree's folders. The window owns the folder tools, so `folders` is a borrowed pointer that ends
// with it, while `shown` belongs to the fixture.
struct WindowFoldersTest : Pylonar::Tests::WithKitApp, Tests::TreeFixture {
  std::unique_ptr<TransferWindow> window;
  WindowFolders* folders = nullptr;
  UI::Modal* shown = nullptr;

  void SetUp() override {
    Tests::TreeFixture::SetUp();
    if (IsSkipped()) return;
    Tests::RecordHostKey(server);
    // The cases compare this path as text with the pane's folder, so symbolic links in it are
    // resolved first.
    local = fs::canonical(local);
    Hosts::Host h = Tests::HostFor(server);
    h.Id = "win-1";
    h.Name = "web";
    h.PrivateKey = server.BootKey();
    TransferWindow::Neighbours neighbours;
    // The raw pointer is taken before ownership passes to the window. Prompt answers at once and
    // Present only keeps the dialog, so no case blocks in a modal loop; a newer dialog replaces
    // and deletes the earlier one.
    neighbours.makeFolders = [this](TransferWindow& w) {
      auto made = std::make_unique<WindowFolders>(w);
      folders = made.get();
      folders->Tools().Prompt = [](const QString&, const QString&, const QString&) { return QString("site"); };
      folders->Tools().Present = [this](UI::Modal* m) {
        delete shown;
        shown = m;
      };
      return made;
    };
    window = std::make_unique<TransferWindow>(h, TransferWindow::PasswordSource{}, neighbours);
    window->resize(TransferWindow::Width, TransferWindow::Height);
    window->show();
    // The remote pane must be connected and have reported its first folder before it is sent to
    // the fixture's own.
    ASSERT_TRUE(Pump([&] { return window->Remote()->Connected() && !window->Remote()->Folder().empty(); }, 30000));
    ASSERT_TRUE(window->Local()->Navigate(local.string()));
    window->Remote()->Navigate(remote.string());
    ASSERT_TRUE(Pump([&] { return window->Remote()->Folder() == remote.string(); }));
  }
  // The dialog goes first, while the window and tools its buttons use still exist. The window is
  // null when SetUp was skipped.
  void TearDown() override {
    delete shown;
    if (window) window->Remote()->Close();
    window.reset();
  }
  // Hands the event straight to the window's handler, so neither keyboard focus nor the event loop
  // matters; the result tells whether the key was taken.
  bool Key(int key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    return window->OnKeyDown(&e);
  }
  // Cells are named by their key, not their position: slot 10 is "slot0".
  FolderCell* Cell(QWidget* rail, int digit) { return rail->findChild<FolderCell*>(QString("slot%1").arg(digit)); }
};

TEST_F(WindowFoldersTest, TheWindowShowsTheToolsAndItsKeysAndSlotButtonsReachThem) {
  // Wide: the rails stand in the window's rail columns, the middle column has the pairs bar.
  EXPECT_EQ(window->Layout().LayoutMode(), TransferLayout::Wide);
  EXPECT_TRUE(window->Header().CompareButton()->isVisible());
  EXPECT_TRUE(window->Header().CompareButton()->isEnabled());
  EXPECT_TRUE(window->Layout().PairsLabel()->isVisible());
  ASSERT_TRUE(Cell(window->Layout().LeftRailBox(), 1) && Cell(window->Layout().RightRailBox(), 0));
  EXPECT_TRUE(Pump([&] { return Cell(window->Layout().LeftRailBox(), 1)->isVisible(); }));
  EXPECT_TRUE(window->PlacesBar()->findChild<QToolButton*>("placeStar"));
  EXPECT_TRUE(window->Layout().Middle()->findChild<QWidget*>("addPair"));

  // The window's digit keys keep the folders; the slot buttons of the medium layout show them.
  EXPECT_TRUE(Key(Qt::Key_3, Qt::ControlModifier));
  EXPECT_TRUE(Key(Qt::Key_0, Qt::AltModifier));
  EXPECT_FALSE(Key(Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier));
  // Saved slots count from zero: key 3 is slot 3 at index 2, and key 0 is slot 10 at index 9.
  EXPECT_EQ(L::LoadSlots(window->SavedHost(), Side::Local)[2], local.string());
  EXPECT_EQ(L::LoadSlots(window->SavedHost(), Side::Remote)[9], remote.string());
  EXPECT_TRUE(Cell(window->Layout().LeftRailBox(), 3)->Current);
  window->resize(800, TransferWindow::Height);
  ASSERT_TRUE(Pump([&] { return window->Layout().LayoutMode() == TransferLayout::Medium; }));
  EXPECT_FALSE(window->Layout().LeftRailBox()->isVisible());
  EXPECT_TRUE(window->Layout().LocalSlotButton()->isVisible());
  // This text is a copy: RenderSlots carries it from the tools' own unplaced button to the
  // window's.
  EXPECT_EQ(window->Layout().LocalSlotButton()->text(), QString(FolderTools::SlotMark) + "3");
  EXPECT_EQ(window->Layout().RemoteSlotButton()->text(), QString(FolderTools::SlotMark) + "0");
  fs::create_directories(local / "elsewhere");
  ASSERT_TRUE(window->Local()->Navigate((local / "elsewhere").string()));
  // The new folder is in no slot, so the digit disappears. Nothing here asks for a redraw, which
  // shows that the window forwards the folder change.
  EXPECT_EQ(window->Layout().LocalSlotButton()->text(), QString(FolderTools::SlotMark));
  // The menu deletes itself only on closing, and it is never opened here, so the pointer frees it
  // before the window goes.
  std::unique_ptr<QMenu> menu(folders->SlotMenu(false, window.get()));
  ASSERT_EQ(menu->parentWidget(), window.get());
  menu->actions()[2]->trigger();  // slot 3
  EXPECT_EQ(window->Local()->Folder(), local.string());
  EXPECT_EQ(window->Layout().LocalSlotButton()->text(), QString(FolderTools::SlotMark) + "3");
}

TEST_F(WindowFoldersTest, ThePairsMenuAddsUsesAndLinksThroughTheTools) {
  std::unique_ptr<QMenu> menu(window->PairsMenu());
  QList<QAction*> acts = menu->actions();
  // Two entries hold only while no pair is saved for this host; each saved pair adds its own.
  ASSERT_EQ(acts.size(), 2);  // add, linked browsing
  ASSERT_TRUE(acts[0]->isEnabled());
  acts[0]->trigger();
  ASSERT_EQ(L::LoadPairs(window->SavedHost()).size(), 1u);
  // The menu's switch is the one linked browsing follows.
  acts[1]->trigger();
  EXPECT_TRUE(L::Linked());

  // The entries are fixed when the menu is built, so the new pair needs a fresh one. The actions
  // held from the old menu die with it and are fetched again.
  menu.reset(window->PairsMenu());
  acts = menu->actions();
  ASSERT_EQ(acts.size(), 4);
  EXPECT_EQ(acts[0]->text(), "1  site");
  EXPECT_EQ(acts[0]->font().weight(), QFont::DemiBold);  // the active pair
  EXPECT_TRUE(acts[3]->isChecked());

  // Away from the pair, Shift+1 brings both panes back.
  fs::create_directories(local / "away");
  ASSERT_TRUE(window->Local()->Navigate((local / "away").string()));
  EXPECT_TRUE(Key(Qt::Key_1, Qt::ShiftModifier));
  // The local pane moves during the key call, so no pumping is needed; the remote pane's move is
  // not awaited.
  EXPECT_EQ(window->Local()->Folder(), local.string());
  EXPECT_TRUE(Key(Qt::Key_2, Qt::ShiftModifier));  // no second pair: taken, nothing done
}

TEST_F(WindowFoldersTest, CompareFromTheWindowShowsTheDialogAndItsRunHoldsTheWindowsGroup) {
  // Each file exists on one side only, so the comparison has one row to upload and one to
  // download.
  Local("only-here.txt", "l", 1700000000000);
  Remote("only-there.txt", "r", 1700000000000);
  window->Local()->Reload();
  window->Folders()->Compare(false);
  // The scan runs on its own thread and its dialog arrives through the event loop; if none comes,
  // the status text gives the reason.
  ASSERT_TRUE(Pump([&] { return shown != nullptr; }, 30000)) << window->StatusText().toStdString();
  auto* up = shown->findChild<QPushButton*>("uploadButton");
  ASSERT_TRUE(up && up->isEnabled());
  std::optional<FolderSync::Outcome> ended;
  // Set before the click so the end cannot be missed. It writes to a local variable, so the case
  // has to wait for the run before it returns.
  folders->Tools().SyncEnded = [&](bool, const FolderSync::Outcome& o) { ended = o; };
  up->click();
  ASSERT_TRUE(Pump([&] { return ended.has_value(); }, 30000));
  EXPECT_EQ(ended->How, FolderSync::End::Done);
  EXPECT_TRUE(fs::exists(remote / "only-here.txt"));
  // ToolsOf gave the tools the window's own group, so a run still holding it would be counted
  // here.
  EXPECT_EQ(window->Group().CountRunning(), 0);
}

}  // namespace
}  // namespace Pylonar::Sftp
