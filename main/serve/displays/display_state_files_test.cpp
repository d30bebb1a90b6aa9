// The small state records of the host: the sound output guard against a private PulseAudio
// daemon through the real stream library (a sink described as a virtual speaker plays the
// stream's device), and the extended monitor's remembered places.
#include <gtest/gtest.h>

#include <fstream>

#include "main/serve/displays/extended_monitor.h"
#include "main/serve/displays/display_state_files.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/displays/test_displays.h"
#include "main/serve/stream/screen_stream_native.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/pulse_daemon.h"

namespace Pylonar::Companion::Displays {
namespace {

namespace T = ::Pylonar::Tests;
using N = ScreenStreamNative;

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef PYLONAR_STREAM_LIBRARY
    N::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
#else
    GTEST_SKIP() << "the stream library is not built";
#endif
    std::string why;
    if (!pulse_.Start({"sink_name=speakers", "sink_name=headset",
                       "sink_name=vspk sink_properties='device.description=\"Virtual Speaker\"'"},
                      &why))
      GTEST_SKIP() << why;
    ASSERT_TRUE(T::WaitUntil([&] { return Default() == "speakers"; }, 10000)) << pulse_.Log();
    d_ = PcDisplays::Make();
    Tests::UseScriptedService(d_->Env());
  }
  void TearDown() override {
    if (d_) {
      EXPECT_TRUE(T::WaitUntil([this] { return !d_->Sound().Running(); }, 10000));
    }
  }
  std::string Default() {
    std::string id;
    return N::qva_default_out(&id) ? id : std::string();
  }
  bool Waiting() {
    auto doc = ReadState(SoundSafety::StateFile());
    return doc && doc->value("active", false);
  }
  void WaitLoop() { ASSERT_TRUE(T::WaitUntil([this] { return !d_->Sound().Running(); }, 10000)); }

  T::PulseDaemon pulse_;
  T::ScopedFakeClock clock_;
  std::shared_ptr<PcDisplays> d_;
};

TEST_F(Sound, SavedOnceAndPutBackFromTheVirtualSpeaker) {
  d_->Sound().Save("stream");
  ASSERT_TRUE(pulse_.Pactl({"set-default-sink", "vspk"}));
  d_->Sound().Save("virtual display");  // the first saved device stays
  EXPECT_TRUE(Waiting());
  d_->Sound().CheckLater("closed");
  WaitLoop();
  EXPECT_EQ(Default(), "speakers");
  EXPECT_FALSE(Waiting());
  EXPECT_EQ(d_->Sound().Restore("again"), SoundSafety::AlreadyDefault) << "nothing waits";
}

TEST_F(Sound, RestoreCodesDecideWhatIsKept) {
  // The user picked another real device meanwhile: the record goes, the choice stays.
  d_->Sound().Save("stream");
  ASSERT_TRUE(pulse_.Pactl({"set-default-sink", "headset"}));
  EXPECT_EQ(d_->Sound().Restore("closed"), SoundSafety::UserChoice);
  EXPECT_FALSE(Waiting());
  EXPECT_EQ(Default(), "headset");

  // Still the default: cleared.
  d_->Sound().Save("stream");
  EXPECT_EQ(d_->Sound().Restore("closed"), SoundSafety::AlreadyDefault);
  EXPECT_FALSE(Waiting());

  // A device that is not there (yet): kept, tried ten times 2 s apart, then left for the next check.
  ASSERT_TRUE(WriteState(SoundSafety::StateFile(), {{"device", "usb-dac"}, {"active", true},
                                                   {"savedAt", TimeText(Sys::UnixMs())}}));
  const int64_t t0 = clock_->TickMs();
  d_->Sound().CheckLater("start");
  WaitLoop();
  EXPECT_EQ(clock_->TickMs() - t0, SoundSafety::Attempts * SoundSafety::RetryMs);
  EXPECT_TRUE(Waiting());

  // With a virtual display in use nothing is restored.
  ASSERT_TRUE(pulse_.Pactl({"set-default-sink", "vspk"}));
  ASSERT_TRUE(WriteState(SoundSafety::StateFile(), {{"device", "speakers"}, {"active", true},
                                                   {"savedAt", TimeText(Sys::UnixMs())}}));
  d_->OpenCount.store(1);
  d_->Sound().CheckLater("in use");
  WaitLoop();
  EXPECT_EQ(Default(), "vspk");
  EXPECT_TRUE(Waiting());
  d_->OpenCount.store(0);
}

