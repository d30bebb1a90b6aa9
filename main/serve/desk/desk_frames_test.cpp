// The frames view of an RDP session and the thumbnails, against a recording main window and
// a recording RDP view on the fake clock.
#include "main/serve/desk/desk_control_fixture.h"

namespace Pylonar::Tests {
namespace {

// The frames view's own suite over the remote control's fixture.
class FramesFixture : public ControlFixture {};

TEST(FramesRules, FitSizesScalesAndTheBudgetsSecond) {
  EXPECT_EQ(DeskFrames::FitSide(150), 200);
  EXPECT_EQ(DeskFrames::FitSide(5000), 3840);
  EXPECT_EQ(DeskFrames::FitSide(1023), 1020);
  EXPECT_EQ(DeskFrames::FitSide(0), 200);
  EXPECT_EQ(DeskFrames::FitSide(3843), 3840);
  struct {
    std::optional<int> percent;
    double scale;
    int want;
  } scales[] = {{std::nullopt, 2.0, 150}, {std::nullopt, 3.0, 225}, {std::nullopt, 1.5, 100}, {std::nullopt, 10, 300},
                {130, 2.0, 130},          {99, 2.0, 150},           {501, 3.0, 225}};
  for (const auto& s : scales) EXPECT_EQ(DeskFrames::FitPercent(s.percent, s.scale), s.want) << s.scale;

  const DeviceDesk::Budget b{100'000, 80, 33};
  struct {
    int quality, interval;
    int64_t sent, ms;
    std::pair<int, int> want;
  } seconds[] = {
      {80, 33, 200'000, 1000, {70, 53}},   // over the budget
      {40, 110, 200'000, 1000, {35, 120}}, // not below 35, not above 120
      {35, 120, 20'000, 1000, {40, 110}},  // below a third: back up
      {78, 40, 20'000, 1000, {80, 33}},    // ... not beyond the budget's own
      {60, 60, 50'000, 1000, {60, 60}},    // between: unchanged
      {60, 60, 200'000, 2000, {60, 60}},   // the rate is per second
  };
  for (const auto& s : seconds)
    EXPECT_EQ(DeskFrames::Adapt(s.quality, s.interval, s.sent, s.ms, b), s.want) << s.sent << " " << s.ms;
}

// The JPEG of a frame message: (width, height, blue, green, red) of its middle pixel.
std::tuple<int, int, int, int, int> Decode(const Json& frame) {
  auto bytes = Base::Sealing::Base64Decode(frame["picture"].get<std::string>());
  if (!bytes) return {};
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), &w, &h, &sub, &space);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), px.data(), w, 0, h, TJPF_BGR, 0);
  tjDestroy(tj);
  const size_t mid = (static_cast<size_t>(h / 2) * w + w / 2) * 3;
  return {w, h, px[mid], px[mid + 1], px[mid + 2]};
}

TEST_F(FramesFixture, FramesTilesDecodeFollowTheBudgetAndTheFitOutlivesAClose) {
  ScopedFakeClock clock;
  Run({{"type", "frames-setup"}, {"width", 640}, {"height", 480}});
  EXPECT_TRUE(calls.empty());  // no frames view open

  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  rdp->shape = DeskPointerShape{std::vector<uint8_t>(4 * 4 * 4, 0xff), 4, 4, 1, 2};
  auto [fit, setup, a] = Run({{"type", "frames-setup"}, {"width", 642}, {"height", 481}, {"scale", 2.0}});
  EXPECT_EQ(fit, Lines{"rdp.Fit 640x480 150"});
  ASSERT_EQ(setup.size(), 2u);
  EXPECT_EQ(setup[0], Json({{"type", "frames-setup"}, {"width", 640}, {"height", 480}}));
  EXPECT_EQ(setup[1]["type"], "pointer-shape");
  EXPECT_EQ(setup[1]["hotY"], 2);
  EXPECT_TRUE(setup[1].contains("picture"));
  ASSERT_EQ(rdp->handlers.size(), 1u);

  // The first tile is the whole picture; later ones the union of the changed areas, within the fit.
  sent.clear();
  clock->Advance(33);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "frame");
  const auto [w0, h0, blue, green, red] = Decode(sent[0]);
  EXPECT_EQ(std::make_pair(w0, h0), std::make_pair(640, 480));
  EXPECT_NEAR(blue, 200, 4);
  EXPECT_NEAR(green, 40, 4);
  EXPECT_NEAR(red, 10, 4);
  clock->Advance(33);
  EXPECT_EQ(sent.size(), 1u);  // nothing changed, nothing sent
  rdp->dirty({10, 10, 20, 20});
  rdp->dirty({600, 400, 100, 100});
  clock->Advance(33);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["x"], 10);
  EXPECT_EQ(sent[1]["width"], 630);
  EXPECT_EQ(sent[1]["height"], 470);
  EXPECT_EQ(std::get<0>(Decode(sent[1])), 630);
  // Over the budget the pause grows by 20 ms a second up to 120 ms; back within it, it returns.
  budget.byteBudget = 10;
  auto gaps = [&](int ms) {
    std::vector<int64_t> ticks, out;
    for (int i = 0; i < ms; ++i) {
      const size_t n = rdp->copies.size();
      rdp->dirty({0, 0, 8, 8});
      clock->Advance(1);
      if (rdp->copies.size() > n) ticks.push_back(clock->TickMs());
    }
    for (size_t i = 1; i < ticks.size(); ++i) out.push_back(ticks[i] - ticks[i - 1]);
    return out;
  };
  auto slow = gaps(8000);
  ASSERT_GT(slow.size(), 10u);
  EXPECT_NE(std::find(slow.begin(), slow.end(), 53), slow.end());
  EXPECT_EQ(*std::max_element(slow.begin(), slow.end()), 120);
  EXPECT_EQ(slow.back(), 120);
  budget.byteBudget = 100'000'000;
  auto fast = gaps(3000);
  EXPECT_EQ(fast.back(), 90);  // 10 ms less each second
  // A pointer shape change is sent as it comes; a hidden pointer has no picture.
  rdp->handlers.begin()->second(DeskPointerShape{});
  EXPECT_EQ(sent.back(), Json({{"type", "pointer-shape"}, {"visible", false}, {"hotX", 0}, {"hotY", 0}}));

  // The device goes away: the fit stays for 15 s, and the same device coming back keeps it.
  calls.clear();
  desk->Close();
  EXPECT_TRUE(rdp->handlers.empty());
  EXPECT_EQ(DeskFrames::PendingRestores(), 1u);
  clock->Advance(10'000);
  desk = NewDesk();
  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  Run({{"type", "frames-setup"}, {"width", 640}, {"height", 480}});
  EXPECT_EQ(DeskFrames::PendingRestores(), 0u);
  clock->Advance(20'000);
  EXPECT_TRUE(rdp->fit.has_value());
  // Gone again: after 15 s the session returns to its own size.
  desk->Close();
  clock->Advance(14'999);
  EXPECT_TRUE(rdp->fit.has_value());
  clock->Advance(1);
  EXPECT_FALSE(rdp->fit.has_value());
  EXPECT_EQ(DeskFrames::PendingRestores(), 0u);

  // Close view ends the fit at once; a session that is not connected closes the view.
  desk = NewDesk();
  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  Run({{"type", "frames-setup"}, {"width", 800}, {"height", 600}, {"percent", 200}});
  EXPECT_EQ(calls, Lines{"rdp.Fit 800x600 200"});
  EXPECT_EQ(std::get<0>(Run({{"type", "close-view"}})), Lines{"rdp.EndDeviceFit"});
  EXPECT_FALSE(desk->Frames().Running());
  Run({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  rdp->connected = false;
  auto [lost, closed, a2] = Run({{"type", "frames-setup"}, {"width", 800}, {"height", 600}, {"fit", "native"}});
  EXPECT_EQ(lost, Lines{"rdp.Fit 800x600 150 native"});
  EXPECT_EQ(closed, std::vector<Json>{Json({{"type", "view-closed"}, {"reason", "not-found"}})});
  EXPECT_FALSE(desk->Frames().Running());
}

TEST_F(FramesFixture, ThumbnailsComeEveryFourSecondsWhenChangedAndEndAfterTenMinutes) {
  ScopedFakeClock clock;
  window->pictures = {{"s1", std::vector<uint8_t>(100, 1)}, {"s2", std::vector<uint8_t>(DeskWindow::ThumbnailLimit, 1)}};
  Run({{"type", "thumbs"}, {"on", true}});
  clock->Advance(0);
  EXPECT_EQ(calls, Lines{"Thumbnails 0"});
  ASSERT_EQ(sent.size(), 1u);  // the second picture is too big
  EXPECT_EQ(sent[0]["id"], "s1");
  EXPECT_EQ(sent[0]["picture"], Base::Sealing::Base64Encode(std::string(100, '\1')));
  clock->Advance(3999);
  EXPECT_EQ(calls.size(), 1u);
  clock->Advance(1);
  EXPECT_EQ(calls, (Lines{"Thumbnails 0", "Thumbnails 1"}));  // the digests are kept between turns
  calls.clear();
  for (int i = 0; i < 160; ++i) clock->Advance(4000);
  EXPECT_EQ(calls.size(), 148u);  // 600 s in all
  EXPECT_FALSE(desk->Thumbs().Running());
  Run({{"type", "thumbs"}, {"on", true}});
  clock->Advance(0);
  EXPECT_EQ(calls.size(), 1u);
  Run({{"type", "thumbs"}, {"on", false}});
  clock->Advance(8000);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace Pylonar::Tests
