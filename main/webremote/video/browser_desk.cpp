// The browser's control messages on the session's input thread: keys, pointer, wheel, text,
// chords, monitor, quality, size, video and relay switches, pings; and the desk's part of
// the hello.
#include "main/webremote/video/browser_desk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "main/base/app.h"
#include "main/serve/input/owner_keys.h"
#include "main/serve/stream/link_stream.h"
#include "main/base/json_fields.h"

namespace Pylonar::Web {

namespace {

using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("web control: " + line); }

using Base::JsonFields::Flag;
using Base::JsonFields::Text;

// A whole number of the page's, fractions cut; none when missing, not a number, or beyond what
// a script's number holds exactly (such a value is no key code, index or size the page meant).
std::optional<int64_t> Int(const Json& j, const char* key) {
  const auto d = Base::JsonFields::Number(j, key);
  if (!d || !(*d >= -9.0e15 && *d <= 9.0e15)) return std::nullopt;
  return Base::JsonFields::Int64(j, key, 0);
}

// A place across the picture, from 0 to 1.
std::optional<double> Fraction(const Json& j, const char* key) {
  const auto d = Base::JsonFields::Number(j, key);
  if (!d) return std::nullopt;
  return std::clamp(*d, 0.0, 1.0);
}

Video::Size SizeOf(const Json& j) {
  if (!j.is_object()) return {};
  auto side = [&](const char* key) {
    const auto v = Int(j, key).value_or(0);
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 16384));
  };
  return {side("width"), side("height")};
}

// UTF-16 units of a UTF-8 text.
size_t Utf16Units(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

int32_t Saturate(double v) {
  return static_cast<int32_t>(
      std::clamp(v, double{std::numeric_limits<int32_t>::min()}, double{std::numeric_limits<int32_t>::max()}));
}

// The kinds a view-only session never executes.
bool IsInputKind(const std::string& type) {
  return type == DeskWire::KeyType || type == DeskWire::KeyCodeType || type == DeskWire::PointerType ||
         type == DeskWire::TextType || type == DeskWire::SpecialType || type == DeskWire::WheelType ||
         type == DeskWire::ReleaseType;
}

}  // namespace

void AddBrowserDesk(WebRemote::Neighbours& web, DeskNeighbours n) {
  web.makeDesk = [n = std::move(n)](WebRemote::Session& s) -> std::shared_ptr<WebRemote::Session::Desk> {
    return std::make_shared<BrowserDesk>(s, n);
  };
}

BrowserDesk::BrowserDesk(Session& session, DeskNeighbours n) : s_(session), n_(std::move(n)) {
  friend_.reply = [this](const Json& m) { s_.Queue(m); };
  friend_.askHost = [this](const std::string& key) {
    if (s_.askOwner) s_.askOwner(s_.Name(), key);
  };
  MakeGameParts();
}

std::vector<nlohmann::json> BrowserDesk::Incoming(Json m) {
  if (s_.support) return SupportIncoming(std::move(m));
  if (!s_.friendSession) return {std::move(m)};
  FriendFilter::Now now;
  now.tick = Sys::TickMs();
  now.videoPaused = paused_.load();
  now.pointerAllowed = s_.friendsMayPoint && s_.friendsMayPoint();
  now.gameWindowFront = s_.sharedWindowFront && s_.sharedWindowFront();
  const auto rect = n_.encoder->MonitorRect(0);
  if (rect.width > 0 && rect.height > 0) now.monitor = {rect.width, rect.height};
  return friend_.Filter(m, now);
}

BrowserDesk::~BrowserDesk() {
  ended_ = true;
  EndOverlay();
  if (ownerKeys_.exchange(false)) Companion::OwnerKeys::Stop();
  std::lock_guard lock(videoMu_);
  StopVideoLocked();
}