TEST_F(Sound, ARecordOlderThanThreeDaysIsDropped) {
  d_->Sound().Save("stream");
  ASSERT_TRUE(pulse_.Pactl({"set-default-sink", "vspk"}));
  clock_->SetUnixMs(Sys::UnixMs() + 4LL * 24 * 3600 * 1000);
  EXPECT_EQ(d_->Sound().Restore("start"), SoundSafety::AlreadyDefault);
  EXPECT_FALSE(Waiting());
  EXPECT_EQ(Default(), "vspk") << "the default output was not touched";
}

TEST(ExtendedPlaces, KeptPerOwnerArrangementAndSizeTwentyFourAtMost) {
  T::ScopedFakeClock clock;
  ExtendedMonitorPlace::Remember("", "a", 1, 2, 1920, 1080, 100);
  EXPECT_FALSE(ExtendedMonitorPlace::Lookup("", "a", 1920, 1080)) << "no owner: nothing kept";
  for (int i = 0; i < 25; ++i) {
    ExtendedMonitorPlace::Remember("pc-" + std::to_string(i), "0,0,1920x1080", i, 0, 1920, 1080, 125);
    clock->Advance(1000);
  }
  EXPECT_FALSE(ExtendedMonitorPlace::Lookup("pc-0", "0,0,1920x1080", 1920, 1080)) << "the oldest went";
  auto p = ExtendedMonitorPlace::Lookup("pc-24", "0,0,1920x1080", 1920, 1080);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 24);
  EXPECT_EQ(p->scale, 125);
  EXPECT_FALSE(ExtendedMonitorPlace::Lookup("pc-24", "0,0,2560x1440", 1920, 1080)) << "another arrangement";
  EXPECT_FALSE(ExtendedMonitorPlace::Lookup("pc-24", "0,0,1920x1080", 1280, 720)) << "another size";
  // Remembering pc-1 again makes it the newest: pc-2 is the next to go.
  ExtendedMonitorPlace::Remember("pc-1", "0,0,1920x1080", 7, 8, 1920, 1080, 150);
  ExtendedMonitorPlace::Remember("pc-new", "0,0,1920x1080", 0, 0, 1920, 1080, 100);
  EXPECT_TRUE(ExtendedMonitorPlace::Lookup("pc-1", "0,0,1920x1080", 1920, 1080));
  EXPECT_FALSE(ExtendedMonitorPlace::Lookup("pc-2", "0,0,1920x1080", 1920, 1080));
  auto doc = ReadState(HostStateFolder() / ExtendedMonitorPlace::FileName);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->size(), ExtendedMonitorPlace::Kept);

  // A damaged store counts as empty and is replaced on the next write.
  {
    std::ofstream out(HostStateFolder() / ExtendedMonitorPlace::FileName);
    out << "{not json";
  }
  EXPECT_FALSE(ExtendedMonitorPlace::Lookup("pc-1", "0,0,1920x1080", 1920, 1080));
  ExtendedMonitorPlace::Remember("pc-1", "0,0,1920x1080", 3, 4, 1920, 1080, 100);
  EXPECT_EQ(ExtendedMonitorPlace::Lookup("pc-1", "0,0,1920x1080", 1920, 1080)->y, 4);
}

TEST(HostState, TimeTextsSortAndReadBack) {
  EXPECT_EQ(TimeText(1'767'225'600'123), "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(ParseTimeText("2026-01-01T00:00:00.123Z"), 1'767'225'600'123);
  EXPECT_FALSE(ParseTimeText("yesterday"));
  EXPECT_LT(TimeText(999'999'999'999), TimeText(1'000'000'000'000));
}

}  // namespace
}  // namespace Pylonar::Companion::Displays
