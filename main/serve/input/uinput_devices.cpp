// Touch screen, pen and gamepads as uinput devices through libevdev. A gamepad takes force
// feedback (rumble): its uploads and plays arrive on the device's own file and are read by a
// thread of the pad.
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "main/base/lang.h"
#include "main/serve/input/pointer_devices.h"
#include "platform/unique_fd.h"

namespace Pylonar::Companion {

namespace {

constexpr const char* Node = "/dev/uinput";

// Destroying the device needs its descriptor open. The destructor body runs before the members go,
// so libevdev takes the device down first and `node` closes last. Either pointer may still be null
// when Make gives up halfway.
struct Device {
  // The node stays ours: a device made from a descriptor of its caller leaves its closing to
  // it, after the device is gone.
  Sys::UniqueFd node;
  libevdev* dev = nullptr;
  libevdev_uinput* ui = nullptr;
  ~Device() {
    if (ui != nullptr) libevdev_uinput_destroy(ui);
    if (dev != nullptr) libevdev_free(dev);
  }
  bool Write(unsigned type, unsigned code, int value) {
    return libevdev_uinput_write_event(ui, type, code, value) == 0;
  }
  bool Sync() { return Write(EV_SYN, SYN_REPORT, 0); }
};

void Abs(libevdev* d, unsigned code, int lo, int hi) {
  input_absinfo a{};
  a.minimum = lo;
  a.maximum = hi;
  libevdev_enable_event_code(d, EV_ABS, code, &a);
}

// The kernel fixes a device's capabilities when it is created, so the name, the bus and what
// `setup` enables must come before that. On failure the result is null with the reason in `error`,
// and the half-built Device frees what it had.
std::unique_ptr<Device> Make(const char* name, const std::function<void(libevdev*)>& setup, std::string& error) {
  auto d = std::make_unique<Device>();
  d->dev = libevdev_new();
  libevdev_set_name(d->dev, name);
  libevdev_set_id_bustype(d->dev, BUS_VIRTUAL);
  setup(d->dev);
  // Opened for reading too, because a pad's force feedback requests come back on this same
  // descriptor.
  d->node.reset(::open(Node, O_RDWR | O_CLOEXEC));
  if (!d->node) {
    error = std::string(Node) + ": " + std::strerror(errno);
    return nullptr;
  }
  const int r = libevdev_uinput_create_from_device(d->dev, d->node.get(), &d->ui);
  if (r != 0) {
    d->node.reset();
    error = std::string("uinput: ") + std::strerror(-r);
    return nullptr;
  }
  return d;
}

// Callers of Submit write reports while the pad's own thread reads force feedback from the same
// descriptor. mu_ keeps the frames of two Submits from mixing; the reader does not take it.
class UinputPad final : public PadTarget {
 public:
  UinputPad(std::unique_ptr<Device> d, bool ds4, RumbleFn rumble) : d_(std::move(d)), ds4_(ds4), rumble_(std::move(rumble)) {
    reader_ = std::thread([this] { Read(); });
  }
  ~UinputPad() override {
    // The reader must be gone before d_ is destroyed, as it polls that descriptor. It looks at
    // stop_ after each poll of at most 100 ms. The rumble callback runs on the reader, so it must
    // not destroy the pad: a thread cannot join itself.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  bool IsDs4() const override { return ds4_; }
  // Sends the whole state as one frame; the kernel drops keys and axes whose value has not
  // changed. `&& ok` stands last so that a failed write does not keep the later lines from
  // running, and the failure is thrown only after the frame is closed.
  void Submit(const PadReport& r) override {
    static constexpr std::pair<uint16_t, unsigned> map[] = {
        {0x1000, BTN_SOUTH}, {0x2000, BTN_EAST},   {0x4000, BTN_WEST},    {0x8000, BTN_NORTH},
        {0x0100, BTN_TL},    {0x0200, BTN_TR},     {0x0020, BTN_SELECT},  {0x0010, BTN_START},
        {0x0040, BTN_THUMBL}, {0x0080, BTN_THUMBR}, {0x0400, BTN_MODE},
    };
    std::lock_guard hold(mu_);
    bool ok = true;
    for (const auto& [bit, code] : map) ok = d_->Write(EV_KEY, code, (r.buttons & bit) ? 1 : 0) && ok;
    // The low four bits are the d-pad: 0x1 up, 0x2 down, 0x4 left, 0x8 right. Opposite directions
    // cancel: 0x9 gives hx 1 and hy -1, while 0xC gives hx 0.
    const int hx = (r.buttons & 0x4) && !(r.buttons & 0x8) ? -1 : (r.buttons & 0x8) && !(r.buttons & 0x4) ? 1 : 0;
    const int hy = (r.buttons & 0x1) && !(r.buttons & 0x2) ? -1 : (r.buttons & 0x2) && !(r.buttons & 0x1) ? 1 : 0;
    ok = d_->Write(EV_ABS, ABS_HAT0X, hx) && d_->Write(EV_ABS, ABS_HAT0Y, hy) && ok;
    ok = d_->Write(EV_ABS, ABS_Z, r.leftTrigger) && d_->Write(EV_ABS, ABS_RZ, r.rightTrigger) && ok;
    // Evdev's Y axes point down; the report's point up.
    ok = d_->Write(EV_ABS, ABS_X, r.lx) && d_->Write(EV_ABS, ABS_Y, -1 - r.ly) && ok;
    // -1 - v rather than -v keeps the result in the announced range: 32767 becomes -32768 and
    // -32768 becomes 32767, where plain negation would give 32768, one past the maximum.
    ok = d_->Write(EV_ABS, ABS_RX, r.rx) && d_->Write(EV_ABS, ABS_RY, -1 - r.ry) && ok;
    if (!d_->Sync() || !ok) throw std::runtime_error("uinput write failed");
  }
  void Submit(const Ds4Report& r) override {
    static constexpr std::pair<uint16_t, unsigned> map[] = {
        {Ds4Button::Cross, BTN_SOUTH},      {Ds4Button::Circle, BTN_EAST},       {Ds4Button::Square, BTN_WEST},
        {Ds4Button::Triangle, BTN_NORTH},   {Ds4Button::ShoulderLeft, BTN_TL},   {Ds4Button::ShoulderRight, BTN_TR},
        {Ds4Button::TriggerLeft, BTN_TL2},  {Ds4Button::TriggerRight, BTN_TR2},  {Ds4Button::Share, BTN_SELECT},
        {Ds4Button::Options, BTN_START},    {Ds4Button::ThumbLeft, BTN_THUMBL},  {Ds4Button::ThumbRight, BTN_THUMBR},
    };
    // Indexed by the d-pad value: 0 is up and the rest go clockwise, so 3 is {1, 1}, down and
    // right. The last entry, 8, is the centre.
    static constexpr int hat[9][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, 0}};
    std::lock_guard hold(mu_);
    bool ok = true;
    for (const auto& [bit, code] : map) ok = d_->Write(EV_KEY, code, (r.buttons & bit) ? 1 : 0) && ok;
    ok = d_->Write(EV_KEY, BTN_MODE, r.ps ? 1 : 0) && ok;
    ok = d_->Write(EV_ABS, ABS_HAT0X, hat[r.dpad][0]) && d_->Write(EV_ABS, ABS_HAT0Y, hat[r.dpad][1]) && ok;
    ok = d_->Write(EV_ABS, ABS_Z, r.leftTrigger) && d_->Write(EV_ABS, ABS_RZ, r.rightTrigger) && ok;
    ok = d_->Write(EV_ABS, ABS_X, r.lx) && d_->Write(EV_ABS, ABS_Y, r.ly) && ok;
    ok = d_->Write(EV_ABS, ABS_RX, r.rx) && d_->Write(EV_ABS, ABS_RY, r.ry) && ok;
    if (!d_->Sync() || !ok) throw std::runtime_error("uinput write failed");
  }