void BrowserDesk::End() {
  ended_ = true;
  // The input thread has ended: nothing the browser held stays pressed. Each step is logged
  // on its own when it fails, and the next one still runs.
  auto guarded = [](const char* step, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      Log(std::string(step) + " failed: " + e.what());
    }
  };
  guarded("releasing the keys", [this] { ReleaseKeys(); });
  guarded("releasing the buttons", [this] { ReleaseButtons(); });
  guarded("ending game mode", [this] { EndGameParts(); });
  guarded("ending the pointer overlay", [this] { EndOverlay(); });
  guarded("ending the shared keyboard", [this] {
    if (ownerKeys_.exchange(false)) Companion::OwnerKeys::Stop();
  });
  guarded("ending the traces", [this] {
    std::lock_guard lock(traceMu_);
    traces_.clear();
  });
  guarded("stopping the stream", [this] {
    std::lock_guard lock(videoMu_);
    StopVideoLocked();
  });
}

void BrowserDesk::Hello(const Json& m) {
  if (const auto clock = Int(m, "clock"); clock && *clock > 0) {
    const int64_t d = *clock - Sys::UnixMs();
    if (d > 0) s_.ShortenDeadline(Sys::TickMs() + d);
  }
  quality_ = Video::QualityWord(Video::QualityOf(Text(m, "quality")));
  viewport_ = SizeOf(m);
  if (auto screen = m.find("screen"); screen != m.end() && screen->is_object()) {
    screenFirst_ = SizeOf(screen->value("hevc", Json()));
    screenSecond_ = SizeOf(screen->value("other", Json()));
  }
  lanFast_ = Flag(m, "lanFast") && !s_.Relayed();
  game_->SetViewerCaps(static_cast<int32_t>(Int(m, "hz").value_or(60)), lanFast_, quality_, Flag(m, "ltr"));
  game_->SetViewerCodecs(m.value("codecs", Json()), false);
  // The scope the person picked (the play session's shared window) takes effect with the first
  // hello.
  if ((s_.support || SharesScope()) && !scopeApplied_.exchange(true)) target_->Reapply();
  StartVideo(monitor_);
}

