// The pieces of the stream view one at a time: the size and rate rules, the picture geometry,
// the pointer picture's checks, the pointer window's sizes, premultiply and buffer reuse, and
// the presenter over the real player on Xvfb (with injected player faults).
#include <gtest/gtest.h>

#include <QBuffer>
#include <atomic>

#include "main/remote/viewer/ui/pc_stream_presenter.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/remote/viewer/ui/stream_ui_test_support.h"
#include "testsupport/x264_units.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

namespace T = Pylonar::Tests;
using Size = PcStreamSizing::Size;

// The full-screen size, when given and wide enough, takes the place of the surface size: with 2561
// by 1441 the result is 2560 by 1440 although the surface is only 800 by 600. A height limit keeps
// the proportions, so 2560 by 1440 under a limit of 1080 becomes 2560 * 1080 / 1440 = 1920 wide. A
// limit of 0 means no limit, and a surface too narrow to use falls back to 1920 by 1080.
TEST(StreamViewRules, WantedSizeFollowsTheSurfaceTheFullScreenWindowAndTheHeightLimit) {
  struct Case {
    double w, h, scaling;
    std::optional<Size> full;
    int limit;
    Size want;
  } cases[] = {
      {300, 900, 1, {}, 0, {1920, 1080}},          // too narrow
      {1001, 701, 1, {}, 0, {1000, 700}},          // even
      {800, 600, 1.5, {}, 0, {1200, 900}},         // device pixels
      {800, 600, 1, Size{2561, 1441}, 0, {2560, 1440}},
      {800, 600, 1, Size{318, 900}, 0, {800, 600}},  // a full-screen client under 320 wide is not used
      {2560, 1440, 1, {}, 1080, {1920, 1080}},
      {1920, 1080, 1, {}, 1440, {1920, 1080}},     // a limit above the height keeps the size
      {1920, 1080, 1, {}, 0, {1920, 1080}},
  };
  for (const auto& c : cases) {
    const Size s = PcStreamSizing::WantedSizeOf(c.w, c.h, c.scaling, c.full, c.limit);
    EXPECT_EQ(s.w, c.want.w) << c.w << "x" << c.h;
    EXPECT_EQ(s.h, c.want.h) << c.w << "x" << c.h;
  }
}

// A rate just under a common one goes up to it (59.94 gives 60, 143 gives 144), while one in
// between, such as 75, stays. The result is held between 60 and 240, so 30 and a reported 0 both
// give 60, and 300 gives 240.
TEST(StreamViewRules, MonitorRatesBecomeFrameRates) {
  for (auto [hz, fps] : std::vector<std::pair<double, int>>{
           {59, 60}, {59.94, 60}, {119, 120}, {143, 144}, {164, 165}, {239, 240}, {300, 240}, {30, 60}, {0, 60}, {75, 75}})
    EXPECT_EQ(PcStreamSizing::FpsOfRefresh(hz), fps) << hz;
}

// The scale is the smaller of 1000 / 1920 and 1000 / 1080, so the width fills the area. The height
// is then 1080 * 1000 / 1920 = 562.5, and the rest is split evenly above and below: (1000 - 562.5)
// / 2 = 218.75. A zero side in either the area or the picture gives an empty rectangle.
TEST(StreamViewRules, APictureIsFittedAndCentred) {
  const VideoRect r = FitVideo(1000, 1000, 1920, 1080);
  EXPECT_NEAR(r.scale, 1000.0 / 1920, 1e-9);
  EXPECT_NEAR(r.left, 0, 1e-9);
  EXPECT_NEAR(r.top, 218.75, 1e-9);
  EXPECT_NEAR(r.width, 1000, 1e-9);
  EXPECT_NEAR(r.height, 562.5, 1e-9);
  EXPECT_TRUE(FitVideo(1000, 1000, 0, 0).Empty());
  EXPECT_TRUE(FitVideo(0, 1000, 64, 48).Empty());
}

std::vector<uint8_t> Png(int w, int h, QColor colour = Qt::red) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(colour);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return {bytes.begin(), bytes.end()};
}

// A PNG whose header claims another size.
std::vector<uint8_t> ClaimedSize(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
  // A PNG starts with an 8-byte signature, then the length and type of its first chunk, 4 bytes
  // each, so the width is at byte 16 and the height at byte 20. Both are big-endian: 257 is
  // written as 0, 0, 1, 1.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  // The chunk's checksum still belongs to the old size, so the result serves for header checks and
  // not for decoding. The parameter is a copy, which lets one source picture be used for several
  // claimed sizes.
  return png;
}

