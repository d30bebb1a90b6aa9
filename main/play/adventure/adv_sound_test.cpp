// The adventure's sounds: the effect rate limit and volume steps, WAV scaling, the music
// requests, and the real output through a private PulseAudio daemon (effects scaled by volume,
// an Ogg track decoded and played).
#include "main/play/adventure/adv_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>

#include "main/base/app.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/pulse_daemon.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play {
namespace {

namespace fs = std::filesystem;

// The AdvSound under test owns this object, so everything it records goes through pointers into
// the Fixture, where the test can still read it. The three pointers have no default value and must
// be set before the first call.
struct Recorder final : AdvSoundOut {
  std::vector<std::shared_ptr<const std::string>>* played;
  std::vector<std::string>* music;
  std::set<std::string>* broken;
  void PlayEffect(std::shared_ptr<const std::string> wav) override { played->push_back(std::move(wav)); }
  int OpenMusic(const fs::path& file) override {
    // The attempt is noted before the result is known, so failed opens count too. Zero means the
    // track plays; for a file listed in broken, any other number would do as well as 263.
    music->push_back("open " + file.filename().string());
    return broken->count(file.filename().string()) ? 263 : 0;
  }
  void CloseMusic() override { music->push_back("close"); }
};

// Stands in for the rest of the program around one AdvSound. The callbacks made in Sound() capture
// this, so the fixture must stay where it is and outlive the sound; declaring it first in each
// test sees to that, as locals are destroyed in reverse order.
struct Fixture {
  Tests::ScopedFakeClock clock;
  fs::path folder = Tests::MakeTempDir("sound");
  bool active = true;
  std::vector<std::shared_ptr<const std::string>> played;
  std::vector<std::string> music, ensured;
  // adv-field2.ogg is left out on purpose, as the test of missing tracks needs a pack that has yet
  // to arrive.
  std::set<std::string> broken, present{"adv-field1.ogg", "adv-field3.ogg", "adv-fight2.ogg"};
  std::vector<std::function<void()>> posted;

  Fixture() { fs::create_directories(Base::App::LogFolder()); }

