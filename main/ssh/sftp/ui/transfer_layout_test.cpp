// The transfer window's layout over two stand-in panes: the width of each layout, what each
// shows, the narrow layout's one side with its switch and transfer button, and the folder
// tools' controls only where the tools are.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/kit_test_app.h"
#include "main/ssh/sftp/ui/transfer_layout.h"

namespace Pylonar::Sftp {
namespace {

using Base::Lang;

QString T(const char* text) { return QString::fromStdString(Lang::Tr(text)); }

struct LayoutFixture : Pylonar::Tests::WithKitApp, ::testing::Test {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QWidget* local = new QWidget;
  QWidget* remote = new QWidget;
  std::vector<TransferLayout::Mode> laidOut;
  int uploads = 0, downloads = 0;
  std::unique_ptr<TransferLayout> layout;

  void SetUp() override {
    layout = std::make_unique<TransferLayout>(local, remote, "box",
                                              TransferLayout::Neighbours{.upload = [this] { ++uploads; },
                                                                         .download = [this] { ++downloads; },
                                                                         .laidOut = [this](TransferLayout::Mode m) {
                                                                           laidOut.push_back(m);
                                                                         }});
    // The window puts the slot buttons in the panes' headers.
    (new QVBoxLayout(local))->addWidget(layout->LocalSlotButton());
    (new QVBoxLayout(remote))->addWidget(layout->RemoteSlotButton());
    auto* v = new QVBoxLayout(window.get());
    v->addWidget(layout->SwitchBar());
    v->addWidget(layout->Body(), 1);
    v->addWidget(layout->BottomBar());
    window->resize(1120, 720);
    window->show();
  }
  // The grid column and span of a pane's card.
  std::pair<int, int> Column(QWidget* card) {
    int row, col, rowSpan, colSpan;
    auto* grid = static_cast<QGridLayout*>(card->parentWidget()->layout());
    grid->getItemPosition(grid->indexOf(card), &row, &col, &rowSpan, &colSpan);
    return {col, colSpan};
  }
};

TEST_F(LayoutFixture, WidthsPickTheLayoutAndEachShowsItsControls) {
  struct Case {
    int width;
    TransferLayout::Mode mode;
  };
  for (Case c : {Case{1000, TransferLayout::Wide}, Case{999, TransferLayout::Medium}, Case{520, TransferLayout::Medium},
                 Case{519, TransferLayout::Narrow}, Case{1120, TransferLayout::Wide}}) {
    layout->ApplyWidth(c.width);
    EXPECT_EQ(layout->LayoutMode(), c.mode) << c.width;
  }
  // Within one layout nothing changes.
  const size_t told = laidOut.size();
  layout->ApplyWidth(1300);
  layout->ApplyWidth(1001);
  EXPECT_EQ(laidOut.size(), told);
  EXPECT_EQ(laidOut.back(), TransferLayout::Wide);

  // Wide: rails, captions, both cards in their own columns; no folder tools, so no slots.
  EXPECT_FALSE(layout->LeftRailBox()->isHidden());
  EXPECT_TRUE(layout->LocalSlotButton()->isHidden());
  EXPECT_EQ(layout->Middle()->width(), 80);
  EXPECT_EQ(layout->UploadTile()->size(), QSize(60, 46));
  EXPECT_TRUE(layout->SwitchBar()->isHidden());
  EXPECT_EQ(Column(layout->LocalCard()), std::pair(1, 1));
  EXPECT_EQ(Column(layout->RemoteCard()), std::pair(3, 1));
  // Medium: no rails, bare tiles.
  layout->ApplyWidth(700);
  EXPECT_TRUE(layout->LeftRailBox()->isHidden());
  EXPECT_TRUE(layout->LocalSlotButton()->isHidden());
  EXPECT_EQ(layout->Middle()->maximumWidth(), 48);
  EXPECT_EQ(layout->UploadTile()->size(), QSize(40, 36));
  // Narrow: no middle column, the switch above and the transfer button below.
  layout->ApplyWidth(400);
  EXPECT_TRUE(layout->Middle()->isHidden());
  EXPECT_FALSE(layout->SwitchBar()->isHidden());
  EXPECT_FALSE(layout->BottomBar()->isHidden());
}

TEST_F(LayoutFixture, TheNarrowLayoutShowsOneSideAndMovesItsSelection) {
  layout->ApplyWidth(400);
  layout->ShowSelection(true, 3, 1);
  EXPECT_EQ(layout->NarrowTransfer()->text(), QString::fromStdString(Lang::TrFormat("{0}개 올리기", int64_t{3})) + QString::fromUtf8("  \xE2\x86\x92"));
  layout->NarrowTransfer()->click();
  EXPECT_EQ(uploads, 1);
  // The remote side covers the three middle columns; the button now downloads.
  layout->SwitchRemote()->click();
  EXPECT_TRUE(layout->RemoteShown());
  EXPECT_TRUE(layout->LocalCard()->isHidden());
  EXPECT_FALSE(layout->RemoteCard()->isHidden());
  EXPECT_EQ(Column(layout->RemoteCard()), std::pair(1, 3));
  EXPECT_TRUE(layout->SwitchRemote()->property("shown").toBool());
  EXPECT_FALSE(layout->SwitchLocal()->property("shown").toBool());
  EXPECT_EQ(layout->NarrowTransfer()->text(), QString::fromUtf8("\xE2\x86\x90  ") + T("내려받기"));
  layout->NarrowTransfer()->click();
  EXPECT_EQ(downloads, 1);
  // Nothing chosen or no connection: the button is off.
  layout->ShowSelection(true, 3, 0);
  EXPECT_FALSE(layout->NarrowTransfer()->isEnabled());
  layout->ShowSelection(false, 3, 2);
  EXPECT_FALSE(layout->NarrowTransfer()->isEnabled());
  EXPECT_FALSE(layout->UploadTile()->isEnabled());
  // Widening shows both in their own columns; narrowing again shows the side shown last.
  layout->ApplyWidth(1100);
  EXPECT_FALSE(layout->LocalCard()->isHidden());
  EXPECT_FALSE(layout->RemoteCard()->isHidden());
  EXPECT_EQ(Column(layout->RemoteCard()), std::pair(3, 1));
  layout->ApplyWidth(400);
  EXPECT_TRUE(layout->RemoteShown());
  EXPECT_TRUE(layout->LocalCard()->isHidden());
}

TEST_F(LayoutFixture, TheFolderToolsControlsShowOnlyWithTheToolsAndInTheirLayout) {
  EXPECT_TRUE(layout->PairsButton()->isHidden());
  EXPECT_TRUE(layout->PairsLabel()->isHidden());
  layout->ShowFolderTools(true);
  struct Case {
    int width;
    bool slotButtons, pairsLabel;
  };
  for (Case c : {Case{1100, false, true}, Case{700, true, false}, Case{400, true, false}, Case{1100, false, true}}) {
    layout->ApplyWidth(c.width);
    EXPECT_EQ(!layout->LocalSlotButton()->isHidden(), c.slotButtons) << c.width;
    EXPECT_EQ(!layout->RemoteSlotButton()->isHidden(), c.slotButtons) << c.width;
    EXPECT_EQ(!layout->PairsLabel()->isHidden(), c.pairsLabel) << c.width;
  }
}

}  // namespace
}  // namespace Pylonar::Sftp