TEST(StreamViewRules, PointerPicturesAreCheckedByTheirHeader) {
  const auto png = Png(32, 32);
  EXPECT_TRUE(PcStreamSurface::PointerHeaderFits(png));
  EXPECT_TRUE(PcStreamSurface::PointerHeaderFits(ClaimedSize(png, 256, 256)));
  // 256 is the largest side that passes, and one pixel more in a single direction is enough to be
  // refused.
  EXPECT_FALSE(PcStreamSurface::PointerHeaderFits(ClaimedSize(png, 257, 10)));
  EXPECT_FALSE(PcStreamSurface::PointerHeaderFits(ClaimedSize(png, 0, 10)));
  // Twenty bytes hold the width but end before the height, so the length has to be checked before
  // the sizes are read.
  EXPECT_FALSE(PcStreamSurface::PointerHeaderFits(std::vector<uint8_t>(png.begin(), png.begin() + 20)));
}

TEST(PointerWindowRules, SidesAreScaledRoundedHalfToEvenAndClamped) {
  EXPECT_EQ(PcStreamPointer::TargetSide(32, 1.5), 48);
  // 32 * 0.01 is 0.32, which would round to 0, so the side is raised to 1. At the other end 32 *
  // 40 = 1280 is cut to 512.
  EXPECT_EQ(PcStreamPointer::TargetSide(32, 0.01), 1);
  EXPECT_EQ(PcStreamPointer::TargetSide(32, 40), 512);
  EXPECT_EQ(PcStreamPointer::TargetSide(5, 0.5), 2) << "2.5 rounds to the even neighbour";
  EXPECT_EQ(PcStreamPointer::TargetSide(7, 0.5), 4) << "3.5 rounds to the even neighbour";
}

TEST(PointerWindowRules, PicturesArePremultipliedBgra) {
  QImage rgba(2, 1, QImage::Format_RGBA8888);
  uint8_t* p = rgba.bits();
  const uint8_t bytes[] = {255, 255, 255, 128, 200, 10, 0, 255};  // half-transparent white, opaque red
  std::memcpy(p, bytes, sizeof bytes);
  const auto px = PcStreamPointer::PremultipliedBgra(rgba);
  // Each value is laid out as 0xAARRGGBB. An opaque pixel keeps its colours: 200, 10, 0 with alpha
  // 255 becomes FF, C8, 0A, 00.
  ASSERT_EQ(px.size(), 2u);
  EXPECT_EQ(px[0], 0x80808080u) << "(255, 255, 255, 128) becomes (128, 128, 128, 128)";
  EXPECT_EQ(px[1], 0xFFC80A00u) << "red and blue swapped: B 0, G 10, R 200";
  // A second input format must give the same layout. Alpha 51 is a fifth of 255, so 100, 50 and
  // 200 become exactly 20, 10 and 40, and rounding plays no part in the comparison.
  QImage argb(1, 1, QImage::Format_ARGB32);
  argb.setPixel(0, 0, qRgba(100, 50, 200, 51));
  EXPECT_EQ(PcStreamPointer::PremultipliedBgra(argb)[0],
            (51u << 24) | (100u * 51 / 255) << 16 | (50u * 51 / 255) << 8 | (200u * 51 / 255));
}

