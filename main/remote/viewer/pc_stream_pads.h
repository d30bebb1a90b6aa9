// The local gamepads (up to four, read through SDL's game-controller layer) forwarded to the
// linked PC while a stream view is active: a pad's state goes as one message when it changed,
// a pad that goes away or stops being forwarded is announced as gone, and the PC's rumble is
// played on the pads with a time limit. One polling thread makes every SDL call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/serve/input/pointer_devices.h"

namespace Pylonar::Companion {

class PcStreamPads {
 public:
  static constexpr int Slots = 4;
  static constexpr int64_t ActivePollMs = 4;
  static constexpr int64_t IdlePollMs = 100;
  static constexpr int64_t RescanMs = 1000;
  static constexpr int64_t RumbleDefaultMs = 1500, RumbleMinMs = 50, RumbleMaxMs = 5000;
  // The controller kind the PC emulates for these pads (anything but its DualShock kind).
  static constexpr const char* PadKind = "x360";

  // One pad's state in the stream's terms (buttons as the PC's pad bits), as the PC's pads take it.
  using State = PadReport;

  // `clock` gives milliseconds of a steady clock (tests give a fake one).
  explicit PcStreamPads(std::function<int64_t()> clock = {});
  ~PcStreamPads();
  PcStreamPads(const PcStreamPads&) = delete;
  PcStreamPads& operator=(const PcStreamPads&) = delete;

  // Assigned by the owner right after construction; called on the polling thread.
  std::function<bool()> IsActive = [] { return false; };
  std::function<void(const nlohmann::json&)> OnPadMessage;
  std::function<void()> OnFirstPad;

  // Strengths 0..1 (anything else clamped, not a number is 0), the duration in ms.
  void Rumble(int pad, double low, double high, int64_t durationMs);
  // The next poll sends every forwarded pad's full state again.
  void Resync();
  void Dispose();

  bool Connected(int pad) const;
  // The motors' stop time of a pad (0: none), on the clock given.
  int64_t RumbleDeadline(int pad) const;
  // Whether SDL's game-controller layer started.
  bool Usable() const { return usable_.load(); }
  int Polls() const { return polls_.load(); }

  static int64_t ClampRumbleMs(int64_t ms);
  static uint16_t Strength(double v);
  static nlohmann::json StateMessage(int pad, int64_t seq, const State& s);
  static nlohmann::json GoneMessage(int pad, int64_t seq);

 private:
  struct Pad;
  void Run();
  void PollPad(int i, bool active);
  void Send(const nlohmann::json& m);
  int64_t Now() const;

  std::function<int64_t()> clock_;
  std::atomic<bool> stop_{false}, usable_{false}, resync_{false};
  std::atomic<int> polls_{0};
  mutable std::mutex lock_;
  struct Slot {
    void* Controller = nullptr;  // SDL_GameController*, polling thread only
    int32_t Instance = -1;
    bool Connected = false, Announced = false;
    State Last;
    int64_t Seq = 0;
    int64_t Deadline = 0;
    std::optional<std::pair<uint16_t, uint16_t>> Motors;  // waiting for the polling thread
  };
  std::array<Slot, Slots> slots_;
  bool firstSeen_ = false;
  int64_t lastRescan_ = INT64_MIN / 2;
  std::thread thread_;
};

}  // namespace Pylonar::Companion
