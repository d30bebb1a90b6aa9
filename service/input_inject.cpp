#include "service/input_inject.h"

#include <cerrno>
#include <cstring>

#include "platform/xinput/xtest_injector.h"

namespace Pylonar::Service {

namespace {

class XTestTarget final : public InputTarget {
 public:
  bool MoveAbsolute(int32_t x, int32_t y) override { return x_.MoveAbsolute(x, y); }
  bool MoveRelative(int32_t dx, int32_t dy) override { return x_.MoveRelative(dx, dy); }
  bool Button(int index, bool down) override { return x_.Button(index, down); }
  bool Wheel(int32_t amount, bool horizontal) override { return x_.Wheel(amount, horizontal); }
  bool Key(uint16_t vk, bool down, bool extended) override { return x_.Key(vk, down, extended); }

 private:
  Sys::XTestInjector x_;
};

}  // namespace

std::unique_ptr<InputTarget> MakeXTestTarget() { return std::make_unique<XTestTarget>(); }

SecureInput::SecureInput(InputTarget& target, LogFn log) : target_(target), log_(std::move(log)) {}

void SecureInput::Inject(const InputEvent& e) {
  bool ok = false;
  switch (e.kind) {
    case MoveAbsoluteInput: ok = target_.MoveAbsolute(e.x, e.y); break;
    case ButtonInput: ok = target_.Button(e.subKind == 2 ? 2 : e.subKind == 1 ? 1 : 0, e.down != 0); break;
    case WheelInput: ok = target_.Wheel(e.x, e.subKind == 1); break;
    case KeyInput: ok = target_.Key(e.vk, e.down != 0, e.extended != 0); break;
    case MoveRelativeInput: ok = target_.MoveRelative(e.x, e.y); break;
    default: return;  // other kinds inject nothing
  }
  if (!ok) {
    if (!refusedLogged_.exchange(true)) log_("inject-refused", nullptr, static_cast<uint32_t>(errno != 0 ? errno : EIO));
    return;
  }
  if (e.kind == ButtonInput && e.down != 0 && !pressLogged_.exchange(true)) log_("inject-press-ok", nullptr, 1);
}

void SecureInput::ReleaseModifiers() {
  for (uint16_t vk : ModifierReleaseList) target_.Key(vk, false, false);
}

void SecureInput::SendSecureAttention() {
  if (!sasLogged_.exchange(true)) log_("sas-unavailable", nullptr, static_cast<uint32_t>(ENOTSUP));
}

}  // namespace Pylonar::Service