  std::unique_ptr<AdvSound> Sound() {
    auto out = std::make_unique<Recorder>();
    out->played = &played;
    out->music = &music;
    out->broken = &broken;
    AdvSound::Neighbours h;
    h.appActive = [this] { return active; };
    h.packFile = [this](const std::string& name) -> std::optional<fs::path> {
      if (!present.count(name)) return std::nullopt;
      // No such file is created on disk. Recorder looks at the file name alone, so the path need
      // not lead anywhere.
      return folder / name;
    };
    h.ensurePack = [this](const std::string& name) { ensured.push_back(name); };
    // Posted work is only queued, which lets a test look at the state between a request and its
    // posted step. Nothing queued takes effect until RunPosted.
    h.postToUi = [this](std::function<void()> fn) { posted.push_back(std::move(fn)); };
    return std::make_unique<AdvSound>(folder, std::move(out), std::move(h));
  }
  void RunPosted() {
    // The queue is moved out before anything runs, because a function may post another one. That
    // would grow the vector during the loop; this way the new function waits for the next
    // RunPosted.
    auto list = std::move(posted);
    posted.clear();
    for (auto& fn : list) fn();
  }
};

// Reads 16-bit little-endian sample i. The bytes 34 12 (hex) give 0x1234 = 4660, and FF FF gives
// -1. Without the casts to unsigned char, a low byte of 80 or more would be sign-extended and
// overwrite the high byte.
int16_t SampleAt(const std::string& wav, size_t dataOffset, size_t i) {
  return static_cast<int16_t>(static_cast<unsigned char>(wav[dataOffset + 2 * i]) |
                              static_cast<unsigned char>(wav[dataOffset + 2 * i + 1]) << 8);
}

// Skips the four letters of the chunk name and its four-byte length. The image must contain a data
// chunk: there is no check for a failed find.
size_t DataOffset(const std::string& wav) { return wav.find("data") + 8; }

TEST(AdvSound, Recordings) {
  // The sizes count sample bytes from DataOffset to the end of the image, so they hold only while
  // data is the last chunk.
  const std::vector<std::pair<AdvSound::Sfx, size_t>> sizes{
      {AdvSound::Sfx::Hit, 4888}, {AdvSound::Sfx::Crit, 6050}, {AdvSound::Sfx::Hurt, 2616}, {AdvSound::Sfx::Kill, 4106},
      {AdvSound::Sfx::Coin, 20662}, {AdvSound::Sfx::Level, 36864}, {AdvSound::Sfx::Win, 12600}, {AdvSound::Sfx::Lose, 7626}};
  for (const auto& [sfx, bytes] : sizes) {
    const auto wav = AdvSound::Recording(AdvSound::NameOf(sfx) + ".wav");
    ASSERT_TRUE(wav) << AdvSound::NameOf(sfx);
    EXPECT_EQ(wav->compare(0, 4, "RIFF"), 0);
    // The samples therefore do not start at a fixed offset, and code that reads an image has to
    // search for its chunks. A missing LIST fails here too, since npos is not less than any
    // position.
    EXPECT_LT(wav->find("LIST"), wav->find("data")) << "an information list before the data";
    EXPECT_EQ(wav->size() - DataOffset(*wav), bytes);
  }
  EXPECT_EQ(AdvSound::NameOf(AdvSound::Sfx::Level), "adv-sfx_level");
  EXPECT_FALSE(AdvSound::Recording("nothing.wav"));
  // Zone 9 lies past the last zone, 7, and gets the same track.
  EXPECT_EQ(AdvSound::FieldTrack(9), AdvSound::FieldTrack(7));
  EXPECT_EQ(AdvSound::FieldTrack(1), "adv-field3");
  EXPECT_EQ(AdvSound::FightTrack(4), "adv-fight2");
  EXPECT_EQ(AdvSound::TrackIndex("adv-field4.ogg"), 3);
  EXPECT_EQ(AdvSound::TrackIndex("adv-fight3.ogg"), 6);
  EXPECT_FALSE(AdvSound::TrackIndex("adv-fight4.ogg"));
}

TEST(AdvSound, VolumeStepsAndScaling) {
  struct Row {
    double in, out;
  };
  // The rows fit steps of 0.05 within 0.05..1, with a tie going to the even step: 0.925 is 18.5
  // steps and becomes 18 (0.9), while 0.975 is 19.5 steps and becomes 20 (1.0).
  for (const Row r : {Row{0.01, 0.05}, Row{0.925, 0.9}, Row{0.974, 0.95}, Row{0.975, 1.0}, Row{3, 1.0}, Row{0.5, 0.5}}) {
    EXPECT_DOUBLE_EQ(AdvSound::StepVolume(r.in), r.out) << r.in;
  }
  const std::string original = *AdvSound::Recording("adv-sfx_coin.wav");
  const size_t at = DataOffset(original);
  std::string half = original;
  AdvSound::ScaleWav(half, 0.5);
  for (size_t i = 100; i < 110; ++i) {
    // The cast cuts towards zero, so a sample of -3 is expected to become -1, not -2. Rounding in
    // ScaleWav would fail on odd samples.
    EXPECT_EQ(SampleAt(half, at, i), static_cast<int16_t>(SampleAt(original, at, i) * 0.5)) << i;
  }
  EXPECT_EQ(half.substr(0, at), original.substr(0, at)) << "headers untouched";
  std::string full = original;
  // So close to full volume the image must stay as it is, byte for byte. Real scaling would turn a
  // sample of 10000 into 9990.
  AdvSound::ScaleWav(full, 0.999);
  EXPECT_EQ(full, original);

  // An 8-bit image is played as it is.
  std::string eight = original;
  // The sample width lies 22 bytes after the start of the chunk name: 8 for name and length, then
  // 14 for format, channels, rate, byte rate and block size. Only the low byte needs changing to
  // turn 16 into 8.
  eight[original.find("fmt ") + 22] = 8;
  std::string scaled = eight;
  AdvSound::ScaleWav(scaled, 0.3);
  EXPECT_EQ(scaled, eight);
  // An image that ends before its first chunk must come back unchanged, without a read past its
  // end.
  std::string tiny = "RIFF";
  AdvSound::ScaleWav(tiny, 0.3);
  EXPECT_EQ(tiny, "RIFF");
}

TEST(AdvSound, EffectsAreRateLimitedAndCached) {
  Fixture f;
  auto sound = f.Sound();
  sound->Play(AdvSound::Sfx::Hit, 1);
  f.clock->Advance(50);
  sound->Play(AdvSound::Sfx::Crit, 1);
  // This is 95 ms after the first effect but only 45 ms after the refused one. It plays, so a
  // refused call does not start the wait anew. The refused effect was a different one, so the
  // limit is shared between effects.
  f.clock->Advance(45);
  sound->Play(AdvSound::Sfx::Hit, 1);
  ASSERT_EQ(f.played.size(), 2u) << "the second came 50 ms after the first";
  // The pointers are compared here, not the bytes: both calls must hand out the very same image.
  EXPECT_EQ(f.played[0], f.played[1]) << "one image per effect and volume";
  f.clock->Advance(100);
  sound->Play(AdvSound::Sfx::Hit, 0.31);
  ASSERT_EQ(f.played.size(), 3u);
  EXPECT_NE(*f.played[2], *f.played[0]);

  f.active = false;
  f.clock->Advance(100);
  sound->Play(AdvSound::Sfx::Hit, 1);
  f.active = true;
  sound->SetEffectsOn(false);
  EXPECT_FALSE(sound->EffectsOn());
  f.clock->Advance(100);
  sound->Play(AdvSound::Sfx::Hit, 1);
  EXPECT_EQ(f.played.size(), 3u);
  sound->SetEffectsOn(true);
  // The clock has not moved since the call made with effects off. That this one plays shows that a
  // muted call does not use up the rate limit.
  sound->Play(AdvSound::Sfx::Hit, 1);
  EXPECT_EQ(f.played.size(), 4u);
}

// Requests are kept under a key, and the newest one whose condition holds decides the track.
// Conditions are asked again on a timed check, on UpdateMusic and when a request changes.
TEST(AdvSound, NewestMusicRequestWins) {
  Fixture f;
  auto sound = f.Sound();
  bool fighting = true;
  sound->Music("window", "adv-field1", [] { return true; });
  EXPECT_EQ(sound->CurrentTrack(), "adv-field1");
  sound->Music("strip", "adv-fight2", [&] { return fighting; });
  EXPECT_EQ(sound->CurrentTrack(), "adv-fight2");
  fighting = false;
  // Advancing the clock only makes the check due. Its work arrives through postToUi, so the change
  // shows after RunPosted.
  f.clock->Advance(AdvSound::MusicCheckMs);
  f.RunPosted();
  EXPECT_EQ(sound->CurrentTrack(), "adv-field1") << "a condition turned false";
  fighting = true;
  sound->UpdateMusic();
  sound->StopMusic("strip");
  EXPECT_EQ(sound->CurrentTrack(), "adv-fight2") << "withdrawn on the posted step";
  f.RunPosted();
  EXPECT_EQ(sound->CurrentTrack(), "adv-field1");
  // Each of the five track changes closes before it opens, and so does the very first one, when
  // nothing is playing yet.
  EXPECT_EQ(f.music, (std::vector<std::string>{"close", "open adv-field1.ogg", "close", "open adv-fight2.ogg", "close",
                                               "open adv-field1.ogg", "close", "open adv-fight2.ogg", "close",
                                               "open adv-field1.ogg"}));
  // Registering a key again replaces it and makes it the newest.
  sound->Music("other", "adv-field3", [] { return true; });
  // Had the key kept its old place, the later request of "other" would still win with adv-field3.
  sound->Music("window", "adv-field1", [] { return true; });
  EXPECT_EQ(sound->CurrentTrack(), "adv-field1");

  // Switching music off closes the track but keeps the requests, so switching it on again finds
  // adv-field1 without a new call.
  sound->SetMusicOn(false);
  EXPECT_EQ(sound->CurrentTrack(), "");
  EXPECT_EQ(f.music.back(), "close");
  sound->SetMusicOn(true);
  EXPECT_EQ(sound->CurrentTrack(), "adv-field1");
  f.active = false;
  f.clock->Advance(AdvSound::MusicCheckMs);
  f.RunPosted();
  EXPECT_EQ(sound->CurrentTrack(), "") << "no window of the program is active";
}

// The field plays its zone's track; asking again for the same zone leaves a fight's music, asked
// for since, in front, while another zone's track takes over.
TEST(AdvSound, FieldMusicFollowsTheZone) {
  Fixture f;
  auto sound = f.Sound();
  bool shown = true;
  sound->FieldMusic(0, [&] { return shown; });
  EXPECT_EQ(sound->CurrentTrack(), "adv-field1");
  sound->Music("battle", "adv-fight2", [] { return true; });
  sound->FieldMusic(6, [&] { return shown; });
  EXPECT_EQ(sound->CurrentTrack(), "adv-fight2") << "zone 6 has the same field track";
  sound->StopMusic("battle");
  f.RunPosted();
  EXPECT_EQ(sound->CurrentTrack(), "adv-field1");
  sound->FieldMusic(1, [&] { return shown; });
  EXPECT_EQ(sound->CurrentTrack(), "adv-field3");
  shown = false;
  sound->UpdateMusic();
  EXPECT_EQ(sound->CurrentTrack(), "") << "the strip no longer shows";
  // FieldMusic registers its request under this key. The silence above came from its condition
  // alone; the request is gone, and InUse false, only after it is withdrawn.
  sound->StopMusic(AdvSound::FieldOwner);
  f.RunPosted();
  EXPECT_FALSE(sound->InUse());
}

TEST(AdvSound, MissingAndBrokenTracks) {
  Fixture f;
  auto sound = f.Sound();
  sound->Music("window", "adv-field2", [] { return true; });
  EXPECT_EQ(sound->CurrentTrack(), "");
  EXPECT_EQ(f.ensured, (std::vector<std::string>{"adv-field2.ogg"})) << "the pack is fetched";
  f.present.insert("adv-field2.ogg");
  f.clock->Advance(AdvSound::MusicCheckMs);
  f.RunPosted();
  EXPECT_EQ(sound->CurrentTrack(), "adv-field2") << "found once it has arrived";

  f.broken.insert("adv-fight2.ogg");
  sound->Music("strip", "adv-fight2", [] { return true; });
  // The window's request still holds and its track is present, yet there is silence: a broken
  // track does not hand over to an older request.
  EXPECT_EQ(sound->CurrentTrack(), "");
  const size_t opens = std::count(f.music.begin(), f.music.end(), "open adv-fight2.ogg");
  f.clock->Advance(3 * AdvSound::MusicCheckMs);
  f.RunPosted();
  EXPECT_EQ(std::count(f.music.begin(), f.music.end(), "open adv-fight2.ogg"), static_cast<long>(opens))
      << "a failed track is not tried again";
  // Withdrawing the strip's request lets the window's track play in between, and that is what
  // allows the failed one another try.
  sound->StopMusic("strip");
  f.RunPosted();
  sound->Music("strip", "adv-fight2", [] { return true; });
  EXPECT_EQ(std::count(f.music.begin(), f.music.end(), "open adv-fight2.ogg"), static_cast<long>(opens) + 1)
      << "another track in between: tried again";
}

// The real output: a private daemon with a null sink whose monitor parec records.
struct Pulse {
  Tests::PulseDaemon daemon;
  fs::path folder = Tests::MakeTempDir("pulse");
  std::string why;
  // Members are initialised in the order of their declaration, and Start uses both daemon and why,
  // so up has to stay below them.
  bool up = daemon.Start({"sink_name=adv rate=22050 channels=1"}, &why);