void BrowserDesk::Control(const Json& m) {
  if (ended_ || s_.Ended()) return;
  const std::string type = Text(m, "type");
  // A support session takes the helper's input only while its gate is open; letting go of
  // what is held always goes through.
  if (s_.support) viewOnly = !SupportInputOpen();
  if (viewOnly && IsInputKind(type) && !(s_.support && type == DeskWire::ReleaseType)) {
    ++viewOnlyCount_;
    if (viewOnlyDropped_.insert(type).second)
      Log("view-only: " + type + " dropped (" + std::to_string(viewOnlyCount_) + " so far)");
    return;
  }
  if (GameControl(type, m)) return;
  if (type == DeskWire::KeyType) {
    const std::string name = Text(m, "key");
    if (name.empty()) s_.Refuse(Session::NoKeyName, type);
    if (auto code = KeyCode(name)) Key(*code, Flag(m, "down"));
  } else if (type == DeskWire::KeyCodeType) {
    if (auto code = Int(m, "code"); code && *code >= 1 && *code <= 511) Key(static_cast<int>(*code), Flag(m, "down"));
  } else if (type == DeskWire::TextType) {
    const std::string text = Text(m, "text");
    const size_t units = Utf16Units(text);
    if (units < 1 || units > TextMax) return;
    if (auto route = SecureInput())
      Companion::LinkStream::TypeSecure(*route, text, {});
    else
      n_.input->Type(text);
  } else if (type == DeskWire::SpecialType) {
    const std::string name = Text(m, "name");
    if (name == DeskWire::SecureAttention) {
      Log("the secure attention sequence needs the service, which this PC does not run");
    } else if (auto chord = NamedChord(name)) {
      PressChord(*chord);
    }
  } else if (type == DeskWire::PointerType) {
    Pointer(m);
  } else if (type == DeskWire::WheelType) {
    const auto notches = std::clamp<int64_t>(Int(m, "notches").value_or(0), -WheelMax, WheelMax);
    if (notches == 0) return;
    if (auto route = SecureInput())
      route->Wheel(static_cast<int>(notches), Flag(m, "horizontal"));
    else
      n_.input->Wheel(static_cast<int>(notches), Flag(m, "horizontal"));
  } else if (type == DeskWire::ReleaseType) {
    ReleaseKeys();
    pointer_->ReleaseLockedButtons();
  } else if (type == DeskWire::MonitorType) {
    const auto index = Int(m, "index");
    if (!index) return;
    const bool valid = (*index >= 0 && *index < n_.encoder->MonitorCount()) || (*index == -1 && AllMonitorsAllowed());
    int32_t current;
    {
      std::lock_guard lock(videoMu_);
      current = monitor_;
    }
    if (valid && *index != current) StartVideo(static_cast<int32_t>(*index));
  } else if (type == DeskWire::QualityType) {
    std::lock_guard lock(videoMu_);
    quality_ = Video::QualityWord(Video::QualityOf(Text(m, "quality")));
    const int32_t kbps = Video::Bitrate(Video::QualityOf(quality_), s_.Relayed(), lanFast_);
    kbps_ = kbps;
    targetKbps_ = kbps;
    if (auto h = handle_.load()) n_.encoder->SetBitrate(h, kbps);
  } else if (type == DeskWire::ViewportType) {
    std::lock_guard lock(videoMu_);
    viewport_ = SizeOf(m);
    if (auto h = handle_.load()) n_.encoder->Resize(h, Output());
  } else if (type == DeskWire::KeyFrameType) {
    AskKeyFrame(true);
  } else if (type == "refresh") {
    AskKeyFrame(false);
  } else if (type == DeskWire::LossType) {
    loss_->Report(m);
  } else if (type == DeskWire::PingType) {
    if (auto loss = m.find("loss"); loss != m.end()) loss_->Report(*loss);
    Json pong{{"type", DeskWire::PongType}, {"seq", pongs_.fetch_add(1) + 1}};
    if (auto number = m.find("n"); number != m.end() && number->is_number()) pong["n"] = *number;
    if (game_->Active()) {
      pong[DeskWire::LastFrameKey] = LastSentFrame();
      std::lock_guard lock(videoMu_);
      if (const auto h = handle_.load()) {
        if (const int32_t us = n_.encoder->EncodeUs(h); us >= 0) pong[DeskWire::EncodeMsKey] = std::nearbyint(us / 100.0) / 10.0;
      }
    }
    s_.Queue(pong);
  } else if (type == DeskWire::RelayType) {
    const bool relayed = Flag(m, "forced") || s_.Peer().IsRelayed();
    if (relayed == s_.Relayed()) return;
    s_.SetRelayed(relayed);
    if (relayed) lanFast_ = false;
    Log(relayed ? "the link is relayed now" : "the link is direct now");
    int32_t current;
    {
      std::lock_guard lock(videoMu_);
      current = monitor_;
    }
    StartVideo(current);
  } else if (type == DeskWire::VideoType) {
    if (Flag(m, "paused")) {
      std::lock_guard lock(videoMu_);
      StopVideoLocked();
      Log("video paused by the browser");
    } else if (!Streaming()) {
      int32_t current;
      {
        std::lock_guard lock(videoMu_);
        current = monitor_;
      }
      StartVideo(current);
      Log("video resumed by the browser");
    }
  } else {
    s_.Refuse(Session::UnknownKind, type);
  }
}