 private:
  // Force feedback: effects are uploaded, then played and stopped by id.
  void Read() {
    const int fd = libevdev_uinput_get_fd(d_->ui);
    std::map<int, std::pair<uint8_t, uint8_t>> effects;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // The read below would block with nothing waiting, so poll goes first, and its time limit
      // brings the loop back to stop_. A timeout and a poll error both just go round again.
      if (::poll(&p, 1, 100) <= 0) continue;
      input_event ev{};
      if (::read(fd, &ev, sizeof ev) != sizeof ev) continue;
      if (ev.type == EV_UINPUT && ev.code == UI_FF_UPLOAD) {
        // An upload is a handshake: ev.value names the request, BEGIN fetches the effect and END
        // hands back the result. The uploading program waits inside its own ioctl until END, so a
        // successful BEGIN must be followed by it.
        uinput_ff_upload up{};
        up.request_id = static_cast<uint32_t>(ev.value);
        if (::ioctl(fd, UI_BEGIN_FF_UPLOAD, &up) == 0) {
          // Magnitudes have 16 bits and the callback takes 8, so the high byte is kept: 0xC000
          // becomes 192. Uploading again under a known id replaces its strengths.
          if (up.effect.type == FF_RUMBLE)
            effects[up.effect.id] = {static_cast<uint8_t>(up.effect.u.rumble.strong_magnitude >> 8),
                                     static_cast<uint8_t>(up.effect.u.rumble.weak_magnitude >> 8)};
          up.retval = 0;
          ::ioctl(fd, UI_END_FF_UPLOAD, &up);
        }
      } else if (ev.type == EV_UINPUT && ev.code == UI_FF_ERASE) {
        uinput_ff_erase er{};
        er.request_id = static_cast<uint32_t>(ev.value);
        if (::ioctl(fd, UI_BEGIN_FF_ERASE, &er) == 0) {
          effects.erase(static_cast<int>(er.effect_id));
          er.retval = 0;
          ::ioctl(fd, UI_END_FF_ERASE, &er);
        }
      } else if (ev.type == EV_FF && rumble_) {
        // Here the code is the effect's id and the value its play count, 0 meaning stop. A stop
        // sets both motors to 0 whichever effect it names.
        const auto it = effects.find(ev.code);
        if (ev.value != 0 && it != effects.end()) rumble_(it->second.first, it->second.second);
        else rumble_(0, 0);
      }
    }
  }

