// The SSH view's side panels moving between the view's own column, the main window's two places
// and a window of their own, over a real sshd; a plain widget with two places stands in for the
// main window.
#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/ssh/session/side_panels.h"
#include "main/ssh/session/testdata/ssh_view_fixture.h"

namespace Pylonar::Ssh {
namespace {

using Hosts::Host;
using Kind = SidePanels::Kind;
using Tests::SshViewTest;

class SshViewPanelsTest : public SshViewTest {
 protected:
  void SetUp() override {
    SshViewTest::SetUp();
    if (IsSkipped()) return;
    for (Kind k : {Kind::Sftp, Kind::Commands}) {
      Base::Prefs::SetString(SidePanels::PlacementKey(k), SidePanels::InView);
      Base::Prefs::SetString(SidePanels::BeforeWindowKey(k), SidePanels::InView);
    }
    main_ = std::make_unique<QWidget>();
    right_ = new QWidget(main_.get());
    bottom_ = new QWidget(main_.get());
    new QVBoxLayout(right_);
    new QVBoxLayout(bottom_);
    main_->resize(1200, 800);
    neighbours_ = [this](SshView::Neighbours& n) {
      n.mainPlace = [this](const SshView&, bool bottom) -> QWidget* {
        return current_ ? (bottom ? bottom_ : right_) : nullptr;
      };
      n.mainPlacesChanged = [this](const SshView&, int w, int h) { sizes_ = {w, h}; };
    };
  }
  std::unique_ptr<QWidget> main_;
  QWidget* right_ = nullptr;
  QWidget* bottom_ = nullptr;
  bool current_ = true;  // the view is the main window's current tab
  std::pair<int, int> sizes_{-1, -1};
};

TEST_F(SshViewPanelsTest, APanelMovesToTheMainWindowsPlacesAndItsOwnWindowAndBack) {
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  auto view = MakeView(h, std::string());
  view->resize(900, 600);
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
  view->ToggleSftpPanel();
  QWidget* panel = view->Panels().Widget(Kind::Sftp);
  ASSERT_TRUE(panel);
  EXPECT_TRUE(view->isAncestorOf(panel));

  // The main window's bottom place, at its size; right takes the main window's share of the width.
  view->Panels().SetPlacement(Kind::Sftp, SidePanels::MainBottom);
  EXPECT_EQ(panel->parentWidget(), bottom_);
  EXPECT_EQ(sizes_.second, SidePanels::BottomHeight(800));
  view->Panels().SetPlacement(Kind::Sftp, SidePanels::MainRight);
  EXPECT_EQ(panel->parentWidget(), right_);
  EXPECT_EQ(sizes_.first, SidePanels::PanelWidth(Kind::Sftp, 0, 1200, true));
  EXPECT_EQ(bottom_->findChildren<QWidget*>().size(), 0u);

  // Another tab comes to the front: the panel waits in the view, and comes back with it.
  current_ = false;
  view->Panels().Place();
  EXPECT_TRUE(view->isAncestorOf(panel));
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(view->Panels().Placement(Kind::Sftp), SidePanels::InView);
  current_ = true;
  view->Panels().Place();
  EXPECT_EQ(panel->parentWidget(), right_);

  // A window of its own; closing it by hand puts the panel where it was before the window.
  view->Panels().SetPlacement(Kind::Sftp, SidePanels::OwnWindow);
  ASSERT_TRUE(view->Panels().WindowWidget());
  EXPECT_EQ(panel->window(), view->Panels().WindowWidget());
  EXPECT_TRUE(view->Panels().WindowWidget()->windowTitle().contains(QString::fromStdString(h.Title())));
  EXPECT_EQ(Base::Prefs::GetString(SidePanels::BeforeWindowKey(Kind::Sftp), ""), SidePanels::MainRight);
  EXPECT_TRUE(right_->findChildren<QWidget*>().empty());
  view->Panels().WindowWidget()->close();
  EXPECT_FALSE(view->Panels().WindowWidget());
  EXPECT_EQ(panel->parentWidget(), right_);
  EXPECT_FALSE(panel->isHidden());

  // From the view's own column into the window and closed: back in the view.
  view->Panels().SetPlacement(Kind::Sftp, SidePanels::InView);
  view->Panels().SetPlacement(Kind::Sftp, SidePanels::OwnWindow);
  ASSERT_TRUE(view->Panels().WindowWidget());
  view->Panels().WindowWidget()->close();
  EXPECT_TRUE(view->isAncestorOf(panel));
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(view->Panels().Placement(Kind::Sftp), SidePanels::InView);

  // Hidden, the panel goes home and the places are empty.
  view->Panels().SetPlacement(Kind::Sftp, SidePanels::MainBottom);
  ASSERT_EQ(panel->parentWidget(), bottom_);
  view->ToggleSftpPanel();
  EXPECT_TRUE(view->isAncestorOf(panel));
  EXPECT_TRUE(panel->isHidden());
  EXPECT_EQ(sizes_, std::make_pair(0, 0));

  // Closing the view while its panel sits in a place leaves nothing of it behind there.
  view->ToggleSftpPanel();
  ASSERT_EQ(panel->parentWidget(), bottom_);
  view->Close();
  view.reset();
  EXPECT_TRUE(bottom_->findChildren<QWidget*>().empty());
}

}  // namespace
}  // namespace Pylonar::Ssh
