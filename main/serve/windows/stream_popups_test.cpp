// Popups of a picked window: real windows under Xvfb and openbox, scans run by hand.
#include "main/serve/windows/stream_popups.h"

#include "main/base/sealing.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/windows/test_desktop.h"

namespace Pylonar::Companion {

namespace {

using Json = nlohmann::json;
namespace P = StreamProtocol;

// The view callback returns the target's own place and size, so expected fractions follow from
// 100, 100 and 500 x 400. The target is read through bound_, which lets a test drop it between
// scans.
class PopupTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A skip or failure in the base SetUp only returns from that function, so it has to be checked
    // before windows are made.
    if (IsSkipped() || HasFatalFailure()) return;
    app_ = std::make_unique<StandIn>();
    target_ = Show({.x = 100, .y = 100, .width = 500, .height = 400, .title = "app", .pid = app_->Pid()});
    bound_ = target_;
    popups_ = std::make_unique<StreamPopups>([this] { return bound_.load(); },
                                             [] { return StreamPopups::View{true, 100, 100, 500, 400}; },
                                             [this](const Json& m) { sent_.push_back(m); });
  }
  void TearDown() override {
    popups_.reset();
    app_.reset();
    DesktopTest::TearDown();
  }
  // Carries the target's process id, without which FindPopups would pass it over.
  Window Popup(int x, int y, int w, int h, unsigned long colour = 0xcc3333) {
    return Show({.x = x, .y = y, .width = w, .height = h, .title = "", .pid = app_->Pid(), .popup = true,
                 .colour = colour});
  }
  // Empties the list as it reads, so each call sees only the messages since the one before.
  std::vector<Json> Take() { return std::exchange(sent_, {}); }

  std::unique_ptr<StandIn> app_;
  Window target_ = 0;
  std::atomic<uint64_t> bound_{0};
  std::unique_ptr<StreamPopups> popups_;
  std::vector<Json> sent_;
};

}  // namespace

TEST_F(PopupTest, AMenuIsSentWithItsPictureOnceAndItsClosingIsTold) {
  // The loop waits 200 ms between scans while nothing is known, 100 ms once a popup is.
  std::vector<int64_t> waits;
  // Counts calls of stopped, not scans. Run asks twice a round, before and after the wait: values
  // 0 to 3 let two rounds through and 4 ends the loop.
  int scans = 0;
  const Window menu = Popup(150, 160, 120, 90);
  popups_->Run([&] { return scans++ >= 4; }, [&](int64_t ms) { waits.push_back(ms); });
  EXPECT_EQ(waits, (std::vector<int64_t>{200, 100}));
  std::vector<Json> m = Take();
  ASSERT_EQ(m.size(), 1u) << "sent in the first scan, nothing in the second";
  EXPECT_EQ(m[0]["type"], P::PopupShown);
  EXPECT_EQ(m[0]["order"], 0);
  EXPECT_DOUBLE_EQ(m[0][P::X].get<double>(), 50.0 / 500);
  EXPECT_DOUBLE_EQ(m[0][P::Y].get<double>(), 60.0 / 400);
  EXPECT_DOUBLE_EQ(m[0][P::PopupW].get<double>(), 120.0 / 500);
  EXPECT_EQ(m[0]["pixelWidth"], 120);
  EXPECT_EQ(m[0]["pixelHeight"], 90);
  const auto png = Base::Sealing::Base64Decode(m[0][P::Picture].get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(popups_->Known(), 0u) << "the loop forgets its popups when it ends";

  // Run emptied the table when it ended, so this scan treats the open menu as new and sends it
  // again under a fresh id.
  popups_->Scan();
  const int32_t id = Take().at(0)["id"];
  popups_->Scan();
  EXPECT_TRUE(Take().empty()) << "an unchanged popup costs no traffic";
  // Changes the pixels but not the rectangle, so only the hash can cause the next message.
  client_->Paint(menu, 0x33cc33);
  popups_->Scan();
  m = Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["id"], id);
  EXPECT_TRUE(m[0].contains(P::Picture)) << "new pixels";
  // The viewer's pointer on it, outside its edges, lands on its nearest pixel.
  int32_t x = 0, y = 0;
  // x is 100 - 0.5 * 500 = -150, clamped to the left edge 150; y is 100 + 0.2 * 400 = 180, already
  // inside the menu.
  ASSERT_TRUE(popups_->MapPoint(id, -0.5, 0.2, &x, &y));
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 180);
  EXPECT_TRUE(popups_->IsOnPopup(150, 160));
  EXPECT_FALSE(popups_->IsOnPopup(270, 160)) << "the right edge is outside";
  EXPECT_FALSE(popups_->MapPoint(id + 1, 0.5, 0.5, &x, &y));

  client_->Close(menu);
  // The close takes effect in its own time, so the scan waits until the window no longer exists.
  ASSERT_TRUE(Eventually([&] { return !XWindows::IsWindow(menu); }));
  popups_->Scan();
  m = Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], (Json{{P::Type, P::PopupClosed}, {P::Id, id}}));
  popups_->Scan();
  EXPECT_TRUE(Take().empty());
}