  std::unique_ptr<Device> d_;
  bool ds4_;
  RumbleFn rumble_;
  std::mutex mu_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Keeps one touch screen and one pen, guarded by mu_ together with the error text; pads belong to
// the caller. The screen size is asked for before mu_ is taken and is fixed into the axes, so a
// new size needs the device created again.
class UinputBackEnd final : public DeviceBackEnd {
 public:
  explicit UinputBackEnd(std::function<std::pair<int, int>()> size) : size_(std::move(size)) {}

  bool CreateTouch(int contacts) override {
    const auto size = size_();
    const auto w = size.first, h = size.second;
    std::lock_guard hold(mu_);
    touch_ = Make("Pylonar touch screen", [&](libevdev* d) {
      libevdev_enable_property(d, INPUT_PROP_DIRECT);
      libevdev_enable_event_code(d, EV_KEY, BTN_TOUCH, nullptr);
      Abs(d, ABS_X, 0, w - 1);
      Abs(d, ABS_Y, 0, h - 1);
      Abs(d, ABS_MT_SLOT, 0, contacts - 1);
      Abs(d, ABS_MT_TRACKING_ID, 0, 65535);
      Abs(d, ABS_MT_POSITION_X, 0, w - 1);
      Abs(d, ABS_MT_POSITION_Y, 0, h - 1);
    }, error_);
    return touch_ != nullptr;
  }
  // Each record selects its slot and changes that contact alone; slots the frame does not name
  // keep their state.
  bool InjectTouch(const std::vector<TouchRecord>& frame) override {
    std::lock_guard hold(mu_);
    if (!touch_) return Fail("no touch screen");
    bool ok = true;
    for (const TouchRecord& r : frame) {
      ok = touch_->Write(EV_ABS, ABS_MT_SLOT, r.slot) && ok;
      // Tracking id -1 ends the contact in the selected slot. No position is written, so it lifts
      // where it last was.
      if (r.flags & PointerFlags::Up) {
        ok = touch_->Write(EV_ABS, ABS_MT_TRACKING_ID, -1) && ok;
        down_ &= ~(1u << r.slot);
        continue;
      }
      if (r.flags & PointerFlags::Down) {
        // A fresh id marks a new contact even in a reused slot. The mask keeps it within the
        // announced 0 to 65535: a count of 65536 gives 0, and -1, which means lifted, cannot come
        // out.
        ok = touch_->Write(EV_ABS, ABS_MT_TRACKING_ID, static_cast<int>(++tracking_ & 0xFFFF)) && ok;
        down_ |= 1u << r.slot;
      }
      ok = touch_->Write(EV_ABS, ABS_MT_POSITION_X, r.x) && touch_->Write(EV_ABS, ABS_MT_POSITION_Y, r.y) && ok;
      if (r.flags & PointerFlags::Primary) ok = touch_->Write(EV_ABS, ABS_X, r.x) && touch_->Write(EV_ABS, ABS_Y, r.y) && ok;
    }
    // down_ holds a bit per slot. With slots 0 and 2 down it is 0b101; lifting slot 0 leaves
    // 0b100, so BTN_TOUCH stays 1 until slot 2 lifts as well.
    ok = touch_->Write(EV_KEY, BTN_TOUCH, down_ != 0 ? 1 : 0) && touch_->Sync() && ok;
    return ok || Fail("touch write failed");
  }
  void DestroyTouch() override {
    std::lock_guard hold(mu_);
    touch_.reset();
    down_ = 0;
  }

