/*
 * Runs a polling loop that turns SDL pad readings into JSON messages and plays rumble requested by
 * other threads. The constructor starts the thread; Run then repeats one pass: update SDL, look
 * for new pads about once a second, let PollPad compare a slot with what was last sent, and drive
 * the motors. Rumble, Resync and Dispose leave a value or a flag for the loop to pick up. lock_
 * guards the slot fields shared with callers, while sequence numbers and last states stay with the
 * polling thread.
 */
#include "main/remote/viewer/pc_stream_pads.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "main/base/app.h"
#include "main/serve/input/virtual_pads.h"
#include "main/serve/stream/stream_protocol.h"
#include "platform/clock.h"

namespace Pylonar::Companion {
namespace {

namespace P = StreamProtocol;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Gamepads: " + line); }

SDL_GameController* Ctl(void* p) { return static_cast<SDL_GameController*>(p); }

// The PC's pad bits for SDL's buttons.
constexpr std::pair<SDL_GameControllerButton, uint16_t> Buttons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
    {SDL_CONTROLLER_BUTTON_START, 0x0010},
    {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
    {SDL_CONTROLLER_BUTTON_GUIDE, 0x0400},
    {SDL_CONTROLLER_BUTTON_A, 0x1000},
    {SDL_CONTROLLER_BUTTON_B, 0x2000},
    {SDL_CONTROLLER_BUTTON_X, 0x4000},
    {SDL_CONTROLLER_BUTTON_Y, 0x8000},
};

// SDL's vertical axes point down; the PC's point up.
int16_t Up(int16_t v) { return static_cast<int16_t>(std::clamp(-static_cast<int32_t>(v), -32768, 32767)); }
// Maps 0..32767 to 0..255. Negative readings count as 0 and the division rounds down: 16384 * 255
// / 32767 gives 127.
uint8_t Trigger(int16_t v) { return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v), 0, 32767) * 255 / 32767); }

PcStreamPads::State Read(SDL_GameController* c) {
  PcStreamPads::State s;
  for (const auto& [b, bit] : Buttons)
    if (SDL_GameControllerGetButton(c, b)) s.buttons |= bit;
  s.leftTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  s.rightTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  s.lx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  s.ly = Up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
  s.rx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  s.ry = Up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  return s;
}

}  // namespace

PcStreamPads::PcStreamPads(std::function<int64_t()> clock) : clock_(std::move(clock)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "stream-pads");
    Run();
    // SDL keeps a per-thread error text; a thread SDL did not start frees it itself.
    SDL_TLSCleanup();
  });
}

PcStreamPads::~PcStreamPads() { Dispose(); }

int64_t PcStreamPads::Now() const { return clock_ ? clock_() : Sys::TickMs(); }