void BrowserDesk::Key(int code, bool down) {
  if (down)
    heldKeys_.insert(code);
  else
    heldKeys_.erase(code);
  if (s_.friendSession) {
    // The person at this PC shares the keyboard with the friend from the friend's first key
    // on: the owner's release of a key the friend holds is answered, until the session ends.
    if (!ownerKeys_.exchange(true)) Companion::OwnerKeys::Start();
    auto& tracker = Companion::OwnerKeys::Tracker();
    if (down) {
      tracker.MarkFriend(code);
    } else if (!tracker.UnmarkFriend(code)) {
      Log("a friend's key release is held back: the key is pressed here");
      return;
    }
  }
  if (auto route = SecureInput())
    route->Key(static_cast<uint16_t>(code & 0xFF), down, (code & 0x100) != 0);
  else
    n_.input->SendKey(code, down);
}

void BrowserDesk::PressChord(const Chord& chord) {
  auto route = SecureInput();
  if (!route) {
    n_.input->Chord(chord.key, chord.ctrl, chord.alt, chord.shift, chord.win);
    return;
  }
  std::vector<int> keys;
  if (chord.ctrl) keys.push_back(0xA2);
  if (chord.alt) keys.push_back(0xA4);
  if (chord.shift) keys.push_back(0xA0);
  if (chord.win) keys.push_back(0x15B);
  keys.push_back(chord.key);
  for (int k : keys) route->Key(static_cast<uint16_t>(k & 0xFF), true, (k & 0x100) != 0);
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) route->Key(static_cast<uint16_t>(*k & 0xFF), false, (*k & 0x100) != 0);
}

void BrowserDesk::ReleaseKeys() {
  const auto held = std::exchange(heldKeys_, {});
  std::shared_ptr<SecureFeed> feed;
  {
    std::lock_guard hold(routeMu_);
    feed = routeFeed_;
  }
  auto route = SecureInput();
  // On the secure desktop the service lets go of every modifier first, then of each key.
  if (feed && route) feed->ReleaseModifiers();
  for (int code : held) {
    if (s_.friendSession && !Companion::OwnerKeys::Tracker().UnmarkFriend(code)) continue;
    if (route)
      route->Key(static_cast<uint16_t>(code & 0xFF), false, (code & 0x100) != 0);
    else
      n_.input->SendKey(code, false);
  }
}

void BrowserDesk::ReleaseButtons() {
  const auto held = std::exchange(heldButtons_, {});
  if (SecureInput()) return;  // the service's buttons go with its session
  for (const auto& button : held) n_.input->Mouse("up", button, lastPointerX_, lastPointerY_, 0);
}

void BrowserDesk::Pointer(const Json& m) {
  const std::string kind = m.contains("kind") ? Text(m, "kind") : "move";
  if (kind == "relative" || Flag(m, "relative")) return;  // raw movement belongs to game streaming
  if (kind != "move" && kind != "down" && kind != "up") {
    Log("a pointer event of an unknown kind was dropped");
    return;
  }
  const std::string button = m.contains("button") ? Text(m, "button") : "left";
  if (button != "left" && button != "right" && button != "middle") {
    Log("a pointer event with an unknown button was dropped");
    return;
  }
  const int32_t w = rectW_.load(), h = rectH_.load();
  if (w < 1 || h < 1) return;
  const double x = Fraction(m, "x").value_or(0), y = Fraction(m, "y").value_or(0);
  int32_t px = Saturate(rectX_.load() + (w - 1) * x), py = Saturate(rectY_.load() + (h - 1) * y);
  // A followed window takes the position onto itself (the target window's wins over the game's).
  if (auto game = games_ ? games_->Follower() : nullptr) Game::PointerHelpers::MapToWindow(game->Window(), x, y, px, py);
  if (auto window = target_->Follower()) Game::PointerHelpers::MapToWindow(window.get(), x, y, px, py);
  lastPointerX_ = px;
  lastPointerY_ = py;
  if (kind == "down") heldButtons_.insert(button);
  if (kind == "up") heldButtons_.erase(button);
  if (auto route = SecureInput()) {
    route->MoveTo(x, y);
    if (kind != "move") route->Button(button == "right" ? 2 : button == "middle" ? 1 : 0, kind == "down");
    return;
  }
  n_.input->Mouse(kind, button, px, py, 0);
}