TEST(PointerWindow, IsPlacedScaledOnlyOnChangeAndReusesItsClearedBuffer) {
  STREAM_UI_APP();
  QWidget owner;
  owner.resize(200, 200);
  owner.show();
  PcStreamPointer overlay;
  QImage big(32, 32, QImage::Format_ARGB32);
  big.fill(qRgba(0, 0, 255, 255));
  overlay.Show(&owner, big, 100, 120, 1.5);
  ASSERT_TRUE(overlay.Visible());
  EXPECT_EQ(overlay.PlacedWidth(), 48);
  EXPECT_EQ(overlay.PlacedHeight(), 48);
  EXPECT_EQ(overlay.Window()->geometry(), QRect(100, 120, 48, 48));
  // The pointer window lies over the picture, so mouse input has to pass through it to what is
  // below. The test asks for this both on the widget and on its native window.
  EXPECT_TRUE(overlay.Window()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(overlay.Window()->windowFlags() & Qt::WindowTransparentForInput);
  const int redraws = overlay.Redraws();
  overlay.Show(&owner, big, 100, 120, 1.5);
  EXPECT_EQ(overlay.Redraws(), redraws) << "the same place twice does nothing";
  overlay.Show(&owner, big, 140, 20, 1.5);
  EXPECT_EQ(overlay.Redraws(), redraws) << "a move only moves the window";
  EXPECT_EQ(overlay.Window()->pos(), QPoint(140, 20));

  QImage small(8, 8, QImage::Format_ARGB32);
  small.fill(qRgba(255, 0, 0, 255));
  overlay.Show(&owner, small, 140, 20, 1);
  EXPECT_EQ(overlay.CapacityWidth(), 48) << "the buffer is reused";
  // The 8 by 8 picture covers only a corner of the 48 by 48 buffer. Pixel (20, 20) lies outside it
  // and was opaque blue before, so it shows whether the buffer was cleared before drawing.
  EXPECT_EQ(overlay.Buffer().pixel(4, 4), qRgba(255, 0, 0, 255));
  EXPECT_EQ(qAlpha(overlay.Buffer().pixel(20, 20)), 0) << "nothing of the larger picture remains";

  QWidget other;
  other.show();
  QWidget* first = overlay.Window();
  overlay.Show(&other, small, 0, 0, 1);
  EXPECT_NE(overlay.Window(), first) << "a new owner gets a new window";
  EXPECT_EQ(overlay.Window()->parentWidget(), &other);
  // Without an owner there is nothing to lie over, so the window is hidden.
  overlay.Show(nullptr, small, 0, 0, 1);
  EXPECT_FALSE(overlay.Visible());
}

// The limits are wide because the colour has gone through a lossy video encoding and back, and
// does not return as exact red.
bool Reddish(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80; }

// Gives each test a set of encoded units and a presenter whose callbacks are recorded here. The
// tests hold the presenter in a local variable, so it is gone before the members its callbacks
// write to.
class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    STREAM_UI_APP();
    // Twelve units with a key frame every six: units 0 and 6 are key frames, and the ones between
    // need the frames before them. The tests pick units by these positions.
    units_ = T::X264Units(12, 6, 64, 48);
    if (units_.empty()) GTEST_SKIP() << "needs libx264";
  }
  std::unique_ptr<PcStreamPresenter> Make(PcStreamPresenter::PlayerCalls calls) {
    auto p = std::make_unique<PcStreamPresenter>(std::move(calls));
    // The callbacks are set before the window is shown, so a failure at opening, which comes
    // without a unit being pushed, is still recorded.
    p->OnKeyFrameNeeded = [this] { ++keyRequests_; };
    p->OnFailed = [this](const std::string& t) {
      std::lock_guard<std::mutex> hold(m_);
      failures_.push_back(t);
    };
    p->resize(320, 240);
    p->show();
    return p;
  }
  std::vector<T::X264Unit> units_;
  // The callbacks may run on the player's thread while a test reads the results, hence the atomic
  // counter here and the lock around the failure texts.
  std::atomic<int> keyRequests_{0};
  std::mutex m_;
  std::vector<std::string> failures_;
};

TEST_F(PresenterTest, TheRealPlayerShowsThePictureInThePresentersWindow) {
  auto p = Make(PcStreamPresenter::LibraryCalls());
  ASSERT_TRUE(T::PumpUntil([&] { return p->ThreadStarted(); }));
  for (size_t i = 0; i < units_.size(); ++i) {
    p->Push(units_[i].Data, units_[i].Key, static_cast<int64_t>(i) * 33333);
    // Waiting for each unit to leave the queue keeps it from filling up, which would drop units up
    // to the next key frame. The result is ignored, since the checks below decide.
    T::PumpUntil([&] { return p->Queued() == 0; }, 2000);
  }
  ASSERT_TRUE(T::PumpUntil([&] { return p->Presented() > 0; })) << p->DecoderInfo();
  EXPECT_EQ(p->VideoWidth(), 64);
  EXPECT_EQ(p->VideoHeight(), 48);
  // Polled, because the screen may show the picture a little after it is counted as presented.
  EXPECT_TRUE(T::PumpUntil([&] { return Reddish(T::WindowCentre(p->winId())); }))
      << std::hex << T::WindowCentre(p->winId()) << " " << p->DecoderInfo();
  EXPECT_EQ(p->DecodeErrors(), 0);
  EXPECT_TRUE(failures_.empty());
}