  bool CreatePen() override {
    const auto size = size_();
    const auto w = size.first, h = size.second;
    std::lock_guard hold(mu_);
    pen_ = Make("Pylonar pen", [&](libevdev* d) {
      libevdev_enable_property(d, INPUT_PROP_DIRECT);
      for (unsigned c : {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS}) libevdev_enable_event_code(d, EV_KEY, c, nullptr);
      Abs(d, ABS_X, 0, w - 1);
      Abs(d, ABS_Y, 0, h - 1);
      Abs(d, ABS_PRESSURE, 0, 1024);
      Abs(d, ABS_TILT_X, -90, 90);
      Abs(d, ABS_TILT_Y, -90, 90);
    }, error_);
    return pen_ != nullptr;
  }
  bool InjectPen(const PenRecord& r) override {
    std::lock_guard hold(mu_);
    if (!pen_) return Fail("no pen");
    const bool inRange = (r.flags & PointerFlags::InRange) != 0, contact = (r.flags & PointerFlags::InContact) != 0;
    const bool rubber = (r.penFlags & PointerFlags::PenInverted) != 0;
    // At most one tool is present. Turning the pen over in range clears one and sets the other in
    // the same frame; out of range both are 0.
    bool ok = pen_->Write(EV_KEY, BTN_TOOL_PEN, inRange && !rubber) && pen_->Write(EV_KEY, BTN_TOOL_RUBBER, inRange && rubber);
    ok = pen_->Write(EV_ABS, ABS_X, r.x) && pen_->Write(EV_ABS, ABS_Y, r.y) && ok;
    ok = pen_->Write(EV_ABS, ABS_PRESSURE, static_cast<int>(r.pressure)) && ok;
    ok = pen_->Write(EV_ABS, ABS_TILT_X, r.tiltX) && pen_->Write(EV_ABS, ABS_TILT_Y, r.tiltY) && ok;
    ok = pen_->Write(EV_KEY, BTN_TOUCH, contact) && pen_->Write(EV_KEY, BTN_STYLUS, (r.penFlags & PointerFlags::PenBarrel) != 0) && ok;
    return (pen_->Sync() && ok) || Fail("pen write failed");
  }
  void DestroyPen() override {
    std::lock_guard hold(mu_);
    pen_.reset();
  }

  // Failure is thrown here, with a text of its own, so LastError does not report it and mu_ is not
  // needed.
  std::unique_ptr<PadTarget> CreatePad(bool ds4, RumbleFn rumble) override {
    std::string error;
    auto d = Make(ds4 ? "Pylonar DualShock 4 pad" : "Pylonar Xbox 360 pad", [&](libevdev* dev) {
      for (unsigned c : {BTN_SOUTH, BTN_EAST, BTN_WEST, BTN_NORTH, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2, BTN_SELECT,
                         BTN_START, BTN_THUMBL, BTN_THUMBR, BTN_MODE})
        libevdev_enable_event_code(dev, EV_KEY, c, nullptr);
      Abs(dev, ABS_HAT0X, -1, 1);
      Abs(dev, ABS_HAT0Y, -1, 1);
      Abs(dev, ABS_Z, 0, 255);
      Abs(dev, ABS_RZ, 0, 255);
      // The ranges must match what the two Submit overloads write, since both send stick values
      // unscaled.
      const int lo = ds4 ? 0 : -32768, hi = ds4 ? 255 : 32767;
      for (unsigned c : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) Abs(dev, c, lo, hi);
      libevdev_enable_event_type(dev, EV_FF);
      libevdev_enable_event_code(dev, EV_FF, FF_RUMBLE, nullptr);
      libevdev_set_id_vendor(dev, ds4 ? 0x054C : 0x045E);
      libevdev_set_id_product(dev, ds4 ? 0x05C4 : 0x028E);
    }, error);
    if (!d) throw std::runtime_error(error);
    return std::make_unique<UinputPad>(std::move(d), ds4, std::move(rumble));
  }
  std::optional<std::string> PadProblem() override {
    const std::string p = UinputProblem();
    if (p.empty()) return std::nullopt;
    return p;
  }
  std::string LastError() override {
    std::lock_guard hold(mu_);
    return error_;
  }

 private:
  // The caller must hold mu_, which guards error_ and is not recursive. Returning false lets a
  // caller write `ok || Fail(...)`, which sets the text only on failure.
  bool Fail(const char* why) {
    error_ = why;
    return false;
  }
  std::function<std::pair<int, int>()> size_;
  std::mutex mu_;
  std::unique_ptr<Device> touch_, pen_;
  uint32_t down_ = 0, tracking_ = 0;
  std::string error_;
};

}  // namespace

// An empty result means no problem was found. Existence is tested first, because a missing node
// fails the write test too and would be reported as a matter of permission.
std::string UinputProblem() {
  if (::access(Node, F_OK) != 0) return Base::Lang::Tr("uinput 장치가 없습니다(uinput 모듈이 로드되지 않음).");
  if (::access(Node, W_OK) != 0) return Base::Lang::Tr("이 사용자는 uinput 장치에 쓸 수 없습니다.");
  return {};
}

std::shared_ptr<DeviceBackEnd> MakeUinputBackEnd(std::function<std::pair<int, int>()> screenSize) {
  return std::make_shared<UinputBackEnd>(std::move(screenSize));
}

}  // namespace Pylonar::Companion
