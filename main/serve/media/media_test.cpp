// Covers and crops decoded back and looked at pixel by pixel; sound clips played into a
// private PulseAudio daemon and seen as playback streams there.
#include <gtest/gtest.h>

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "main/serve/media/pictures.h"
#include "main/serve/media/sound_playback.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Media {
namespace {
namespace T = Pylonar::Tests;

using Rgb = Pictures::Rgb;

// Asks `colour` for each pixel, row by row from the top. The order is fixed, which matters when
// the callback draws from a random generator.
Rgb Filled(int w, int h, const std::function<std::array<uint8_t, 3>(int, int)>& colour) {
  Rgb p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto c = colour(x, y);
      // Pixels are packed three bytes each: in a picture 4 wide, pixel (2, 1) starts at byte (1 *
      // 4 + 2) * 3 = 18.
      std::copy(c.begin(), c.end(), &p.pixels[(static_cast<size_t>(y) * w + x) * 3]);
    }
  return p;
}

// The libpng writer runs twice: without a buffer it only reports the size needed, then it fills a
// string of that size. The last resize fits the string to what was really written.
std::string Png(const Rgb& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(p.width);
  img.height = static_cast<png_uint_32>(p.height);
  img.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, p.pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, p.pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::array<int, 3> At(const Rgb& p, int x, int y) {
  const uint8_t* c = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
  return {c[0], c[1], c[2]};
}

// Allows each channel to be off by up to 24, because JPEG is lossy and a flat colour need not come
// back exactly.
bool Near(std::array<int, 3> a, std::array<int, 3> b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 24) return false;
  return true;
}

// The cases take both branches. For 1000 x 1000 the height is kept: width 2000 / 3 = 666, x =
// (1000 - 666) / 2 = 167. For 300 x 1000 the width is kept: height 900 / 2 = 450, y = (1000 - 450)
// / 2 = 275.
TEST(Pictures, PortraitCropIsCentredAndTwoToThree) {
  struct Case {
    int w, h;
    Rect want;
  } cases[] = {
      {1000, 1000, {167, 0, 666, 1000}},
      {300, 1000, {0, 275, 300, 450}},
      {600, 900, {0, 0, 600, 900}},
      {601, 900, {0, 0, 600, 900}},  // one column too wide: 2h < 3w, width (2h)/3 = 600, x = 0
      {16, 16, {3, 0, 10, 16}},
  };
  for (const auto& c : cases) {
    Rect r = Pictures::PortraitCrop(c.w, c.h);
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::tie(c.want.x, c.want.y, c.want.width, c.want.height))
        << c.w << "x" << c.h;
  }
}

TEST(Pictures, CoverOfASquareTakesTheMiddleColumnsOnly) {
  // Red left of x = 167, green up to x = 832, blue right of it: the cover shows green alone.
  Rgb square = Filled(1000, 1000, [](int x, int) -> std::array<uint8_t, 3> {
    if (x < 167) return {255, 0, 0};
    if (x < 833) return {0, 255, 0};
    return {0, 0, 255};
  });
  auto cover = Pictures::Cover(Png(square));
  ASSERT_TRUE(cover);
  ASSERT_TRUE(Pictures::IsJpeg(*cover));
  EXPECT_LE(cover->size(), 180000u);
  Rgb back = Pictures::Decode(*cover);
  ASSERT_EQ(back.width, 600);
  ASSERT_EQ(back.height, 900);
  // The points lie a few pixels inside, because the filter reaches over the crop's edge. At scale
  // 666 / 600 = 1.11, output column 0 is centred on 167.055 and its taps begin at 165, which is
  // red. Column 4 begins at 170 and sees green alone.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{4, 4}, {300, 450}, {595, 895}, {4, 895}})
    EXPECT_TRUE(Near(At(back, x, y), {0, 255, 0})) << x << "," << y;
}

TEST(Pictures, ARightSizedJpegComesBackAsItIsAndOtherPicturesAreReencoded) {
  Rgb p = Filled(600, 900, [](int x, int y) -> std::array<uint8_t, 3> {
    return {static_cast<uint8_t>(x % 256), static_cast<uint8_t>(y % 256), 90};
  });
  // No rung of the ladder uses quality 97, so a cover that had been encoded again could not equal
  // these bytes.
  const std::string jpeg = Pictures::EncodeJpeg(p, 97);
  auto same = Pictures::Cover(jpeg);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, jpeg);  // byte for byte
  auto fromPng = Pictures::Cover(Png(p));
  ASSERT_TRUE(fromPng);
  EXPECT_TRUE(Pictures::IsJpeg(*fromPng));
  EXPECT_NE(*fromPng, jpeg);
  // Too small either way: nothing.
  EXPECT_FALSE(Pictures::Cover(Png(Filled(15, 100, [](int, int) -> std::array<uint8_t, 3> { return {1, 2, 3}; }))));
  EXPECT_FALSE(Pictures::Cover(Png(Filled(100, 15, [](int, int) -> std::array<uint8_t, 3> { return {1, 2, 3}; }))));
  // Bytes that are no picture throw.
  EXPECT_THROW(Pictures::Cover("GIF89a not supported"), PictureError);
  // The first three bytes satisfy IsJpeg, so this input fails inside the JPEG decoder, whereas the
  // GIF text above matches neither signature.
  EXPECT_THROW(Pictures::Cover(std::string("\xFF\xD8\xFF\xE0 broken", 12)), PictureError);
}

