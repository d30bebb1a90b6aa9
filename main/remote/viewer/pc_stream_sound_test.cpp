// The stream's sound player: its reserve and shedding rules on a recording output, and real
// playback into a PulseAudio null sink of a daemon of the test's own.
#include "main/remote/viewer/pc_stream_sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

namespace T = Pylonar::Tests;

constexpr size_t UnitBytes = 480 * 4;  // 10 ms at 48 kHz

// Nothing is played until the test says so.
class RecordingDevice final : public SoundDevice {
 public:
  bool Open(int32_t rate, std::string*) override {
    ++opens;
    this->rate = rate;
    return !failOpen;
  }
  bool Write(const uint8_t*, size_t n) override {
    written += n;
    return true;
  }
  void Pause() override { ++pauses; }
  void Restart() override { ++restarts; }
  size_t Unplayed() override { return written - played; }
  void Close() override { ++closes; }
  // Everything written so far, but `left` units, has been played.
  void PlayAllBut(size_t left) { played = written - left * UnitBytes; }

  int opens = 0, pauses = 0, restarts = 0, closes = 0;
  int32_t rate = 0;
  size_t written = 0, played = 0;
  bool failOpen = false;
};

TEST(PcStreamSoundRules, ThreeUnitsStartPlaybackTooMuchIsShedAndRunningDryPauses) {
  auto owned = std::make_unique<RecordingDevice>();
  RecordingDevice& dev = *owned;
  PcStreamSound sound(std::move(owned));
  const std::vector<uint8_t> unit(UnitBytes, 1);
  sound.Play(unit.data(), 0, unit.size());
  EXPECT_EQ(sound.Stats(), "sound 1 in, 0 played, 1 dropped (no output)");
  sound.Start(48000);
  sound.Start(48000);
  EXPECT_EQ(dev.opens, 1);
  sound.Play(unit.data(), 0, unit.size());
  sound.Play(unit.data(), 0, unit.size());
  EXPECT_FALSE(sound.Playing()) << "two units stay silent";
  sound.Play(unit.data(), 0, unit.size());
  EXPECT_TRUE(sound.Playing());
  EXPECT_EQ(dev.restarts, 1);
  for (int i = 0; i < 7; ++i) sound.Play(unit.data(), 0, unit.size());
  EXPECT_EQ(sound.QueuedUnits(), 10u);
  EXPECT_EQ(sound.Stats(), "sound 10 in, 10 played, 0 dropped");
  sound.Play(unit.data(), 0, unit.size());
  EXPECT_EQ(sound.QueuedUnits(), 10u) << "past 90 ms the unit is shed";
  dev.PlayAllBut(4);
  sound.Play(unit.data(), 0, unit.size());
  EXPECT_EQ(sound.QueuedUnits(), 4u) << "shedding goes on while 4 wait";
  dev.PlayAllBut(3);
  sound.Play(unit.data(), 0, unit.size());
  EXPECT_EQ(sound.QueuedUnits(), 4u) << "with 3 waiting the unit plays and shedding ends";
  EXPECT_EQ(sound.Stats(), "sound 3 in, 1 played, 2 dropped");
  EXPECT_EQ(sound.Stats(), "");
  sound.Play(unit.data(), 0, 0);
  EXPECT_EQ(sound.Stats(), "sound 1 in, 0 played, 1 dropped");
  dev.PlayAllBut(0);
  sound.Play(unit.data(), 0, unit.size());
  EXPECT_EQ(dev.pauses, 1) << "the queue ran dry";
  EXPECT_FALSE(sound.Playing());
  sound.Start(44100);
  EXPECT_EQ(dev.opens, 2);
  EXPECT_EQ(dev.closes, 1);
  EXPECT_EQ(sound.QueuedUnits(), 0u) << "another rate discards the queued sound";
}

TEST(PcStreamSoundPulse, SoundReachesANullSinkFromTheThirdUnitOn) {
  PYLONAR_REQUIRE_TOOL("pulseaudio");
  PYLONAR_REQUIRE_TOOL("parec");
  auto dir = T::MakeTempDir("pulse");
  const std::string socket = (dir / "native").string();
  setenv("PULSE_RUNTIME_PATH", (dir / "run").c_str(), 1);
  setenv("PULSE_STATE_PATH", (dir / "state").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  T::ChildProcess daemon({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                          "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
                          "module-null-sink sink_name=heard rate=48000", "--log-target=stderr"});
  ASSERT_TRUE(T::WaitUntil([&] { return std::filesystem::exists(socket); }, 10000)) << daemon.Log();
  const auto captured = dir / "captured.raw";
  T::ChildProcess rec(std::vector<std::string>{
      "sh", "-c",
      "exec parec -d heard.monitor --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 > " +
          captured.string()});
  auto bytes = [&]() -> size_t {
    std::error_code ec;
    const auto n = std::filesystem::file_size(captured, ec);
    return ec ? 0 : static_cast<size_t>(n);
  };
  // Loudest sample captured from byte `from` on.
  auto loudest = [&](size_t from) {
    std::ifstream in(captured, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    int peak = 0;
    int16_t s = 0;
    while (in.read(reinterpret_cast<char*>(&s), 2)) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
  };
  ASSERT_TRUE(T::WaitUntil([&] { return bytes() > 0; }, 10000)) << rec.Log();

  PcStreamSound sound;
  sound.Start(48000);
  ASSERT_TRUE(sound.Open());
  std::vector<uint8_t> unit(UnitBytes);
  for (size_t i = 0; i < unit.size(); i += 2) {
    const int16_t v = (i / 4) % 48 < 24 ? 12000 : -12000;  // a 1 kHz square wave
    std::memcpy(&unit[i], &v, 2);
  }
  sound.Play(unit.data(), 0, unit.size());
  sound.Play(unit.data(), 0, unit.size());
  const size_t mark = bytes();
  ASSERT_TRUE(T::WaitUntil([&] { return bytes() > mark + 48000 * 4 / 5; }, 10000)) << "0.2 s more captured";
  EXPECT_LT(loudest(mark), 100) << "two units stay in the reserve";
  EXPECT_FALSE(sound.Playing());
  const size_t start = bytes();
  for (int i = 0; i < 3; ++i) sound.Play(unit.data(), 0, unit.size());
  EXPECT_TRUE(sound.Playing());
  EXPECT_TRUE(T::WaitUntil([&] { return loudest(start) > 6000; }, 10000)) << "the square wave reaches the sink";
  sound.Dispose();
  rec.Stop();
  daemon.Stop();
}

}  // namespace
}  // namespace Pylonar::Companion
