// The Wayland sink: input records replayed on a wlroots compositor through its virtual
// pointer and keyboard, and the choice of the session's sink.
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/json_fields.h"

#include "main/serve/input/local_input.h"
#include "main/serve/input/pointer_devices.h"
#include "main/serve/input/record_keys.h"
#include "platform/clock.h"
#include "platform/wayland/mutter.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/virtual_input.h"
#include "platform/unique_fd.h"

namespace Pylonar::Companion {

namespace {

namespace F = InputFlags;
namespace W = Platform::Wayland;

constexpr int SwayAnswerMs = 1000;
constexpr uint32_t SwayGetTree = 4;
constexpr size_t SwayMaxTree = size_t{16} << 20;

bool Exchange(int fd, void* data, size_t size, bool sending) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd w{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    if (poll(&w, 1, SwayAnswerMs) <= 0) return false;
    const ssize_t n = sending ? send(fd, p, size, MSG_NOSIGNAL) : recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The focused window's process in sway's tree (its IPC socket, $SWAYSOCK), 0 when no window
// has the focus; none when sway does not answer.
std::optional<int> SwayFocusedPid() {
  const char* path = getenv("SWAYSOCK");
  sockaddr_un addr{};
  if (!path || !*path || strlen(path) >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path);
  Sys::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  const int fd = socket.get();
  char head[14] = {'i', '3', '-', 'i', 'p', 'c'};
  uint32_t fields[2] = {0, SwayGetTree};
  memcpy(head + 6, fields, sizeof fields);
  std::string tree;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && Exchange(fd, head, sizeof head, true) &&
            Exchange(fd, head, sizeof head, false) && memcmp(head, "i3-ipc", 6) == 0;
  if (ok) {
    memcpy(fields, head + 6, sizeof fields);
    ok = fields[1] == SwayGetTree && fields[0] <= SwayMaxTree;
  }
  if (ok) {
    tree.resize(fields[0]);
    ok = Exchange(fd, tree.data(), tree.size(), false);
  }
  socket.reset();
  if (!ok) return std::nullopt;
  namespace J = Base::JsonFields;
  const nlohmann::json root = J::Read(tree);
  if (root.is_discarded()) return std::nullopt;
  // The focused node is a leaf of the workspaces' tiled or floating nodes.
  std::vector<const nlohmann::json*> todo = {&root};
  while (!todo.empty()) {
    const nlohmann::json* n = todo.back();
    todo.pop_back();
    if (!n->is_object()) continue;
    if (J::Flag(*n, "focused")) return std::max(J::Int(*n, "pid", 0), 0);
    for (const char* key : {"nodes", "floating_nodes"})
      if (const auto it = n->find(key); it != n->end() && it->is_array())
        for (const nlohmann::json& c : *it) todo.push_back(&c);
  }
  return 0;
}

// Makes the devices; null with the reason set when it cannot.
using DeviceOpener = std::function<std::unique_ptr<W::VirtualInput>(std::string& error)>;

// The portal's remote desktop with the token of the person's last choice; the person is asked
// (the portal's dialog) when there is none or the portal no longer takes it.
std::unique_ptr<W::VirtualInput> OpenPortalDevices(std::string& error) {
  W::RemoteDesktopRequest request;
  request.restoreToken = W::LoadToken(W::RemoteTokenKind);
  std::string token;
  auto in = W::OpenRemoteDesktop(request, token, error);
  if (in && !token.empty()) W::SaveToken(W::RemoteTokenKind, token);
  return in;
}

class WaylandSink final : public InputSink {
 public:
  // After a failed start the devices are not tried again for this long (a portal that asks the
  // person would ask at every event).
  static constexpr int64_t RetryAfterMs = 30000;

  // `in`: devices already made (may be null: the first request makes them).
  explicit WaylandSink(DeviceOpener open, std::unique_ptr<W::VirtualInput> in = nullptr)
      : open_(std::move(open)), in_(std::move(in)) {}

  int Send(const std::vector<InputRecord>& records) override {
    std::lock_guard hold(mu_);
    if (!Open()) return 0;
    in_->PrepareTyping(TextSymbols(records));
    int sent = 0;
    for (const InputRecord& r : records)
      if (r.type == InputRecord::Keyboard ? Key(r) : Pointer(r)) ++sent;
    if (!in_->Flush()) {
      in_.reset();  // the compositor went away; the next request connects again
      heldKeys_.clear();
      layoutTyped_.clear();
      return 0;
    }
    return sent;
  }

  int ForegroundPid() override { return SessionForegroundPid(); }

  // The session's layout, as the language of a layout with an IME key pair (Korean).
  uint32_t ForegroundLayout() override {
    std::lock_guard hold(mu_);
    if (!Open()) return 0;
    return in_->LayoutName().rfind("Korean", 0) == 0 ? 0x0412 : 0;
  }

  std::u32string TakeUntyped() override {
    std::lock_guard hold(mu_);
    return std::exchange(untyped_, {});
  }

  bool HasTouch() override {
    std::lock_guard hold(mu_);
    return Open() && in_->HasTouch();
  }

  bool Touch(const std::vector<TouchRecord>& frame) override {
    std::lock_guard hold(mu_);
    if (!Open()) return false;
    using T = W::VirtualInput::Touching;
    const W::VirtualInput::Box b = in_->Layout();
    bool ok = true;
    for (const TouchRecord& r : frame) {
      const T step = (r.flags & PointerFlags::Up) ? T::Up : (r.flags & PointerFlags::Down) ? T::Down : T::Motion;
      ok = in_->Touch(step, static_cast<uint32_t>(r.slot), b.x + r.x, b.y + r.y) && ok;
    }
    if (!in_->Flush()) {
      in_.reset();
      return false;
    }
    return ok;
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
    const int64_t now = Sys::TickMs();
    if (failedAt_ && now - *failedAt_ < RetryAfterMs) return false;
    std::string error;
    in_ = open_(error);
    if (in_) failedAt_.reset();
    else failedAt_ = now;
    return in_ != nullptr;
  }

  // The symbols the records' characters type, each once, in order.
  std::vector<uint32_t> TextSymbols(const std::vector<InputRecord>& records) const {
    std::vector<uint32_t> syms;
    char16_t high = high_;
    for (const InputRecord& r : records) {
      char32_t cp = 0;
      if (r.type != InputRecord::Keyboard || !(r.flags & F::Unicode) || (r.flags & F::KeyUp) ||
          RecordCharacter(r, high, cp) != UnicodeStep::Type)
        continue;
      const uint32_t sym = KeysymOfCharacter(cp);
      if (std::find(syms.begin(), syms.end(), sym) == syms.end()) syms.push_back(sym);
    }
    return syms;
  }

  bool Key(const InputRecord& r) {
    const bool down = (r.flags & F::KeyUp) == 0;
    if (r.flags & F::Unicode) {
      char32_t cp = 0;
      const UnicodeStep step = RecordCharacter(r, high_, cp);
      if (step != UnicodeStep::Type) return step == UnicodeStep::Wait;
      // A character of the session's layout goes by its key there, any other through the typing
      // keymap: a program under XWayland reads each change of keymap anew, which a burst of
      // characters through the typing keymap outruns.
      const uint32_t sym = KeysymOfCharacter(cp);
      if (down && in_->KeySym(sym, true)) {
        layoutTyped_.insert(sym);
        return true;
      }
      if (!down && layoutTyped_.erase(sym)) return in_->KeySym(sym, false);
      if (in_->TypeSym(sym, down)) return true;
      if (down && untyped_.find(cp) == std::u32string::npos) untyped_ += cp;
      return false;
    }
    // A key named by its place goes up where it went down.
    const uint32_t id = r.vk | ((r.flags & F::ExtendedKey) != 0 ? 0x100u : 0u);
    if (const auto held = heldKeys_.find(id); !down && held != heldKeys_.end()) {
      const uint32_t evdev = held->second;
      heldKeys_.erase(held);
      return in_->KeyCode(evdev, false);
    }
    if (const uint32_t evdev = PositionOfRecord(r); evdev != 0 && in_->KeyCode(evdev, down)) {
      if (down) heldKeys_[id] = evdev;
      return true;
    }
    const uint32_t sym = KeysymOfRecord(r);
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

  const DeviceOpener open_;
  std::mutex mu_;
  std::unique_ptr<W::VirtualInput> in_;
  std::optional<int64_t> failedAt_;
  char16_t high_ = 0;
  std::map<uint32_t, uint32_t> heldKeys_;  // keys pressed by their place: virtual key, evdev code
  std::set<uint32_t> layoutTyped_;  // characters pressed on a key of the layout, while held
  std::u32string untyped_;          // characters that could not be typed, until taken
};

// Touches through the sink while it has a touch screen, everything else through the devices.
class SinkTouch final : public DeviceBackEnd {
 public:
  SinkTouch(std::shared_ptr<InputSink> sink, std::shared_ptr<DeviceBackEnd> devices)
      : sink_(std::move(sink)), devices_(std::move(devices)) {}

  bool CreateTouch(int contacts) override {
    onSink_ = sink_->HasTouch();
    return onSink_ || devices_->CreateTouch(contacts);
  }
  bool InjectTouch(const std::vector<TouchRecord>& frame) override {
    return onSink_ ? sink_->Touch(frame) : devices_->InjectTouch(frame);
  }
  void DestroyTouch() override {
    if (!onSink_) devices_->DestroyTouch();
    onSink_ = false;
  }
  bool CreatePen() override { return devices_->CreatePen(); }
  bool InjectPen(const PenRecord& record) override { return devices_->InjectPen(record); }
  void DestroyPen() override { devices_->DestroyPen(); }
  std::unique_ptr<PadTarget> CreatePad(bool ds4, RumbleFn rumble) override {
    return devices_->CreatePad(ds4, std::move(rumble));
  }
  std::optional<std::string> PadProblem() override { return devices_->PadProblem(); }
  std::string LastError() override { return onSink_ ? std::string("the compositor took no touch") : devices_->LastError(); }

 private:
  const std::shared_ptr<InputSink> sink_;
  const std::shared_ptr<DeviceBackEnd> devices_;
  std::atomic<bool> onSink_{false};
};

}  // namespace

std::shared_ptr<DeviceBackEnd> WithSinkTouch(std::shared_ptr<InputSink> sink, std::shared_ptr<DeviceBackEnd> devices) {
  return std::make_shared<SinkTouch>(std::move(sink), std::move(devices));
}

int SessionForegroundPid() {
  if (W::IsWaylandSession())
    if (const std::optional<int> pid = SwayFocusedPid()) return *pid;
  static const std::shared_ptr<InputSink> x11 = MakeXTestSink();
  return x11->ForegroundPid();
}

std::shared_ptr<InputSink> MakePortalSink() { return std::make_shared<WaylandSink>(&OpenPortalDevices); }

std::shared_ptr<InputSink> MakeCompositorSink() {
  return std::make_shared<WaylandSink>([](std::string& error) { return W::OpenMutterRemoteDesktop(error); });
}

bool CompositorServicesOffered() { return W::IsWaylandSession() && W::QueryMutterOffer().screenCast; }
bool CompositorUnattended() { return W::UnattendedAccess(); }
bool SetCompositorUnattended(bool on) { return W::SaveUnattendedAccess(on); }

std::shared_ptr<InputSink> MakeSessionSink() {
  if (W::IsWaylandSession()) {
    // The devices opened to see whether the compositor offers them are the ones the sink keeps:
    // sway stops delivering a seat's input to clients after a virtual pointer and keyboard are
    // made and dropped again at once.
    std::string error;
    if (auto in = W::VirtualInput::Open(error))
      return std::make_shared<WaylandSink>(&W::VirtualInput::Open, std::move(in));
    // GNOME where the person allowed access without asking: the compositor's own remote
    // desktop, which shows no dialog.
    if (W::UnattendedAccess() && W::QueryMutterOffer().remoteDesktop) return MakeCompositorSink();
    // GNOME and KDE: the portal's session starts at the first event (its dialog, where it
    // shows one, is the person's consent).
    if (W::QueryRemoteDesktopOffer().present) return MakePortalSink();
  }
  return MakeXTestSink();
}

}  // namespace Pylonar::Companion
