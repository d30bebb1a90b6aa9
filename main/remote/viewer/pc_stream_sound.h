// The player of a linked PC's stream sound: 16-bit signed stereo PCM units (10 ms each) on
// this PC's default output through PulseAudio. It starts playing once three units are queued,
// sheds whole units while more than 90 ms wait (down to 30 ms) and pauses when the queue runs
// dry so that the reserve builds up again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Pylonar::Companion {

// The output the player writes to. Units are written whole and the device tells how many of
// them it has finished playing.
class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // Opens for `rate` samples a second, paused; false with the reason.
  virtual bool Open(int32_t rate, std::string* error) = 0;
  virtual bool Write(const uint8_t* data, size_t n) = 0;
  virtual void Pause() = 0;
  virtual void Restart() = 0;
  // Bytes written and not yet played.
  virtual size_t Unplayed() = 0;
  virtual void Close() = 0;
};
// The PulseAudio output (the default sink).
std::unique_ptr<SoundDevice> MakePulseDevice(const std::string& streamName);

class PcStreamSound {
 public:
  static constexpr int UnitMs = 10;
  static constexpr int StartMs = 30;
  static constexpr int ShedAboveMs = 90;

  explicit PcStreamSound(std::unique_ptr<SoundDevice> device = nullptr);
  ~PcStreamSound() { Dispose(); }
  void Start(int32_t rate);
  void Play(const uint8_t* buffer, size_t offset, size_t count);
  std::string Stats();
  void Dispose();

  // For tests: the device's state and the queue.
  bool Open() const;
  bool Playing() const;
  size_t QueuedUnits() const;

 private:
  void Reap();
  void Close();

  mutable std::mutex lock_;
  std::unique_ptr<SoundDevice> device_;
  bool open_ = false;
  int32_t rate_ = 0;
  // The sizes of the units written and not yet played, oldest first.
  std::deque<size_t> queue_;
  int received_ = 0, queued_ = 0, dropped_ = 0;
  bool playing_ = false, dropping_ = false;
};

}  // namespace Pylonar::Companion