  // Records the sink while `play` runs, until `seconds` of sound after its start are in.
  std::vector<int16_t> Record(const std::function<void()>& play, double seconds, const std::string& name) {
    const fs::path raw = folder / (name + ".raw");
    // Rate, channels and format match the sink, so one second of sound is 22050 samples in the
    // file.
    Tests::ChildProcess rec({"parec", "--device=adv.monitor", "--format=s16le", "--rate=22050", "--channels=1",
                             "--raw", "--latency-msec=20", raw.string()});
    std::vector<int16_t> samples;
    auto read = [&] {
      samples.clear();
      const auto bytes = Sys::ReadWholeFile(raw);
      if (!bytes) return;
      // The file is still growing and may end in half a sample; the division drops the odd byte,
      // so 5 bytes give 2 samples.
      samples.resize(bytes->size() / 2);
      if (!samples.empty()) std::memcpy(samples.data(), bytes->data(), samples.size() * 2);
    };
    // parec makes the file before it has joined the monitor: it records once the sink's
    // silence comes in, and only then may the sound start.
    EXPECT_TRUE(Tests::WaitUntil([&] {
      std::error_code ec;
      // 4410 bytes are 2205 samples, a tenth of a second. On failure file_size returns the largest
      // possible number, which would pass the comparison, hence the look at ec after it.
      return fs::file_size(raw, ec) >= 2 * 2205 && !ec;
    }, 10000));
    play();
    const size_t want = static_cast<size_t>(seconds * 22050);
    EXPECT_TRUE(Tests::WaitUntil([&] {
      read();
      // The count starts at the first sample louder than 200, so the silence before the sound does
      // not count towards the wanted length. For 0.5 seconds, 11025 samples must follow from
      // there.
      const auto first = std::find_if(samples.begin(), samples.end(), [](int16_t v) { return std::abs(v) > 200; });
      return first != samples.end() && static_cast<size_t>(samples.end() - first) >= want;
    }, 15000));
    rec.Stop();
    // Takes in what parec still wrote between the last check and its end.
    read();
    return samples;
  }
};

int Peak(const std::vector<int16_t>& s) {
  int peak = 0;
  // Widened to int first, so that -32768 gives a peak of 32768, which an int16_t cannot hold.
  for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
  return peak;
}

TEST(AdvSoundOut, EffectsArriveScaledByVolume) {
  Pulse p;
  if (!p.up) GTEST_SKIP() << p.why;
  // Declared after the daemon, so the output is gone before the daemon stops.
  auto out = SystemSoundOut();
  auto image = [](double v) {
    std::string wav = *AdvSound::Recording("adv-sfx_coin.wav");
    AdvSound::ScaleWav(wav, v);
    return std::make_shared<const std::string>(std::move(wav));
  };
  const auto full = p.Record([&] { out->PlayEffect(image(1.0)); }, 0.5, "full");
  const auto half = p.Record([&] { out->PlayEffect(image(0.5)); }, 0.5, "half");
  const int a = Peak(full), b = Peak(half);
  // A loud enough peak makes the ratio below mean something. With a peak of 20000 at full volume,
  // the half one must lie between 9000 and 11000.
  EXPECT_GT(a, 5000);
  EXPECT_NEAR(static_cast<double>(b) / a, 0.5, 0.05);
}

TEST(AdvSoundOut, OggMusicPlaysAndOtherFilesDoNot) {
  Pulse p;
  if (!p.up) GTEST_SKIP() << p.why;
  const fs::path track = p.folder / "adv-field1.ogg";
  Tests::ChildProcess make({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                            "-c:a", "libvorbis", track.string()});
  if (!make.Started()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(Tests::WaitUntil([&] { return !make.Running(); }, 30000));
  // A failed encoding ends the test here with ffmpeg's log, instead of looking like a playback
  // error further down.
  ASSERT_EQ(make.Stop(), 0) << make.Log();
  auto out = SystemSoundOut();
  const auto samples = p.Record([&] { EXPECT_EQ(out->OpenMusic(track), 0); }, 0.3, "music");
  EXPECT_GT(Peak(samples), 1000) << "the sine of the track (an eighth of full scale)";
  out->CloseMusic();

  // A WAV image under an .ogg name: the content has to decide, not the extension. The temporary
  // stream closes the file at the end of its statement, before OpenMusic reads it.
  const fs::path wav = p.folder / "adv-field2.ogg";
  { std::ofstream(wav, std::ios::binary) << *AdvSound::Recording("adv-sfx_win.wav"); }
  EXPECT_NE(out->OpenMusic(wav), 0) << "only Ogg files are opened";
}

}  // namespace
}  // namespace Pylonar::Play