// The stream changes size (the client's format message restarts the presenter): units of the
// new size wait for its key frame, which is asked for, and the picture then has the new size.
TEST_F(PresenterTest, ASizeChangeAsksForAndDecodesAKeyFrameAtTheNewSize) {
  auto bigger = T::X264Units(6, 6, 96, 64);
  ASSERT_FALSE(bigger.empty());
  auto p = Make(PcStreamPresenter::LibraryCalls());
  ASSERT_TRUE(T::PumpUntil([&] { return p->ThreadStarted(); }));
  // Starting from 1 leaves out the key frame at index 0, the only one in the bigger set.
  auto play = [&](const std::vector<T::X264Unit>& units, size_t from) {
    for (size_t i = from; i < units.size(); ++i) {
      p->Push(units[i].Data, units[i].Key, 0);
      T::PumpUntil([&] { return p->Queued() == 0; }, 2000);
    }
  };
  play(units_, 0);
  ASSERT_TRUE(T::PumpUntil([&] { return p->VideoWidth() == 64 && p->Presented() > 0; })) << p->DecoderInfo();
  // Compared with the count so far, because earlier play may have asked for key frames too. The
  // restart itself must add exactly one.
  const int asked = keyRequests_.load();
  p->RequestRestart();
  EXPECT_EQ(keyRequests_.load(), asked + 1);
  play(bigger, 1);  // the new size's frames after its key frame
  EXPECT_EQ(p->VideoWidth(), 64) << "nothing of the new size is decoded before its key frame";
  play(bigger, 0);
  ASSERT_TRUE(T::PumpUntil([&] { return p->VideoWidth() == 96 && p->VideoHeight() == 64; })) << p->DecoderInfo();
  EXPECT_EQ(p->DecodeErrors(), 0);
  EXPECT_TRUE(T::PumpUntil([&] { return Reddish(T::WindowCentre(p->winId())); }));
  EXPECT_TRUE(failures_.empty());
}

TEST_F(PresenterTest, UnitsBeforeAKeyFrameAreSkippedWithOneKeyFrameRequestASecond) {
  T::ScopedFakeClock clock;
  std::atomic<int> decoded{0};
  auto calls = PcStreamPresenter::LibraryCalls();
  // The library's call is copied before it is replaced, and captured by value, so the wrapper
  // counts and passes on without calling itself.
  auto real = calls.decode;
  calls.decode = [&, real](void* pl, const uint8_t* d, int32_t n, int64_t t) {
    ++decoded;
    return real(pl, d, n, t);
  };
  auto p = Make(calls);
  // Two units at the same moment make one request. At 999 ms the next is still held back, and at
  // 1000 ms it goes out.
  p->Push(units_[1].Data, false, 0);
  p->Push(units_[2].Data, false, 0);
  EXPECT_EQ(keyRequests_.load(), 1) << "one request at once";
  clock->Advance(999);
  p->Push(units_[3].Data, false, 0);
  EXPECT_EQ(keyRequests_.load(), 1);
  clock->Advance(1);
  p->Push(units_[4].Data, false, 0);
  EXPECT_EQ(keyRequests_.load(), 2) << "the next a second later";
  EXPECT_EQ(p->Queued(), 0u);
  EXPECT_EQ(decoded.load(), 0);
}

TEST_F(PresenterTest, AFullQueueDropsToTheNextKeyFrame) {
  T::ScopedFakeClock clock;
  std::mutex gate;
  gate.lock();  // the player is held at its first decode
  auto calls = PcStreamPresenter::LibraryCalls();
  auto real = calls.decode;
  std::atomic<int> decoded{0};
  calls.decode = [&, real](void* pl, const uint8_t* d, int32_t n, int64_t t) {
    // Counted before blocking, so the test can see that the player has taken the first unit and is
    // now held.
    if (decoded++ == 0) {
      gate.lock();
      gate.unlock();
    }
    return real(pl, d, n, t);
  };
  auto p = Make(calls);
  ASSERT_TRUE(T::PumpUntil([&] { return p->ThreadStarted(); }));
  p->Push(units_[0].Data, true, 0);
  // Without this wait unit 0 might still be in the queue, and the counts below would be one too
  // high.
  ASSERT_TRUE(T::PumpUntil([&] { return decoded.load() == 1; }));
  // Units 1 to 4 fill the queue while unit 0 is held in the player.
  for (int i = 1; i <= 4; ++i) p->Push(units_[i].Data, false, 0);
  EXPECT_EQ(p->Queued(), 4u);
  EXPECT_EQ(keyRequests_.load(), 0);
  p->Push(units_[5].Data, false, 0);
  EXPECT_EQ(keyRequests_.load(), 1) << "the fifth is skipped and a key frame asked for";
  clock->Advance(1000);
  gate.unlock();
  ASSERT_TRUE(T::PumpUntil([&] { return p->Queued() == 0; }));
  p->Push(units_[6 - 1].Data, false, 0);
  EXPECT_EQ(p->Queued(), 0u) << "non-key units wait for the key frame";
  // Only units 0 and 6 reach the decoder. Had units 1 to 4 been decoded after the release, the
  // count would already have passed 2.
  p->Push(units_[6].Data, true, 0);
  EXPECT_TRUE(T::PumpUntil([&] { return decoded.load() == 2; })) << "the queued non-key units were dropped too";
}

