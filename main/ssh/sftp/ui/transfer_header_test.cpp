// The transfer window's header: the address it shows by the host's port, the badge's word and
// tip for each state of the connection, and what its comparison menu asks of the window.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <QMenu>
#include <QPushButton>

#include "main/base/lang.h"
#include "main/kit/kit_test_app.h"
#include "main/ssh/sftp/ui/transfer_header.h"

namespace Pylonar::Sftp {
namespace {

using Base::Lang;

// A host with a fixed user and address, so that only the port varies between cases.
Hosts::Host At(int port) {
  Hosts::Host h;
  h.Address = "127.0.0.1";
  h.Port = port;
  h.User = "ops";
  return h;
}

struct HeaderTest : Pylonar::Tests::WithKitApp, ::testing::Test {};

TEST_F(HeaderTest, TheAddressShowsOnlyAnUnusualPort) {
  struct Case {
    int port;
    const char* address;
  };
  // Port 0 has to read like 22, while 23 shows that only the exact default is dropped, not ports
  // near it.
  for (Case c : {Case{22, "ops@127.0.0.1"}, Case{0, "ops@127.0.0.1"}, Case{2222, "ops@127.0.0.1:2222"}, Case{23, "ops@127.0.0.1:23"}}) {
    EXPECT_EQ(TransferHeader::AddressFor(At(c.port)).toStdString(), c.address) << c.port;
  }
  TransferHeader header("files", At(22), {});
  EXPECT_EQ(header.AddressText().toStdString(), "ops@127.0.0.1");
  Hosts::Host other = At(2200);
  other.User = "root";
  header.ShowAddress(other);
  EXPECT_EQ(header.AddressText().toStdString(), "root@127.0.0.1:2200");
}

TEST_F(HeaderTest, TheBadgeSaysTheStateWithTheDetailAsItsTip) {
  TransferHeader header("files", At(22), {});
  // Checked before any ShowState call here: this word comes from the constructor.
  EXPECT_EQ(header.BadgeText().toStdString(), Lang::Tr("연결 중"));
  struct Case {
    std::optional<bool> state;
    const char* word;
    const char* detail;
  };
  // The order matters: the last case follows a failure with the tip "refused", so it also checks
  // that an empty detail clears the tip.
  for (Case c : {Case{true, "연결됨", ""}, Case{false, "실패", "refused"}, Case{std::nullopt, "연결 중", ""}}) {
    header.ShowState(c.state, c.detail);
    EXPECT_EQ(header.BadgeText().toStdString(), Lang::Tr(c.word));
    EXPECT_EQ(header.Badge()->toolTip().toStdString(), c.detail);
  }
}

TEST_F(HeaderTest, TheComparisonMenuAsksForOneFolderOrWithItsSubfolders) {
  std::vector<bool> asked;
  // Only compare is set; askUser stays empty, which the header allows.
  TransferHeader header("files", At(22), {.compare = [&](bool subfolders) { asked.push_back(subfolders); }});
  header.show();
  for (int entry : {0, 1}) {
    header.CompareButton()->click();
    // Relies on click() having returned with the menu still there as a child of the header.
    auto menus = header.findChildren<QMenu*>();
    ASSERT_EQ(menus.size(), 1);
    ASSERT_EQ(menus[0]->actions().size(), 2);
    menus[0]->actions().at(entry)->trigger();
    // Deleted at once, not later by the event loop, so the next round again finds exactly one
    // menu.
    delete menus[0];
  }
  // Entry 0 asks without sub-folders, entry 1 with them.
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace Pylonar::Sftp
