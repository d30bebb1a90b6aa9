// The desk of a support session: the helper's channel words in and out, the gate of its input,
// the share scope with its window follower, and the pointer trace around a scope change.
#include <algorithm>
#include <cmath>

#include "main/base/app.h"
#include "main/base/sealing.h"
#include "main/base/json_fields.h"
#include "main/webremote/video/browser_desk.h"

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
  using WithStream = std::function<int32_t(const std::function<int32_t(ScreenEncoder::Handle)>&)>;
  WindowScope(std::shared_ptr<ScreenEncoder> encoder, WithStream withStream, uint64_t window, Events events)
      : encoder_(std::move(encoder)), withStream_(std::move(withStream)), window_(window), events_(std::move(events)) {}

  void Start() override {
    std::weak_ptr<WindowScope> weak = weak_from_this();
    Check();
    timer_ = Sys::GetClock().Schedule(BrowserDesk::WindowCheckMs, BrowserDesk::WindowCheckMs, [weak] {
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
  // reports the window's state when it changed.
  void Check() {
    if (stopped_) return;
    const int32_t state = withStream_([this](ScreenEncoder::Handle h) {
      if (bound_ != h) {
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

std::optional<Json> BrowserDesk::FromHelper(const Json& m) {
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

std::vector<Json> BrowserDesk::SupportIncoming(Json m) {
  if (SupportMark(m)) return {};
  auto out = FromHelper(m);
  if (!out) {
    const std::string type = Text(m, "type");
    if (unknownHelperKinds_.size() < 16 && unknownHelperKinds_.insert(type.substr(0, 32)).second)
      Log("a helper message of the kind " + type.substr(0, 32) + " is not served");
    return {};
  }
  return {std::move(*out)};
}

bool BrowserDesk::SupportMark(const Json& m) {
  using Companion::PointOverlay;
  const std::string type = Text(m, "type");
  const bool dot = type == DeskWire::HelperDot, mark = type == DeskWire::HelperMark;
  if (!dot && !mark && type != DeskWire::HelperClearMarks) return false;
  std::lock_guard lock(overlayMu_);
  if (!dot && !mark) {
    if (overlay_) overlay_->Clear();
    return true;
  }
  if (ended_ || s_.Ended() || secureFrames_ || !n_.overlay || !s_.supportMarks || !s_.supportMarks()) return true;
  // The helper draws on the picture it sees: the followed window's part of the screen, else the
  // captured rectangle.
  Companion::MonitorRect rect{rectX_.load(), rectY_.load(), rectW_.load(), rectH_.load()};
  if (auto window = target_->Follower()) {
    const Game::Rect v = window->View();
    rect = {v.x, v.y, v.width, v.height};
  }
  if (rect.width < 1 || rect.height < 1) return true;
  const double x = PointOverlay::FractionOf(m, "x"), y = PointOverlay::FractionOf(m, "y");
  if (std::isnan(x) || std::isnan(y)) return true;
  if (!overlay_) overlay_ = n_.overlay();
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

void BrowserDesk::EndOverlay() {
  std::unique_ptr<Companion::PointOverlay> overlay;
  {
    std::lock_guard lock(overlayMu_);
    overlay = std::move(overlay_);
  }
  if (overlay) overlay->Dispose();
}

bool BrowserDesk::SupportInputOpen() { return s_.supportInput && s_.supportInput(); }

Json BrowserDesk::SupportReady(Json ready) {
  if (s_.supportHello) {
    const Json hello = s_.supportHello();
    if (hello.is_object())
      for (const auto& [key, value] : hello.items()) ready[key] = value;
  }
  ready["support"] = true;
  ready["input"] = SupportInputOpen();
  return ready;
}

Json BrowserDesk::PointerShape(const std::vector<uint8_t>& png, int32_t hotX, int32_t hotY) {
  const std::string base64 = Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (s_.support) return Json{{"type", DeskWire::HelperShape}, {"png", base64}, {"hx", hotX}, {"hy", hotY}};
  return Json{{"type", DeskWire::CursorShapeType}, {"image", base64}, {"hotX", hotX}, {"hotY", hotY}};
}

void BrowserDesk::SetScope(const std::string& scope) {
  if (!s_.support) return;
  target_->Set(scope);
}

std::string BrowserDesk::Scope() { return target_->Target(); }

std::shared_ptr<Game::TargetFollower> BrowserDesk::FollowWindow(uint64_t window, Game::TargetFollower::Events events) {
  auto withStream = [this](const std::function<int32_t(ScreenEncoder::Handle)>& fn) -> int32_t {
    std::lock_guard lock(videoMu_);
    const auto h = handle_.load();
    return h ? fn(h) : -1;
  };
  return std::make_shared<WindowScope>(n_.encoder, withStream, window, std::move(events));
}

void BrowserDesk::TraceCursor(const std::string& label) {
  auto line = [this, label](int64_t after) {
    Log("pointer " + std::to_string(after) + " ms after " + label + ": " +
        (lastVisible_.load() == 0 ? "hidden" : lastVisible_.load() == 1 ? "shown" : "unknown") + " at " +
        std::to_string(lastX_.load()) + "," + std::to_string(lastY_.load()));
  };
  line(0);
  std::weak_ptr<Session> weak = s_.weak_from_this();
  std::lock_guard lock(traceMu_);
  traces_.clear();
  for (const int64_t after : {int64_t{300}, int64_t{1500}, int64_t{4000}})
    traces_.push_back(Sys::GetClock().Schedule(after, 0, [weak, line, after] {
      if (auto s = weak.lock(); s && !s->Ended()) line(after);
    }));
}

}  // namespace Pylonar::Web