TEST(Pictures, TheQualityLadderGivesTheFirstThatFitsOrNothing) {
  // The fixed seed gives the same noise on each run. Noise compresses badly, which helps to keep
  // the sizes of the rungs apart.
  std::mt19937 rng(7);
  Rgb noise = Filled(400, 600, [&](int, int) -> std::array<uint8_t, 3> {
    return {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
  });
  const std::string input = Png(noise);
  // Repeats the steps of CoverPicture by hand, so its results can be compared byte for byte. PNG
  // loses nothing, and 400 x 600 is already 2:3, so the crop is the whole picture.
  Rgb scaled = Pictures::Scale(noise, Pictures::PortraitCrop(400, 600), 200, 300);
  std::map<int, std::string> at;
  for (int q : Pictures::Ladder) at[q] = Pictures::EncodeJpeg(scaled, q);
  // If two rungs had the same size, a limit of that size would pick the higher quality and the
  // loop below would expect the wrong bytes.
  ASSERT_GT(at[85].size(), at[75].size());
  ASSERT_GT(at[55].size(), at[45].size());
  // Each limit picks the first rung at or below it; exactly the rung's size fits.
  for (int q : Pictures::Ladder) {
    auto got = Pictures::CoverPicture(input, 200, 300, at[q].size());
    ASSERT_TRUE(got) << q;
    EXPECT_EQ(*got, at[q]) << q;
  }
  // One byte less than the lowest rung needs, so the ladder runs out.
  EXPECT_FALSE(Pictures::CoverPicture(input, 200, 300, at[45].size() - 1));
}

TEST(Pictures, CropKeepsTheOverlapAndRefusesSlivers) {
  Rgb p = Filled(200, 100, [](int x, int) -> std::array<uint8_t, 3> {
    return x < 150 ? std::array<uint8_t, 3>{0, 0, 200} : std::array<uint8_t, 3>{200, 200, 0};
  });
  const std::string png = Png(p);
  // Clipped to the picture this is x 150 to 200 and y 0 to 50: a 50 x 50 part that lies wholly in
  // the yellow area.
  auto half = Pictures::CropPicture(png, {150, -50, 100, 100});  // half outside on two sides
  ASSERT_TRUE(half);
  Rgb back = Pictures::Decode(*half);
  EXPECT_EQ(back.width, 50);
  EXPECT_EQ(back.height, 50);
  EXPECT_TRUE(Near(At(back, 25, 25), {200, 200, 0}));
  EXPECT_FALSE(Pictures::CropPicture(png, {185, 0, 100, 100}));  // 15 x 100 inside
  EXPECT_TRUE(Pictures::CropPicture(png, {184, 0, 100, 100}));   // 16 x 100
  // Wholly outside: the right edge is -990 and the left one is raised to 0, so the width is
  // negative and fails the same minimum test.
  EXPECT_FALSE(Pictures::CropPicture(png, {-1000, -1000, 10, 10}));
}

// ---- sound ----

std::string Wave(double seconds, int hz) {
  const int rate = 44100;
  std::string pcm;
  for (int i = 0; i < static_cast<int>(rate * seconds); ++i) {
    auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate));
    pcm.append(reinterpret_cast<const char*>(&v), 2);
  }
  // These copy the number as it lies in memory, which gives the little-endian fields of a WAV file
  // on a little-endian machine.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  // The RIFF size leaves out its own 8-byte chunk header: 36 is 4 for "WAVE", 24 for the format
  // chunk and 8 for the data chunk's header. The format is PCM, one channel, 16 bits, hence 2
  // bytes a frame and rate * 2 bytes a second.
  return "RIFF" + u32(36 + static_cast<uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
         u32(rate * 2) + u16(2) + u16(16) + "data" + u32(static_cast<uint32_t>(pcm.size())) + pcm;
}