// Waits for the current pass and its sleep to end, so the gone messages are out on return. Called
// from a callback on the polling thread it sets the flag alone, since a thread cannot join itself.
void PcStreamPads::Dispose() {
  stop_ = true;
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int64_t PcStreamPads::ClampRumbleMs(int64_t ms) {
  // Zero or less means the default, not the minimum: 0 gives 1500, while 20 gives 50.
  if (ms <= 0) return RumbleDefaultMs;
  return std::clamp(ms, RumbleMinMs, RumbleMaxMs);
}

uint16_t PcStreamPads::Strength(double v) {
  // clamp passes a NaN through, and converting that to an integer is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<uint16_t>(std::clamp(v, 0.0, 1.0) * 65535);
}

Json PcStreamPads::StateMessage(int pad, int64_t seq, const State& s) {
  return Json{{P::Type, P::Gamepad},
              {P::Sequence, seq},
              {ViewerPads::PadKey, pad},
              {ViewerPads::KindKey, PadKind},
              {ViewerPads::ButtonsKey, s.buttons},
              {ViewerPads::LeftTriggerKey, s.leftTrigger},
              {ViewerPads::RightTriggerKey, s.rightTrigger},
              {ViewerPads::LxKey, s.lx},
              {ViewerPads::LyKey, s.ly},
              {ViewerPads::RxKey, s.rx},
              {ViewerPads::RyKey, s.ry}};
}

Json PcStreamPads::GoneMessage(int pad, int64_t seq) {
  return Json{{P::Type, P::Gamepad}, {P::Sequence, seq}, {ViewerPads::PadKey, pad}, {ViewerPads::ReleaseKey, true}};
}

// Stores the request for Run to play on the polling thread. A second call before the next pass
// replaces the first.
void PcStreamPads::Rumble(int pad, double low, double high, int64_t durationMs) {
  if (pad < 0 || pad >= Slots) return;
  std::lock_guard hold(lock_);
  Slot& s = slots_[pad];
  if (!s.Connected) return;
  const uint16_t l = Strength(low), h = Strength(high);
  s.Motors = std::make_pair(l, h);
  // Two zero strengths are a stop and need no deadline. At clock 10000, a request of 20 ms ends at
  // 10050.
  s.Deadline = (l > 0 || h > 0) ? Now() + ClampRumbleMs(durationMs) : 0;
}

void PcStreamPads::Resync() { resync_ = true; }

bool PcStreamPads::Connected(int pad) const {
  std::lock_guard hold(lock_);
  return pad >= 0 && pad < Slots && slots_[pad].Connected;
}

int64_t PcStreamPads::RumbleDeadline(int pad) const {
  std::lock_guard hold(lock_);
  return pad >= 0 && pad < Slots ? slots_[pad].Deadline : 0;
}

void PcStreamPads::Send(const Json& m) {
  if (OnPadMessage) OnPadMessage(m);
}

void PcStreamPads::PollPad(int i, bool active) {
  Slot& s = slots_[i];
  SDL_GameController* c = Ctl(s.Controller);
  // An unplugged pad goes on to the Announced check below with c null, so its gone message leaves
  // in this same pass. Seq is kept, so the next pad in this slot continues the count.
  if (c && !SDL_GameControllerGetAttached(c)) {
    SDL_GameControllerClose(c);
    c = nullptr;
    std::lock_guard hold(lock_);
    s.Controller = nullptr;
    s.Instance = -1;
    s.Connected = false;
    s.Deadline = 0;
    s.Motors.reset();
    Log("pad " + std::to_string(i) + " disconnected");
  }
  if (c && active) {
    if (!firstSeen_) {
      firstSeen_ = true;
      if (OnFirstPad) OnFirstPad();
    }
    const State now = Read(c);
    // Announced is false for a new pad, after a gone message and after Resync; the state then goes
    // out even if it equals Last.
    if (s.Announced && now == s.Last) return;
    s.Last = now;
    s.Announced = true;
    Send(StateMessage(i, ++s.Seq, now));
    return;
  }
  // Reached with no pad or while inactive. Clearing Announced sends the gone message once and
  // forces a full state when forwarding resumes.
  if (s.Announced) {
    s.Announced = false;
    Send(GoneMessage(i, ++s.Seq));
  }
}

void PcStreamPads::Run() {
  // SDL's controller layer starts once for the program and stays.
  static const bool started = [] {
    // Set before the subsystem starts; it lets pads be read while no SDL window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) return true;
    Log(std::string("SDL does not start: ") + SDL_GetError());
    return false;
  }();
  // The first outcome holds for the whole program, so after a failed start later objects end here
  // too.
  if (!started) return;
  usable_ = true;
  try {
    while (!stop_) {
      const int64_t now = Now();
      const bool active = IsActive();
      SDL_GameControllerUpdate();
      // exchange clears the flag as it reads it, so a Resync arriving later is kept for the next
      // pass.
      if (resync_.exchange(false))
        for (auto& s : slots_) s.Announced = false;
      // lastRescan_ begins far in the past, so the first pass scans; half of INT64_MIN leaves room
      // for the subtraction.
      if (now - lastRescan_ >= RescanMs) {
        lastRescan_ = now;
        // New pads go into free slots in SDL's order.
        for (int j = 0, n = SDL_NumJoysticks(); j < n; ++j) {
          if (!SDL_IsGameController(j)) continue;
          // The index j can shift as pads come and go, but the instance id stays with a connected
          // pad.
          const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(j);
          bool known = false;
          for (const auto& s : slots_) known = known || s.Instance == id;
          if (known) continue;
          for (int i = 0; i < Slots; ++i) {
            if (slots_[i].Controller) continue;
            SDL_GameController* c = SDL_GameControllerOpen(j);
            // A pad that fails to open takes no slot and is tried again at the next rescan.
            if (!c) break;
            std::lock_guard hold(lock_);
            slots_[i].Controller = c;
            slots_[i].Instance = id;
            slots_[i].Connected = true;
            const char* name = SDL_GameControllerName(c);
            Log("pad " + std::to_string(i) + " connected: " + (name ? name : "?"));
            break;
          }
        }
      }
      bool any = false;
      for (int i = 0; i < Slots; ++i) {
        PollPad(i, active);
        any = any || slots_[i].Controller != nullptr;
      }
      // Motors: new strengths, then the ends of rumbles that ran out.
      for (auto& s : slots_) {
        std::optional<std::pair<uint16_t, uint16_t>> motors;
        {
          std::lock_guard hold(lock_);
          // The comparison is strict: a deadline of 1500 still runs at 1500 and ends in the first
          // pass that sees 1501 or more.
          if (s.Deadline != 0 && s.Deadline < now) {
            s.Deadline = 0;
            s.Motors = std::make_pair(uint16_t{0}, uint16_t{0});
          }
          // Taking the request out under the lock lets the SDL call below run without it.
          motors.swap(s.Motors);
        }
        // SDL gets a limit of 6000 ms, beyond the longest deadline, so the deadline normally ends
        // the rumble and SDL's limit is the fallback.
        if (motors && s.Controller)
          SDL_GameControllerRumble(Ctl(s.Controller), motors->first, motors->second,
                                   static_cast<uint32_t>(RumbleMaxMs + 1000));
      }
      polls_.fetch_add(1);
      // Without a pad or an active view the loop slows down, so a new activation can go unnoticed
      // for about 100 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(active && any ? ActivePollMs : IdlePollMs));
    }
  } catch (const std::exception& e) {
    // An exception leaving the thread would end the program. Polling does not resume, but the
    // clean-up below still runs.
    Log(std::string("polling failed: ") + e.what());
  }
  for (int i = 0; i < Slots; ++i) {
    Slot& s = slots_[i];
    if (s.Announced) {
      s.Announced = false;
      Send(GoneMessage(i, ++s.Seq));
    }
    if (s.Controller) {
      if (s.Deadline != 0) SDL_GameControllerRumble(Ctl(s.Controller), 0, 0, 0);
      SDL_GameControllerClose(Ctl(s.Controller));
    }
    std::lock_guard hold(lock_);
    s = Slot{};
  }
}

}  // namespace Pylonar::Companion
