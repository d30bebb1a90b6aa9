/*
 * Makes the adventure's effects as WAV images in memory and decides which music track should be
 * playing. An effect goes from Play through Recording, which synthesizes it from a table of tones,
 * and ScaleWav into a cache and then to the output. Music, FieldMusic and StopMusic edit one
 * ordered list of requests; UpdateMusic compares the winner with the open track and switches when
 * they differ. A timer repeats that comparison while requests exist, since conditions, the active
 * window and the pack's files can change without a call here.
 */
#include "main/play/adventure/adv_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "main/base/app.h"

namespace Pylonar::Play {

namespace {

constexpr const char* EffectPrefix = "adv-sfx_";
constexpr int SampleRate = 22050;

void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// One effect: its data size in bytes and a little tune of up to three tones.
struct Tune {
  const char* name;
  uint32_t bytes;
  // The first 0 ends the list of tones.
  double hz[3];
  double noise;
};

// In the order of Sfx, because NameOf uses the enum value as the index. The sizes are even, so the
// data chunk needs no pad byte.
constexpr Tune Tunes[8] = {
    {"hit", 4888, {220, 180, 0}, 0.35},   {"crit", 6050, {440, 330, 660}, 0.25}, {"hurt", 2616, {140, 110, 0}, 0.4},
    {"kill", 4106, {330, 262, 196}, 0.2}, {"coin", 20662, {988, 1319, 0}, 0},    {"level", 36864, {523, 659, 784}, 0},
    {"win", 12600, {523, 784, 1047}, 0},  {"lose", 7626, {392, 311, 262}, 0.1}};

std::string Synthesize(const Tune& t) {
  const uint32_t samples = t.bytes / 2;
  std::string data;
  data.reserve(t.bytes);
  uint32_t noise = 12345;
  int tones = 0;
  while (tones < 3 && t.hz[tones] > 0) ++tones;
  for (uint32_t i = 0; i < samples; ++i) {
    const double pos = static_cast<double>(i) / samples;
    // Each tone gets an equal share of the time: "hit" has two, so its 2444 samples play 220 Hz up
    // to the middle and 180 Hz after it.
    const double hz = t.hz[std::min(tones - 1, static_cast<int>(pos * tones))];
    // Full level is reached after 1/40 of the length, then the sound fades evenly towards zero, so
    // neither end clicks.
    const double envelope = std::min(1.0, pos * 40) * (1 - pos);
    // The fixed start value makes an effect come out the same on every synthesis; the unsigned
    // product simply wraps.
    noise = noise * 1103515245u + 12345u;
    const double n = (static_cast<double>(noise >> 16 & 0x7FFF) / 16384.0 - 1) * t.noise;
    // Tone and noise shares add up to at most 1, so the 0.6 keeps the peak near 19660, well inside
    // 16 bits.
    const double v = (std::sin(2 * M_PI * hz * i / SampleRate) * (1 - t.noise) + n) * envelope * 0.6;
    Put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
  }
  std::string info = "INFO";
  info += "ISFT";
  Put32(info, 8);
  info += std::string("Pylonar", 7) + '\0';
  std::string wav = "RIFF";
  // Counts everything after these first 8 bytes: for "hit" 4 + 24 + 28 + 4896 = 4952, in a file of
  // 4960 bytes.
  Put32(wav, static_cast<uint32_t>(4 + (8 + 16) + (8 + info.size()) + (8 + data.size())));
  wav += "WAVEfmt ";
  Put32(wav, 16);
  Put16(wav, 1);
  Put16(wav, 1);
  Put32(wav, SampleRate);
  Put32(wav, SampleRate * 2);
  Put16(wav, 2);
  Put16(wav, 16);
  wav += "LIST";
  Put32(wav, static_cast<uint32_t>(info.size()));
  wav += info;
  wav += "data";
  Put32(wav, static_cast<uint32_t>(data.size()));
  wav += data;
  return wav;
}

}  // namespace

AdvSound::AdvSound(std::filesystem::path dataFolder, std::unique_ptr<AdvSoundOut> out, Neighbours neighbours)
    : dataFolder_(std::move(dataFolder)), out_(std::move(out)), neighbours_(std::move(neighbours)) {}

// Steps already posted to the UI thread hold a weak pointer to this flag and do nothing once it is
// false or gone.
AdvSound::~AdvSound() {
  *alive_ = false;
  timer_.reset();
}

// The marker's existence alone counts, not its text. A folder that cannot be checked reads as on.
bool AdvSound::MusicOn() const {
  std::error_code ec;
  return !std::filesystem::exists(dataFolder_ / MusicMarker, ec);
}

bool AdvSound::EffectsOn() const {
  std::error_code ec;
  return !std::filesystem::exists(dataFolder_ / EffectsMarker, ec);
}

void AdvSound::SetMarker(const char* name, bool present) {
  std::error_code ec;
  if (present) {
    std::filesystem::create_directories(dataFolder_, ec);
    std::ofstream(dataFolder_ / name) << "off\n";
  } else {
    std::filesystem::remove(dataFolder_ / name, ec);
  }
}

void AdvSound::SetMusicOn(bool on) {
  SetMarker(MusicMarker, !on);
  UpdateMusic();
}

void AdvSound::SetEffectsOn(bool on) { SetMarker(EffectsMarker, !on); }

// A missing callback or one that throws counts as inactive, which means silence.
bool AdvSound::Active() const {
  try {
    return neighbours_.appActive && neighbours_.appActive();
  } catch (...) {
    return false;
  }
}

std::string AdvSound::NameOf(Sfx effect) { return std::string(EffectPrefix) + Tunes[static_cast<int>(effect)].name; }

// A zone outside 0..7 takes the nearest end, so 9 gives "adv-field4". The name has no file ending;
// UpdateMusic adds it.
std::string AdvSound::FieldTrack(int zone) {
  static constexpr int tracks[8] = {1, 3, 2, 4, 3, 2, 1, 4};
  return "adv-field" + std::to_string(tracks[std::clamp(zone, 0, 7)]);
}

std::string AdvSound::FightTrack(int zone) {
  static constexpr int tracks[8] = {1, 1, 1, 2, 2, 2, 3, 3};
  return "adv-fight" + std::to_string(tracks[std::clamp(zone, 0, 7)]);
}

std::optional<int> AdvSound::TrackIndex(const std::string& file) {
  for (int n = 1; n <= 4; ++n) {
    if (file == "adv-field" + std::to_string(n) + TrackEnding) return n - 1;
  }
  for (int n = 1; n <= 3; ++n) {
    if (file == "adv-fight" + std::to_string(n) + TrackEnding) return 3 + n;
  }
  return std::nullopt;
}

double AdvSound::StepVolume(double volume) {
  if (std::isnan(volume)) volume = 0;
  return std::clamp(std::nearbyint(volume * 20) / 20, 0.05, 1.0);
}

std::optional<std::string> AdvSound::Recording(std::string_view name) {
  for (const Tune& t : Tunes) {
    if (name == std::string(EffectPrefix) + t.name + ".wav") return Synthesize(t);
  }
  return std::nullopt;
}

// Walks the chunks instead of assuming a fixed header: the built-in effects carry a LIST chunk,
// which puts their samples at byte 72, not 44.
void AdvSound::ScaleWav(std::string& wav, double f) {
  if (f >= 0.999 || wav.size() < 44) return;
  size_t at = 12;
  int bits = 16;
  std::optional<size_t> data;
  uint32_t size = 0;
  while (at + 8 <= wav.size()) {
    const std::string id = wav.substr(at, 4);
    size = Get32(wav, at + 4);
    if (id == "fmt " && at + 24 <= wav.size()) bits = Get16(wav, at + 22);
    if (id == "data") {
      data = at;
      break;
    }
    // Chunks start at even offsets, so an odd size is followed by one pad byte.
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  if (!data || bits != 16) return;
  const size_t begin = *data + 8;
  const size_t end = std::min(begin + size, wav.size());
  for (size_t i = begin; i + 1 < end; i += 2) {
    const double v = static_cast<int16_t>(Get16(wav, i)) * f;
    const auto s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    wav[i] = static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
    wav[i + 1] = static_cast<char>(static_cast<uint16_t>(s) >> 8);
  }
}

void AdvSound::Play(Sfx effect, double volume) {
  if (!EffectsOn() || !Active()) return;
  const int64_t now = Sys::TickMs();
  // Dropped effects do not move lastEffect_: with calls every 50 ms, those at 0, 100 and 200 play.
  // played_ lets the first one through whatever the clock reads.
  if (played_ && now - lastEffect_ < EffectGapMs) return;
  lastEffect_ = now;
  played_ = true;
  try {
    const std::string name = NameOf(effect);
    const double v = StepVolume(volume);
    char vol[16];
    std::snprintf(vol, sizeof vol, "%.2f", v);
    // Volume steps limit the cache to 20 entries per effect, with keys such as "adv-sfx_hit|0.60".
    const std::string key = name + "|" + vol;
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      auto wav = Recording(name + ".wav");
      if (!wav) return;
      ScaleWav(*wav, v);
      it = cache_.emplace(key, std::make_shared<const std::string>(std::move(*wav))).first;
    }
    if (out_) out_->PlayEffect(it->second);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Adventure: a sound effect failed: ") + e.what());
  }
}

// An owner has one request at a time; asking again moves it to the end of the list, where it is
// the newest.
void AdvSound::Music(const std::string& owner, const std::string& track, std::function<bool()> condition) {
  std::erase_if(requests_, [&](const Request& r) { return r.owner == owner; });
  requests_.push_back({owner, track, std::move(condition)});
  inUse_ = true;
  if (!timer_) {
    std::weak_ptr<bool> alive = alive_;
    timer_ = Sys::GetClock().Schedule(MusicCheckMs, MusicCheckMs, [this, alive] {
      if (!neighbours_.postToUi) return;
      neighbours_.postToUi([this, alive] {
        if (auto a = alive.lock(); a && *a) UpdateMusic();
      });
    });
  }
  UpdateMusic();
}

// For an unchanged track only the condition is replaced and the place in the list stays. Zones 1
// and 4 share track 3, so moving between them does not overtake a fight's request.
void AdvSound::FieldMusic(int zone, std::function<bool()> shown) {
  const std::string track = FieldTrack(zone);
  for (Request& r : requests_) {
    if (r.owner != FieldOwner || r.track != track) continue;
    r.condition = std::move(shown);
    UpdateMusic();
    return;
  }
  Music(FieldOwner, track, std::move(shown));
}

void AdvSound::StopMusic(const std::string& owner) {
  std::erase_if(requests_, [&](const Request& r) { return r.owner == owner; });
  inUse_ = !requests_.empty();
  std::weak_ptr<bool> alive = alive_;
  auto step = [this, alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    // Checked again here because a new request may have come in before this posted step ran; it
    // still needs the timer.
    if (requests_.empty()) timer_.reset();
    UpdateMusic();
  };
  if (neighbours_.postToUi) neighbours_.postToUi(step);
  else step();
}

void AdvSound::UpdateMusic() {
  std::string wanted;
  if (MusicOn() && Active()) {
    for (auto r = requests_.rbegin(); r != requests_.rend(); ++r) {
      bool holds = false;
      try {
        holds = r->condition && r->condition();
      } catch (...) {
        holds = false;
      }
      if (holds) {
        wanted = r->track;
        break;
      }
    }
  }
  // An open track is not restarted, and one that failed is not tried and logged again at every
  // check.
  if (wanted == current_ || (!wanted.empty() && wanted == failed_)) return;
  if (out_) out_->CloseMusic();
  current_ = wanted;
  failed_.clear();  // another selection came between: a failed track may be tried again
  if (wanted.empty()) return;
  const std::string file = wanted + TrackEnding;
  const auto path = neighbours_.packFile ? neighbours_.packFile(file) : std::nullopt;
  if (!path) {
    // With current_ empty the next check asks for the file again, so the track starts once the
    // pack has it.
    current_.clear();
    if (neighbours_.ensurePack) neighbours_.ensurePack(file);
    return;
  }
  const int error = out_ ? out_->OpenMusic(*path) : -1;
  if (error == 0) return;
  Base::App::Log("Adventure: the music track " + wanted + " did not open (error " + std::to_string(error) + ")");
  current_.clear();
  failed_ = wanted;
}

}  // namespace Pylonar::Play