// The cache name is 16 upper-case hex digits, from the first 8 bytes of the digest. "abc" is
// shorter than 5 bytes, so it takes the default extension.
TEST(SoundPlayback, CacheNamesComeFromTheDigestAndTheFirstBytes) {
  struct Case {
    std::string bytes;
    const char* ext;
  } cases[] = {
      {"RIFF" + std::string(9, 'x'), ".wav"},  // 13 bytes
      {"RIFF" + std::string(8, 'x'), ".mp3"},  // 12 bytes: not longer than 12
      {std::string("OggS\0\0", 6), ".ogg"},
      {"Og", ".mp3"},  // shorter than 5
      {std::string("ID3\x04\0\0", 6), ".mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(SoundPlayback::ExtensionOf(c.bytes), c.ext) << c.bytes;
  // SHA-1 of "abc" begins A9993E364706816A.
  EXPECT_EQ(SoundPlayback::CachePath("abc").filename(), "A9993E364706816A.mp3");
}

// Gives each test a PulseAudio daemon of its own with a null sink, so no sound hardware is needed
// and the streams counted are the test's own.
class SoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("pulseaudio");
    PYLONAR_REQUIRE_TOOL("pactl");
    dir_ = T::MakeTempDir("pulse");
    socket_ = (dir_ / "native").string();
    env_ = {{"PULSE_RUNTIME_PATH", (dir_ / "run").string()},
            {"PULSE_STATE_PATH", (dir_ / "state").string()},
            {"PULSE_SERVER", "unix:" + socket_},
            {"HOME", dir_.string()}};
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::create_directories(dir_ / "state");
    // `env_` is handed to the daemon, but the playback code runs in this process and names no
    // server, so libpulse looks for the address in this variable. It must be set before the first
    // stream is opened.
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    daemon_ = T::ChildProcess({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                               "--log-target=stderr", "-L",
                               "module-native-protocol-unix auth-anonymous=1 socket=" + socket_, "-L",
                               "module-null-sink sink_name=out rate=44100 channels=2"},
                              env_);
    ASSERT_TRUE(daemon_.Started());
    // Streams gives -1 while pactl cannot reach the daemon, so a count of 0 shows that the daemon
    // answers.
    if (!T::WaitUntil([&] { return Streams() == 0; }, 10000))
      GTEST_SKIP() << "the private pulseaudio daemon did not start: " << daemon_.Log();
  }
  // Playback streams on the daemon, -1 when pactl fails.
  int Streams() {
    auto r = Sys::RunProcess({"pactl", "--server=unix:" + socket_, "list", "short", "sink-inputs"},
                             {.timeoutMs = Tests::Scaled(5000)});
    if (r.exitCode != 0) return -1;
    // The short listing prints one line per stream, so the line feeds are the count.
    return static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  std::filesystem::path dir_;
  std::string socket_;
  std::vector<std::pair<std::string, std::string>> env_;
  T::ChildProcess daemon_;
};

TEST_F(SoundServer, TheSameClipTogglesAndAnotherReplacesIt) {
  // Clips of 20 seconds, so that a stream that goes away soon after a request was stopped and did
  // not just run out.
  const std::string first = Wave(20, 440), second = Wave(20, 660);
  SoundPlayback sound(NewPulseOutput());
  sound.PlaySound(first);
  ASSERT_EQ(sound.CurrentSound(), SoundPlayback::CachePath(first));
  EXPECT_TRUE(std::filesystem::exists(SoundPlayback::CachePath(first)));
  // The stream shows up on the daemon in its own time, so its count is awaited. CurrentSound is
  // settled before PlaySound returns and can be checked at once.
  EXPECT_TRUE(T::WaitUntil([&] { return Streams() == 1; }));
  sound.PlaySound(first);  // the same clip again stops it
  EXPECT_EQ(sound.CurrentSound(), std::nullopt);
  EXPECT_TRUE(T::WaitUntil([&] { return Streams() == 0; }));
  sound.PlaySound(first);  // and a third time plays it again
  EXPECT_EQ(sound.CurrentSound(), SoundPlayback::CachePath(first));
  sound.PlaySound(second);  // another clip ends the first
  EXPECT_EQ(sound.CurrentSound(), SoundPlayback::CachePath(second));
  EXPECT_TRUE(T::WaitUntil([&] { return Streams() == 1; }));
  // A clip that cannot be decoded leaves nothing playing, and the next request tries again.
  sound.PlaySound("RIFF but not a wave at all");
  // The bytes begin with RIFF and are longer than 12, so they are cached as .wav and refused only
  // when opened. By then the second clip has been closed.
  EXPECT_EQ(sound.CurrentSound(), std::nullopt);
  EXPECT_TRUE(T::WaitUntil([&] { return Streams() == 0; }));
}

}  // namespace
}  // namespace Pylonar::Media
