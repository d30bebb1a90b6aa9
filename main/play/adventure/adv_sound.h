// The adventure's sounds: eight short effects built into the program, played at a volume that
// scales the samples, and background music from the design pack, chosen among the requests of
// the parts of the program (the newest request whose condition holds wins). Both switch off
// with a marker file in the data folder, and both stay silent unless a window of the program
// is active. Requests, effects and the re-check run on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "platform/clock.h"

namespace Pylonar::Play {

// Where the sounds go: the system's sound server for effects and a player of music files.
class AdvSoundOut {
 public:
  virtual ~AdvSoundOut() = default;
  // Plays a WAV image; a new effect cuts off the one that is playing. Never blocks.
  virtual void PlayEffect(std::shared_ptr<const std::string> wav) = 0;
  // Opens a music file and plays it over and over; 0, or an error code when it cannot.
  virtual int OpenMusic(const std::filesystem::path& file) = 0;
  virtual void CloseMusic() = 0;
};

class AdvSound {
 public:
  enum class Sfx { Hit = 0, Crit, Hurt, Kill, Coin, Level, Win, Lose };
  static constexpr int64_t EffectGapMs = 90;
  static constexpr int64_t MusicCheckMs = 1000;
  static constexpr const char* MusicMarker = "adventure-music.off";
  static constexpr const char* EffectsMarker = "adventure-sounds.off";
  static constexpr const char* TrackEnding = ".ogg";

  // The music pack's download as the settings block shows it.
  struct PackState {
    int have = 0, total = 0;
    bool busy = false, failed = false;
    int64_t bytes = 0;
    bool Complete() const { return total > 0 && have >= total; }
  };

  struct Neighbours {
    std::function<bool()> appActive;                                              // a window is active
    std::function<std::optional<std::filesystem::path>(const std::string&)> packFile;  // complete pack file
    std::function<void(const std::string&)> ensurePack;                           // start the download
    std::function<void(std::function<void()>)> postToUi;
    std::function<PackState()> packState;  // none: the block shows nothing
    std::function<void()> fetchPack;       // the person's start: no waiting, no daily cap
  };

  AdvSound(std::filesystem::path dataFolder, std::unique_ptr<AdvSoundOut> out, Neighbours neighbours);
  ~AdvSound();

  bool MusicOn() const;
  void SetMusicOn(bool on);
  bool EffectsOn() const;
  void SetEffectsOn(bool on);

  void Play(Sfx effect, double volume);
  void Music(const std::string& owner, const std::string& track, std::function<bool()> condition);
  void StopMusic(const std::string& owner);
  // The field music of the zone the adventure shows, under FieldOwner, while `shown` holds. The
  // track already asked for is not asked for again, so a fight's music asked for after it stays
  // the newest request.
  static constexpr const char* FieldOwner = "field";
  void FieldMusic(int zone, std::function<bool()> shown);
  void UpdateMusic();
  // True while some music request is registered; the pack service asks from its download
  // threads.
  bool InUse() const { return inUse_; }
  PackState Pack() const { return neighbours_.packState ? neighbours_.packState() : PackState{}; }
  void FetchPack() {
    if (neighbours_.fetchPack) neighbours_.fetchPack();
  }
  // Raised when the music pack's download changes, on any thread.
  boost::signals2::signal<void()> PackChanged;
  const std::string& CurrentTrack() const { return current_; }

  // Volume rounded to steps of 0.05 (halves to even), at least 0.05 and at most 1.
  static double StepVolume(double volume);
  // Scales the 16-bit samples of a WAV image in place; other images stay as they are.
  static void ScaleWav(std::string& wav, double factor);
  // The built-in recording of an effect ("adv-sfx_hit.wav" ...), or none.
  static std::optional<std::string> Recording(std::string_view name);
  static std::string NameOf(Sfx effect);
  static std::string FieldTrack(int zone);
  static std::string FightTrack(int zone);
  // The place 0..6 of a track file among the music pack's seven: field tracks 1..4, then fight
  // tracks 1..3; none for another name.
  static std::optional<int> TrackIndex(const std::string& file);

 private:
  struct Request {
    std::string owner, track;
    std::function<bool()> condition;
  };
  void SetMarker(const char* name, bool present);
  bool Active() const;

  std::filesystem::path dataFolder_;
  std::unique_ptr<AdvSoundOut> out_;
  Neighbours neighbours_;
  std::vector<Request> requests_;
  std::atomic<bool> inUse_ = false;
  std::string current_, failed_;
  std::map<std::string, std::shared_ptr<const std::string>> cache_;
  int64_t lastEffect_ = 0;
  bool played_ = false;
  std::unique_ptr<Sys::Timer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The sounds through the system's sound server (PulseAudio) and music decoded from Ogg files.
std::unique_ptr<AdvSoundOut> SystemSoundOut();

}  // namespace Pylonar::Play
