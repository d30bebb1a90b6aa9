// The desk of a support session: the helper's channel words in and out, its marks, the gate of
// its input, and the window scope's follower.
#include "main/webremote/video/desk_support.h"

#include <algorithm>
#include <cmath>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/webremote/video/desk_wire.h"
#include "platform/clock.h"

namespace Pylonar::Web {

namespace {

using Json = nlohmann::json;
using Base::JsonFields::Flag;
using Base::JsonFields::Number;
using Base::JsonFields::Text;

void Log(const std::string& line) { Base::App::Log("web support: " + line); }

// The follower of a window scope: while the stream runs it keeps the capture on the window and
// says when the window is captured or lost. Its checks run on the clock's timer.
class WindowScope final : public Game::TargetFollower, public std::enable_shared_from_this<WindowScope> {
 public:
  using WithStream = WithStreamFn;
  WindowScope(std::shared_ptr<ScreenEncoder> encoder, WithStream withStream, uint64_t window, Events events)
      : encoder_(std::move(encoder)), withStream_(std::move(withStream)), window_(window), events_(std::move(events)) {}

  void Start() override {
    std::weak_ptr<WindowScope> weak = weak_from_this();
    Check();
    timer_ = Sys::GetClock().Schedule(DeskSupport::WindowCheckMs, DeskSupport::WindowCheckMs, [weak] {
      if (auto self = weak.lock()) self->Check();
    });
  }
  void Stop() override {
    stopped_ = true;
    timer_.reset();
  }
  bool HasWindow() override { return captured_.load(); }
  Game::Rect View() override {
    Game::Rect r;
    withStream_([&](ScreenEncoder::Handle h) {
      const auto v = encoder_->View(h);
      r = {v.x, v.y, v.width, v.height};
      return 0;
    });
    return r;
  }
  std::pair<int32_t, int32_t> Clamp(int32_t x, int32_t y) override {
    const Game::Rect v = View();
    if (v.width < 1 || v.height < 1) return {x, y};
    return {std::clamp(x, v.x, v.x + v.width - 1), std::clamp(y, v.y, v.y + v.height - 1)};
  }

 private:
  // Binds a stream that does not capture the window yet (a new stream after a restart), and
  // reports the window's state when it changed. A stream that was stopped and started again
  // may come back under the same handle (the library's sessions are its own allocations), so a
  // stream whose capture has taken no window is asked again, whatever its handle: asked twice,
  // the capture keeps the window it has.
  void Check() {
    if (stopped_) return;
    const int32_t state = withStream_([this](ScreenEncoder::Handle h) {
      if (bound_ != h || encoder_->WindowState(h) == 0) {
        bound_ = h;
        if (encoder_->CaptureWindow(h, window_) != 1) return 2;
      }
      return encoder_->WindowState(h);
    });
    if (state < 0 || state == 0) return;  // no stream, or the capture has not taken it yet
    const bool captured = state == 1;
    if (captured_.exchange(captured) == captured && reported_) return;
    reported_ = true;
    if (events_.lost) events_.lost(!captured);
  }

