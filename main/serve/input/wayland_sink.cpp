// The Wayland sink: input records replayed on a wlroots compositor through its virtual
// pointer and keyboard, and the choice of the session's sink.
#include <linux/input-event-codes.h>

#include <mutex>

#include "main/serve/input/local_input.h"
#include "main/serve/input/record_keys.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/virtual_input.h"
#include "platform/xinput/virtual_keys.h"

namespace Pylonar::Companion {

namespace {

namespace F = InputFlags;
namespace W = Platform::Wayland;

class WaylandSink final : public InputSink {
 public:
  // `in`: devices already made (may be null: the first request makes them).
  explicit WaylandSink(std::unique_ptr<W::VirtualInput> in = nullptr) : in_(std::move(in)) {}

  int Send(const std::vector<InputRecord>& records) override {
    std::lock_guard hold(mu_);
    if (!Open()) return 0;
    int sent = 0;
    for (const InputRecord& r : records)
      if (r.type == InputRecord::Keyboard ? Key(r) : Pointer(r)) ++sent;
    if (!in_->Flush()) {
      in_.reset();  // the compositor went away; the next request connects again
      return 0;
    }
    return sent;
  }

  VirtualScreen Screen() override {
    std::lock_guard hold(mu_);
    if (!Open()) return {};
    const W::VirtualInput::Box b = in_->Layout();
    if (b.width <= 0 || b.height <= 0) return {};
    return {b.x, b.y, b.width, b.height};
  }

 private:
  bool Open() {
    if (in_) return true;
    std::string error;
    in_ = W::VirtualInput::Open(error);
    return in_ != nullptr;
  }

  bool Key(const InputRecord& r) {
    const bool down = (r.flags & F::KeyUp) == 0;
    if (r.flags & F::Unicode) {
      char32_t cp = 0;
      const UnicodeStep step = RecordCharacter(r, high_, cp);
      if (step != UnicodeStep::Type) return step == UnicodeStep::Wait;
      return in_->TypeSym(KeysymOfCharacter(cp), down);
    }
    const uint32_t sym = Sys::KeysymForVirtualKey(r.vk, (r.flags & F::ExtendedKey) != 0);
    return sym != 0 && in_->KeySym(sym, down);
  }

  bool Pointer(const InputRecord& r) {
    bool ok = true;
    const uint32_t f = r.flags;
    if (f & F::Move) {
      if (f & F::AbsoluteMove) {
        const W::VirtualInput::Box b = in_->Layout();
        ok = in_->MoveTo(b.x + AbsoluteToPixel(r.dx, b.width), b.y + AbsoluteToPixel(r.dy, b.height));
      } else if (r.dx != 0 || r.dy != 0) {
        ok = in_->MoveBy(r.dx, r.dy);
      }
    }
    if (f & F::LeftDown) ok = in_->Button(BTN_LEFT, true) && ok;
    if (f & F::LeftUp) ok = in_->Button(BTN_LEFT, false) && ok;
    if (f & F::RightDown) ok = in_->Button(BTN_RIGHT, true) && ok;
    if (f & F::RightUp) ok = in_->Button(BTN_RIGHT, false) && ok;
    if (f & F::MiddleDown) ok = in_->Button(BTN_MIDDLE, true) && ok;
    if (f & F::MiddleUp) ok = in_->Button(BTN_MIDDLE, false) && ok;
    if (f & (F::XDown | F::XUp)) ok = in_->Button(r.mouseData == 2 ? BTN_EXTRA : BTN_SIDE, (f & F::XDown) != 0) && ok;
    if (f & (F::Wheel | F::HWheel)) {
      const int32_t amount = static_cast<int32_t>(r.mouseData);
      if (amount != 0) {
        // The records turn up (and right) with a positive amount; Wayland's vertical axis grows
        // downwards.
        const bool horizontal = (f & F::HWheel) != 0;
        const int32_t n = WheelClicks(amount);
        ok = in_->Wheel(horizontal, (amount > 0) == horizontal ? n : -n) && ok;
      }
    }
    return ok;
  }

  std::mutex mu_;
  std::unique_ptr<W::VirtualInput> in_;
  char16_t high_ = 0;
};

}  // namespace

std::shared_ptr<InputSink> MakeWaylandSink() { return std::make_shared<WaylandSink>(); }

std::shared_ptr<InputSink> MakeSessionSink() {
  if (W::IsWaylandSession()) {
    // The devices opened to see whether the compositor offers them are the ones the sink keeps:
    // sway stops delivering a seat's input to clients after a virtual pointer and keyboard are
    // made and dropped again at once.
    std::string error;
    if (auto in = W::VirtualInput::Open(error)) return std::make_shared<WaylandSink>(std::move(in));
  }
  return MakeXTestSink();
}

}  // namespace Pylonar::Companion