TEST_F(PresenterTest, PlayerFaultsOpenFailureLostDeviceAndFailedRestart) {
  {
    auto calls = PcStreamPresenter::LibraryCalls();
    // A null player means failure, and the text written to the buffer must reach the failure
    // callback unchanged.
    calls.open = [](uint64_t, char* e, int32_t n) -> void* {
      std::snprintf(e, n, "no video device");
      return nullptr;
    };
    auto p = Make(calls);
    ASSERT_TRUE(T::PumpUntil([&] { return p->ThreadEnded(); }));
    std::lock_guard<std::mutex> hold(m_);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0], "no video device");
  }
  failures_.clear();
  {
    // One lost device: the player is opened again on the same window and goes on.
    auto calls = PcStreamPresenter::LibraryCalls();
    std::atomic<int> opens{0}, decodes{0};
    std::atomic<uint64_t> lastWindow{0};
    auto realOpen = calls.open;
    calls.open = [&, realOpen](uint64_t w, char* e, int32_t n) {
      ++opens;
      lastWindow = w;
      return realOpen(w, e, n);
    };
    auto realDecode = calls.decode;
    calls.decode = [&, realDecode](void* pl, const uint8_t* d, int32_t n, int64_t t) {
      // The second decode, that of unit 1, reports the loss. The count runs on across both
      // players, so the loss happens once. The new decoder has no earlier frames to build on, so
      // the picture comes back with the key frame, unit 6.
      return decodes++ == 1 ? PcStreamPresenter::DeviceLost : realDecode(pl, d, n, t);
    };
    auto p = Make(calls);
    for (size_t i = 0; i < units_.size(); ++i) {
      p->Push(units_[i].Data, units_[i].Key, 0);
      T::PumpUntil([&] { return p->Queued() == 0; }, 2000);
    }
    EXPECT_TRUE(T::PumpUntil([&] { return opens.load() == 2; }));
    EXPECT_EQ(lastWindow.load(), static_cast<uint64_t>(p->winId()));
    EXPECT_TRUE(T::PumpUntil([&] { return Reddish(T::WindowCentre(p->winId())); })) << "the key frame after it shows";
    EXPECT_FALSE(p->ThreadEnded());
    EXPECT_TRUE(failures_.empty());
  }
  {
    // A stream in HEVC restarts the decoder at its first key frame; a failed restart ends.
    auto calls = PcStreamPresenter::LibraryCalls();
    // Starts at -1 so that the 1 expected below can only come from the presenter's call.
    std::atomic<int> codec{-1};
    calls.codec = [&](void*, int32_t c) { codec = c; };
    // A result of 0 means the restart failed. The presenter then ends its thread and reports a
    // single failure.
    calls.restart = [](void*) { return 0; };
    auto p = Make(calls);
    p->SetCodec("hevc");
    p->Push(units_[0].Data, true, 0);
    ASSERT_TRUE(T::PumpUntil([&] { return p->ThreadEnded(); }));
    EXPECT_EQ(codec.load(), 1);
    std::lock_guard<std::mutex> hold(m_);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_NE(failures_[0].find("restart"), std::string::npos);
  }
}

TEST_F(PresenterTest, DisposeTwiceAndPushAfterDisposeDoNothing) {
  auto p = Make(PcStreamPresenter::LibraryCalls());
  ASSERT_TRUE(T::PumpUntil([&] { return p->ThreadStarted(); }));
  p->Dispose();
  p->Dispose();
  p->Push(units_[0].Data, true, 0);
  EXPECT_EQ(p->Queued(), 0u);
  // The end of the thread is waited for, not expected at the moment Dispose returns.
  EXPECT_TRUE(T::PumpUntil([&] { return p->ThreadEnded(); }));
}

}  // namespace
}  // namespace Pylonar::Companion