  std::shared_ptr<ScreenEncoder> encoder_;
  WithStream withStream_;
  const uint64_t window_;
  Events events_;
  std::unique_ptr<Sys::Timer> timer_;
  std::atomic<bool> stopped_{false}, captured_{false};
  ScreenEncoder::Handle bound_ = nullptr;  // the timer's and the first check's
  bool reported_ = false;
};

}  // namespace

std::optional<Json> DeskSupport::FromHelper(const Json& m) {
  const std::string type = Text(m, "type");
  if (type == DeskWire::HelperKey) {
    const auto code = Number(m, "code");
    if (!code) return std::nullopt;
    return Json{{"type", DeskWire::KeyCodeType}, {"code", *code}, {"down", Flag(m, "down")}};
  }
  if (type == DeskWire::HelperWheel) {
    const auto delta = Number(m, "delta");
    if (!delta) return std::nullopt;
    return Json{{"type", DeskWire::WheelType}, {"notches", *delta}, {"horizontal", Flag(m, DeskWire::HelperHorizontalKey)}};
  }
  if (type == DeskWire::HelperReleaseAll) return Json{{"type", DeskWire::ReleaseType}};
  if (type == DeskWire::HelperType) {
    const std::string text = Text(m, "text");
    if (text == DeskWire::HelperSecureAttention) return Json{{"type", DeskWire::SpecialType}, {"name", DeskWire::SecureAttention}};
    return Json{{"type", DeskWire::TextType}, {"text", text}};
  }
  if (type == DeskWire::HelperKeyFrame) return Json{{"type", DeskWire::KeyFrameType}};
  if (type == DeskWire::HelperViewSize) return Json{{"type", DeskWire::ViewportType}, {"width", m.value("width", Json())}, {"height", m.value("height", Json())}};
  if (type == DeskWire::HelperEnd) return Json{{"type", "bye"}, {"reason", WebRemote::SupportWord}};
  if (type == DeskWire::PointerType) {
    // The helper's pointer has the browser's words; only a place on the picture is taken.
    const auto x = Number(m, "x"), y = Number(m, "y");
    if (!x || !y) return std::nullopt;
    return Json{{"type", DeskWire::PointerType}, {"kind", Text(m, "kind")}, {"button", Text(m, "button")}, {"x", *x}, {"y", *y}};
  }
  if (type == DeskWire::PingType || type == "hello") return m;
  return std::nullopt;
}

DeskSupport::DeskSupport(Session& session, std::shared_ptr<ScreenEncoder> encoder, OverlayMaker overlay, Parts parts)
    : s_(session), encoder_(std::move(encoder)), makeOverlay_(std::move(overlay)), p_(std::move(parts)) {}

std::vector<Json> DeskSupport::Incoming(Json m) {
  if (Mark(m)) return {};
  auto out = FromHelper(m);
  if (!out) {
    const std::string type = Text(m, "type");
    if (unknownKinds_.size() < 16 && unknownKinds_.insert(type.substr(0, 32)).second)
      Log("a helper message of the kind " + type.substr(0, 32) + " is not served");
    return {};
  }
  return {std::move(*out)};
}

bool DeskSupport::Mark(const Json& m) {
  using Companion::PointOverlay;
  const std::string type = Text(m, "type");
  const bool dot = type == DeskWire::HelperDot, mark = type == DeskWire::HelperMark;
  if (!dot && !mark && type != DeskWire::HelperClearMarks) return false;
  std::lock_guard lock(overlayMu_);
  if (!dot && !mark) {
    if (overlay_) overlay_->Clear();
    return true;
  }
  if (p_.marksHidden() || !makeOverlay_ || !s_.supportHooks.marks || !s_.supportHooks.marks()) return true;
  // The helper draws on the picture it sees.
  const Game::Rect v = p_.picture();
  const Companion::MonitorRect rect{v.x, v.y, v.width, v.height};
  if (rect.width < 1 || rect.height < 1) return true;
  const double x = PointOverlay::FractionOf(m, "x"), y = PointOverlay::FractionOf(m, "y");
  if (std::isnan(x) || std::isnan(y)) return true;
  if (!overlay_) overlay_ = makeOverlay_();
  if (!overlay_) return true;
  const uint32_t colour = PointOverlay::ColorOf(m, "style");
  const bool sticky = PointOverlay::StickyOf(m, "styled");
  const int32_t id = PointOverlay::IdOf(m, "text");
  if (dot) {
    overlay_->AddDot(x, y, rect, id, colour, sticky);
    return true;
  }
  if (id == 0) return true;
  const std::string shape = Text(m, "kind");
  const char16_t kind = shape == DeskWire::HelperArrow ? u'a' : shape == DeskWire::HelperBox ? u'r' : shape == DeskWire::HelperOval ? u'o' : u' ';
  overlay_->AddMark(id, kind, PointOverlay::FractionOf(m, "sx"), PointOverlay::FractionOf(m, "sy"), x, y, rect, colour,
                    sticky);
  return true;
}

void DeskSupport::EndOverlay() {
  std::unique_ptr<Companion::PointOverlay> overlay;
  {
    std::lock_guard lock(overlayMu_);
    overlay = std::move(overlay_);
  }
  if (overlay) overlay->Dispose();
}

bool DeskSupport::InputOpen() { return s_.supportHooks.input && s_.supportHooks.input(); }

uint32_t DeskSupport::StreamFlags(const std::string& target) {
  // A window share's stream sends nothing until the window is taken and nothing of the monitor
  // it starts on, paused, resumed or moved to another monitor, nor while the window is away.
  return target.rfind(Game::CaptureTarget::WindowPrefix, 0) == 0 ? ScreenEncoder::FlagWindowOnly : 0;
}

Json DeskSupport::Ready(Json ready) {
  if (s_.supportHooks.hello) {
    const Json hello = s_.supportHooks.hello();
    if (hello.is_object())
      for (const auto& [key, value] : hello.items()) ready[key] = value;
  }
  ready["support"] = true;
  ready["input"] = InputOpen();
  return ready;
}

std::shared_ptr<Game::TargetFollower> DeskSupport::FollowWindow(uint64_t window, Game::TargetFollower::Events events) {
  return WindowFollower(encoder_, p_.withStream, window, std::move(events));
}

std::shared_ptr<Game::TargetFollower> DeskSupport::WindowFollower(std::shared_ptr<ScreenEncoder> encoder, WithStreamFn withStream,
                                                                  uint64_t window, Game::TargetFollower::Events events) {
  return std::make_shared<WindowScope>(std::move(encoder), std::move(withStream), window, std::move(events));
}

}  // namespace Pylonar::Web