std::optional<int> BrowserDesk::KeyCode(std::string_view name) {
  auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
    return std::nullopt;
  };
  if (auto rest = after("Key"); rest && rest->size() == 1 && (*rest)[0] >= 'A' && (*rest)[0] <= 'Z') return (*rest)[0];
  if (auto rest = after("Digit"); rest && rest->size() == 1 && (*rest)[0] >= '0' && (*rest)[0] <= '9') return (*rest)[0];
  if (auto rest = after("Numpad"); rest && rest->size() == 1 && (*rest)[0] >= '0' && (*rest)[0] <= '9')
    return 0x60 + ((*rest)[0] - '0');
  if (auto rest = after("F"); rest && !rest->empty() && rest->size() <= 2 &&
                              std::all_of(rest->begin(), rest->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                              (*rest)[0] != '0') {
    const int n = std::stoi(std::string(*rest));
    if (n >= 1 && n <= 24) return 0x70 + n - 1;
  }
  static constexpr std::array<std::pair<std::string_view, int>, 50> Named{{
      {"Backspace", 0x08},     {"Tab", 0x09},          {"Enter", 0x0D},          {"NumpadEnter", 0x10D},
      {"Pause", 0x13},         {"CapsLock", 0x14},     {"Lang1", 0x15},          {"Lang2", 0x19},
      {"Escape", 0x1B},        {"Space", 0x20},        {"PageUp", 0x121},        {"PageDown", 0x122},
      {"End", 0x123},          {"Home", 0x124},        {"ArrowLeft", 0x125},     {"ArrowUp", 0x126},
      {"ArrowRight", 0x127},   {"ArrowDown", 0x128},   {"PrintScreen", 0x12C},   {"Insert", 0x12D},
      {"Delete", 0x12E},       {"MetaLeft", 0x15B},    {"MetaRight", 0x15C},     {"ContextMenu", 0x15D},
      {"NumpadMultiply", 0x6A}, {"NumpadAdd", 0x6B},   {"NumpadSubtract", 0x6D}, {"NumpadDecimal", 0x6E},
      {"NumpadDivide", 0x16F}, {"NumLock", 0x190},     {"ScrollLock", 0x91},     {"ShiftLeft", 0xA0},
      {"ShiftRight", 0xA1},    {"ControlLeft", 0xA2},  {"ControlRight", 0x1A3},  {"AltLeft", 0xA4},
      {"AltRight", 0x1A5},     {"Semicolon", 0xBA},    {"Equal", 0xBB},          {"Comma", 0xBC},
      {"Minus", 0xBD},         {"Period", 0xBE},       {"Slash", 0xBF},          {"Backquote", 0xC0},
      {"IntlRo", 0xC1},        {"BracketLeft", 0xDB},  {"Backslash", 0xDC},      {"BracketRight", 0xDD},
      {"Quote", 0xDE},         {"IntlBackslash", 0xE2},
  }};
  for (const auto& [key, code] : Named)
    if (key == name) return code;
  return std::nullopt;
}

std::optional<BrowserDesk::Chord> BrowserDesk::NamedChord(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Chord>, 10> Chords{{
      {"win", {0x5B, false, false, false, false}},
      {"win-d", {0x44, false, false, false, true}},
      {"win-e", {0x45, false, false, false, true}},
      {"win-r", {0x52, false, false, false, true}},
      {"alt-f4", {0x73, false, true, false, false}},
      {"print-screen", {0x2C, false, false, false, false}},
      {"alt-tab", {0x09, false, true, false, false}},
      {"ime", {0x15, false, false, false, false}},
      {"ctrl-esc", {0x1B, true, false, false, false}},
      {"ctrl-shift-esc", {0x1B, true, false, true, false}},
  }};
  for (const auto& [key, chord] : Chords)
    if (key == name) return chord;
  return std::nullopt;
}

}  // namespace Pylonar::Web
