// The test's virtual game controller (kept apart from the toolkit's headers).
#include <SDL.h>

#include "main/remote/viewer/virtual_pad_test.h"

namespace Pylonar::Tests {

VirtualPad::~VirtualPad() {
  // The joystick is closed and detached while its SDL subsystem still runs.
  Detach();
  if (started_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

int VirtualPad::OnRumble(void* self, uint16_t low, uint16_t high) {
  auto* p = static_cast<VirtualPad*>(self);
  // Motors() reads the same list, so both sides take the lock.
  std::lock_guard<std::mutex> hold(p->m_);
  p->motors_.emplace_back(low, high);
  return 0;
}

bool VirtualPad::Attach(std::string* why) {
  // Initialises once per object, however often Attach runs, to match the single quit in the
  // destructor.
  if (!started_ && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    *why = std::string("SDL does not start: ") + SDL_GetError();
    return false;
  }
  started_ = true;
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Test pad";
  // SDL hands this pointer back to OnRumble as self, so the pad must outlive its attachment.
  desc.userdata = this;
  desc.Rumble = &VirtualPad::OnRumble;
  device_ = SDL_JoystickAttachVirtualEx(&desc);
  if (device_ < 0) {
    *why = std::string("no virtual pad: ") + SDL_GetError();
    return false;
  }
  // Kept open so that its buttons and sticks can be set.
  joystick_ = SDL_JoystickOpen(device_);
  // On this failure device_ stays set, so Detach or the destructor still removes the pad.
  if (!joystick_) *why = std::string("the virtual pad does not open: ") + SDL_GetError();
  return joystick_ != nullptr;
}

void VirtualPad::Detach() {
  // Close comes before detach, and both fields are reset, so a second Detach, such as the
  // destructor's, does nothing. Index 0 is a valid device, hence the test against -1's side of
  // zero.
  if (joystick_) SDL_JoystickClose(static_cast<SDL_Joystick*>(joystick_));
  joystick_ = nullptr;
  if (device_ >= 0) SDL_JoystickDetachVirtual(device_);
  device_ = -1;
}

void VirtualPad::Button(int button, bool down) {
  // SDL applies the new state at its next joystick update, which pumping its events also runs.
  SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(joystick_), button, down ? 1 : 0);
}

void VirtualPad::Axis(int axis, int16_t value) {
  SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(joystick_), axis, value);
}

// Returns a copy in call order; the list is never emptied, even by a new Attach.
std::vector<std::pair<uint16_t, uint16_t>> VirtualPad::Motors() {
  std::lock_guard<std::mutex> hold(m_);
  return motors_;
}

}  // namespace Pylonar::Tests