TEST_F(PopupTest, PopupsAreClippedToTheMonitorAndTheLargestTwentyFourGoInStackingOrder) {
  const Window edge = Popup(964, 700, 100, 100);   // 60 x 68 inside the 1024 x 768 screen
  const Window sliver = Popup(1021, 100, 50, 50);  // 3 pixels inside: ignored
  popups_->Scan();
  std::vector<Json> m = Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["pixelWidth"], 60);
  EXPECT_EQ(m[0]["pixelHeight"], 68);
  client_->Close(edge);
  client_->Close(sliver);
  // Flushes the closing of the edge popup, so the counts below start from an empty table.
  popups_->Scan();
  Take();

  // 30 popups of growing size: the 24 largest (the last 24 shown), top of the stack first.
  std::vector<Window> shown;
  // Sizes run from 20 to 49, and each new popup lies above the earlier ones. The cut therefore
  // removes the six at the bottom, and shown[29] comes first and shown[6] last.
  for (int i = 0; i < 30; ++i) shown.push_back(Popup(20 + i * 3, 20 + i * 3, 20 + i, 20 + i));
  const auto found = StreamPopups::FindPopups(target_);
  ASSERT_EQ(found.size(), 24u);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(found[i], shown[29 - i]) << i;

  popups_->Scan();
  EXPECT_EQ(Take().size(), 24u);
  // The follower lets go: every popup is gone in the next scan.
  bound_ = 0;
  // A target of 0 gives Scan an empty list, which turns each of the 24 entries into a closed
  // message and sends nothing else.
  popups_->Scan();
  m = Take();
  EXPECT_EQ(m.size(), 24u);
  for (const auto& g : m) EXPECT_EQ(g["type"], P::PopupClosed);
}

// Three windows test the rules apart: the dialog has the right process and an owner, the second
// window has the process but is neither owned nor unmanaged, and the last is unmanaged but of
// another process.
TEST_F(PopupTest, OwnedDialogsCountAndOtherProgramsWindowsDoNot) {
  StandIn other;
  const Window dialog = Show({.x = 200, .y = 200, .width = 200, .height = 120, .title = "dialog",
                              .pid = app_->Pid(), .owner = target_});
  const Window managed = Show({.x = 250, .y = 250, .width = 200, .height = 120, .title = "second", .pid = app_->Pid()});
  Show({.x = 300, .y = 300, .width = 50, .height = 50, .title = "", .pid = other.Pid(), .popup = true});
  const auto found = StreamPopups::FindPopups(target_);
  EXPECT_EQ(found, std::vector<uint64_t>{dialog}) << "managed " << managed;
}

}  // namespace Pylonar::Companion
