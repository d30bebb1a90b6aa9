// The SFTP side column of a session view: its width rules, hiding without closing, replacing
// the panel for another file host, and the dragged width kept in the view's setting.
#include <gtest/gtest.h>

#include <QSplitter>
#include <QToolButton>

#include <set>

#include "main/base/lang.h"

#include "main/base/prefs.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/side_column.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"

namespace Pylonar::Sftp {
namespace {

TEST(SideColumn, PanelWidths) {
  struct Case {
    int stored, available, width;
  } cases[] = {{0, 1000, 340}, {0, 2000, 360}, {0, 500, 250}, {100, 1000, 220}, {900, 1000, 700}, {900, 250, 220}, {300, 1000, 300}};
  for (const auto& c : cases) EXPECT_EQ(SideColumn::PanelWidth(c.stored, c.available), c.width) << c.stored << " of " << c.available;
}

// A file host that never connects (the panel shows its cannot-connect card).
class Unreachable : public IFileHost {
 public:
  Hosts::Host Host() const override {
    Hosts::Host h;
    h.Address = "192.0.2.1";
    return h;
  }
  std::unique_ptr<SftpClient> OpenSftp() override { throw FileHostError("unreachable"); }
  std::optional<std::string> Run(const std::string&, int) override { return std::nullopt; }
  void SendText(const std::string&) override {}
};

TEST(SideColumn, HidesWithoutClosingAndReplacesForAnotherHost) {
  Pylonar::Tests::KitApp();
  QWidget view;
  Unreachable first, second;
  SideColumn side(&view, "testSidePanelWidth", {});
  side.SetContent(new QWidget);
  view.resize(1000, 600);
  view.show();
  QSplitter& split = *side.Split();
  side.Fit(1000);
  EXPECT_FALSE(side.Shown());
  EXPECT_EQ(side.Panel(), nullptr);

  side.Show(&first);
  SftpPanel* panel = side.Panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(side.Shown());
  EXPECT_EQ(split.indexOf(panel), 1);
  // The splitter takes its handle's width out of the panes.
  EXPECT_NEAR(split.sizes().value(1), 340, split.handleWidth());

  side.Hide();
  EXPECT_FALSE(side.Shown());
  EXPECT_FALSE(panel->isVisible());
  side.Show(&first);
  EXPECT_EQ(side.Panel(), panel);

  // A dragged width is stored and used from then on.
  split.setSizes({600, 400});
  emit split.splitterMoved(600, 1);
  EXPECT_EQ(Base::Prefs::GetInt("testSidePanelWidth", 0), panel->width());
  int dragged = panel->width();
  side.Fit(1000);
  EXPECT_NEAR(split.sizes().value(1), dragged, split.handleWidth());

  QPointer<SftpPanel> old(panel);
  side.Show(&second);
  EXPECT_TRUE(old.isNull());
  ASSERT_NE(side.Panel(), nullptr);
  EXPECT_EQ(side.Host(), &second);
  EXPECT_EQ(split.count(), 2);

  side.Close();
  EXPECT_EQ(side.Panel(), nullptr);
  EXPECT_FALSE(side.Shown());
  EXPECT_EQ(split.count(), 1);
}

// The side panel moves files as the transfer window's does: its tool row has the upload and
// new-folder buttons that only a panel with file actions shows.
TEST(SideColumn, ThePanelHasTheFileActions) {
  Pylonar::Tests::KitApp();
  QWidget view;
  Unreachable host;
  SideColumn side(&view, "testSidePanelWidth", {});
  side.SetContent(new QWidget);
  view.resize(1000, 600);
  view.show();
  side.Show(&host);
  ASSERT_NE(side.Panel(), nullptr);
  std::set<QString> tips;
  for (auto* b : side.Panel()->findChildren<QToolButton*>()) tips.insert(b->toolTip());
  for (const char* tool : {"올리기", "새 폴더"})
    EXPECT_TRUE(tips.count(QString::fromStdString(Base::Lang::Tr(tool)))) << tool;
  side.Close();
}

}  // namespace
}  // namespace Pylonar::Sftp
