/*
 * Runs one RDP session for a browser's screen: Run checks certificates, sets up a session and
 * connects it, and the library then reports back through free functions that turn their user
 * pointer into the WebRdp again. The session handle is an atomic that Stop swaps for null, so each
 * input method loads it once and does nothing without it. mu_ guards the certificate problem, the
 * held keys, the last asked size and the last pointer position, and is let go before the library
 * is called. When the library ends the session, EndingOf turns its code and any noted certificate
 * problem into the reason given to Fail.
 */
#include "main/webremote/screens/web_rdp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/rdp/free_rdp_native.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/session/routes.h"
#include "main/webremote/screens/screen_keys.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Web {

namespace {

using N = Rdp::FreeRdpNative;
using Base::Lang;

WebRdp* Of(void* user) { return static_cast<WebRdp*>(user); }

void OnEventFn(void* user, int32_t kind, int32_t a, int32_t b) { Of(user)->OnEvent(kind, a, b); }
void OnFrameFn(void* user, int32_t, int32_t, int32_t, int32_t) { Of(user)->OnFrame(); }
void OnClipFn(void* user, const char16_t* text, int32_t length) { Of(user)->OnClipboard(text, length); }
void OnPointerFn(void* user, const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  Of(user)->OnPointerShape(pixels, width, height, hotX, hotY);
}
// A null host becomes an empty string, because building a std::string from a null pointer is
// undefined.
void OnCertFn(void* user, const char* host, int32_t port, const char*, const char*, int32_t kind) {
  Of(user)->OnCertificate(host ? host : "", port, kind);
}

}  // namespace

WebRdp::~WebRdp() = default;

// A release is the button's flag without Down: right gives 0xA000 for "down" and 0x2000 for "up".
// Any other event is a plain Move without a button, and an unknown button name counts as left.
int32_t WebRdp::PointerFlags(const std::string& event, const std::string& button) {
  const int32_t b = button == "right" ? RightButton : button == "middle" ? MiddleButton : LeftButton;
  return event == "down" ? (b | Down) : event == "up" ? b : Move;
}

// Gives the flags of a single notch; only the sign of delta counts, and Wheel repeats the event.
// Up is 0x0278 (0x0078 | 0x0200). NotchDown is -120 in nine bits: 0x0188 is 392, and 392 - 512 =
// -120.
int32_t WebRdp::WheelFlags(int32_t delta, bool horizontal) {
  return (delta > 0 ? NotchUp : NotchDown) | (horizontal ? WheelHorizontal : WheelVertical);
}

// Only the low half is compared, so 0x20014 counts as 20 and matches. Codes 16, 23 and 24 are not
// in the list: EndingOf reports them as errors with the messages of DisconnectText and does not
// ask for a password.
bool WebRdp::IsLogonFailure(uint32_t code) {
  const uint32_t low = code & 0xFFFF;
  return low == 9 || low == 12 || low == 20 || low == 21;
}

// The translated sentences win over the library's text, which is used for other codes. Only when
// that is empty does the number appear, with its upper half: 0x20001 is shown as 131073.
std::string WebRdp::DisconnectText(uint32_t code, const std::string& text) {
  switch (code & 0xFFFF) {
    case 5:
      return Lang::Tr("컴퓨터 이름을 찾을 수 없습니다.");
    case 6:
    case 8:
      return Lang::Tr("원격 컴퓨터에 연결할 수 없습니다. 주소와 네트워크를 확인하세요.");
    case 16:
      return Lang::Tr("로그인 정보가 거부되었습니다.");
    case 23:
      return Lang::Tr("이 계정으로는 원격 데스크톱에 로그인할 수 없습니다.");
    case 24:
      return Lang::Tr("계정이 잠겼거나 사용할 수 없습니다.");
    default:
      if (!text.empty()) return text;
      return Lang::TrFormat("RDP 연결이 끊겼습니다 (오류 {0}).", {int64_t{code}});
  }
}

void WebRdp::Run() {
  const Hosts::Host& host = Host();
  Log("opens " + host.Title());
  // Without a route callback the host's own address and port are used. Pins are looked up under
  // the address really connected to, so a routed host has its pin under the route's key.
  const Way way = Given().route ? Given().route(host) : Way{host.Address, host.Port, "", ""};
  const std::string key = Rdp::CertTrust::Key(way.address, way.port);
  const bool gateway = !host.Gateway.empty();
  const std::string gatewayKey = Rdp::CertTrust::Key(host.Gateway, host.GatewayPort);
  // A gateway is not probed, so one without a recorded certificate ends the screen here, before a
  // session exists.
  if (gateway && !Rdp::CertTrust::Get(gatewayKey))
    return Fail(CertificateReason, std::nullopt, std::nullopt, std::string(UntrustedDetail));
  const std::optional<std::string> expected = Rdp::CertTrust::Get(key);
  // The certificate is compared before any connection that could carry the password.
  if (!gateway) {
    const auto probe = Rdp::CertTrust::ProbeServer(way.address, way.port, Rdp::CertTrust::ProbeMs);
    if (probe.Ok) {
      if (!expected) return Fail(CertificateReason, std::nullopt, std::nullopt, std::string(UntrustedDetail));
      // The recorded fingerprint may be a SHA-256 or a SHA-1 one, so a match with either is
      // enough, and the case of its letters does not matter.
      if (!Sys::AsciiIEquals(*expected, probe.Sha256) && !Sys::AsciiIEquals(*expected, probe.Sha1))
        return Fail(CertificateReason, std::nullopt, std::nullopt, std::string(ChangedDetail));
    } else {
      Log("no certificate probe answer; the library's check decides");
    }
  }
  // The probe may have taken a while; a screen disposed meanwhile must not start a session.
  if (Disposed()) return;
  N::Session session = N::qv_new(&OnEventFn, &OnFrameFn, this);
  if (!session) return Fail(ErrorReason, Lang::Tr("RDP 연결을 시작하지 못했습니다."));
  // Stored before Disposed is asked again. In the other order a Dispose between the two steps
  // would find no session, and nobody would end this one.
  session_ = session;
  if (Disposed()) {
    // Dispose came while the session was made: it found none to end.
    Stop();
    return;
  }
  // The remaining callbacks are set before qv_connect, so that nothing the connection reports
  // early is lost.
  N::qv_on_clip(session, &OnClipFn);
  N::qv_on_pointer(session, &OnPointerFn);
  N::qv_on_cert(session, &OnCertFn);
  // Without the strict mode an unknown certificate would be refused only after the log-in.
  try {
    N::qv_cert_strict(session, true);
  } catch (const N::LoadError& e) {
    Log(std::string("no strict certificate mode: ") + e.what());
    return Fail(ErrorReason, Lang::Tr("RDP 연결을 시작하지 못했습니다."));
  }
  const Desired d = DesiredSize();
  {
    // Refit measures against this size, so it asks for nothing until the wanted size has moved
    // away from the one the session starts with.
    std::lock_guard lock(mu_);
    lastWidth_ = d.width;
    lastHeight_ = d.height;
  }
  auto set = [session](const char* name, const std::string& value) { N::qv_set(session, name, value); };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  set("ServerHostname", way.address);
  set("ServerPort", std::to_string(way.port));
  set("Username", host.User);
  const bool qualified = host.User.find('\\') != std::string::npos || host.User.find('@') != std::string::npos;
  if (!host.Domain.empty() && !qualified) set("Domain", host.Domain);
  // A password from the browser wins, even an empty one. Without it, a host that asks before each
  // connection gets none, and only other hosts use the saved one.
  const std::string password =
      Given().password ? *Given().password : host.AskBeforeConnect() ? std::string() : host.Password;
  if (!password.empty()) set("Password", password);
  set("DesktopWidth", std::to_string(d.width));
  set("DesktopHeight", std::to_string(d.height));
  set("DesktopScaleFactor", std::to_string(d.percent));
  set("RedirectClipboard", flag(host.GetBagBool(Hosts::Host::RdpOverrideAKey)
                                    .value_or(Base::Prefs::GetBool(Rdp::RdpView::ClipboardKey, true))));
  set("SupportDisplayControl", flag(true));
  set("DynamicResolutionUpdate", flag(true));
  if (gateway) {
    set("GatewayEnabled", flag(true));
    set("GatewayHostname", host.Gateway);
    set("GatewayPort", std::to_string(host.GatewayPort));
    // A gateway user of its own brings its own password and domain; without one the gateway gets
    // the same log-in as the computer.
    if (!host.GatewayUser.empty()) {
      set("GatewayUsername", host.GatewayUser);
      set("GatewayPassword", host.GatewayPassword);
      set("GatewayDomain", host.GatewayDomain);
    } else {
      set("GatewayUseSameCredentials", flag(true));
    }
  }
  // No sound (the browser's screen has none), and the network kind: a loopback address is a
  // relay's port or this PC.
  std::vector<std::string> args{"pylonar", "/audio-mode:2",
                                Rdp::Routes::IsLoopback(way.address) ? "/network:lan" : "/network:auto"};
  // The pointers lead into the strings of args, so args must stay unchanged until qv_args returns.
  // The closing null is not counted: three arguments make four pointers.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!N::qv_args(session, static_cast<int32_t>(args.size()), argv.data())) Log("arguments refused");
  if (expected && !N::qv_cert_expect(session, way.address, way.port, expected->c_str()))
    Log("the pinned certificate was refused");
  if (gateway)
    if (auto pin = Rdp::CertTrust::Get(gatewayKey))
      N::qv_cert_expect(session, host.Gateway, host.GatewayPort, pin->c_str());
  Log("connecting " + key + " " + std::to_string(d.width) + "x" + std::to_string(d.height) + " " +
      std::to_string(d.percent) + "%");
  // Success here does not mean connected: that state is set when event 1 arrives in OnEvent.
  if (!N::qv_connect(session)) return Fail(ErrorReason, Lang::Tr("RDP 연결을 시작하지 못했습니다."));
}

void WebRdp::OnEvent(int32_t kind, int32_t a, int32_t b) {
  switch (kind) {
    case 1: {
      if (Disposed()) return;
      SetConnected();
      Log("connected");
      if (Given().used) Given().used();
      // The desktop's size came just before (event 2); this event's first value tells standard
      // RDP security, not a width.
      const auto [w, h] = SourceSize();
      SendJson(Json{{"type", ReadyKind}, {"label", Label()}, {"width", w}, {"height", h}, {"endpoint", Host().Endpoint()}});
      Changed();
      return;
    }
    case 2:
      Log("desktop " + std::to_string(a) + "x" + std::to_string(b));
      SetFrameSize(a, b);
      return;
    case 3: {
      if (Disposed()) return;
      // The code comes in a signed parameter; the cast brings back its unsigned value before it is
      // masked and printed.
      const auto code = static_cast<uint32_t>(a);
      std::string text;
      // A text that can't be loaded must not stop the ending: it stays empty, and DisconnectText
      // falls back to its own message.
      try {
        text = N::qv_error_text(code);
      } catch (const N::LoadError&) {
      }
      Log("disconnected: " + std::to_string(code) + " " + text);
      Task([this, code, text] { Disconnected(code, text); });
      return;
    }
    case 5:
      // Until this event Refit returns at once. The call below makes up for size changes that came
      // before it.
      sideFlag_ = true;
      SendJson(Json{{"type", ResizableKind}});
      Refit();
      return;
    default:
      return;
  }
}

void WebRdp::OnFrame() { MarkDirty(); }

// The length counts UTF-16 units, not bytes. A length of zero is passed on as empty text; null or
// a negative length is dropped.
void WebRdp::OnClipboard(const char16_t* text, int32_t length) {
  if (text && length >= 0) Extras().ClipboardToBrowser(Sys::Utf16ToUtf8(std::u16string_view(text, size_t(length))));
}

// Null pixels and an empty size both send no picture, but differ in the last argument: true for
// null, false for the empty size. A picture has 4 bytes per pixel, so 32x32 copies 4096 bytes.
void WebRdp::OnPointerShape(const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  if (!pixels) return Extras().Cursor(nullptr, 0, 0, hotX, hotY, true);
  if (width <= 0 || height <= 0) return Extras().Cursor(nullptr, 0, 0, hotX, hotY, false);
  const std::vector<uint8_t> copy(pixels, pixels + size_t(width) * size_t(height) * 4);
  Extras().Cursor(&copy, width, height, hotX, hotY, false);
}

// Zero means no problem, 2 a changed certificate, and other values count as untrusted. The problem
// is noted before the disconnect is asked for, because Disconnected reads it to choose the reason.
void WebRdp::OnCertificate(const std::string& host, int32_t port, int32_t result) {
  if (result == 0) return;
  {
    std::lock_guard lock(mu_);
    certificateProblem_ = result == 2 ? ChangedDetail : UntrustedDetail;
  }
  Log("certificate of " + host + ":" + std::to_string(port) + (result == 2 ? " changed" : " not trusted"));
  // The session is loaded when the task runs, since Stop may have taken it by then.
  if (result == 1)
    Task([this] {
      if (auto s = Session()) N::qv_disconnect(s);
    });
}

// The order decides: a certificate problem outranks the code, since the code alone would hide why
// the connection broke. A log-on failure asks for a password, with the detail telling a wrong
// typed one from a missing or saved one. Zero is a normal end, tested on the whole code, and the
// rest are errors.
WebRdp::Ending WebRdp::EndingOf(uint32_t code, const std::string& text, bool typed,
                                const std::string& certificateProblem) {
  if (!certificateProblem.empty()) return {CertificateReason, std::nullopt, std::nullopt, certificateProblem};
  if (IsLogonFailure(code))
    return {PasswordReason, std::nullopt, std::string(PasswordPrompt),
            std::string(typed ? WrongPasswordDetail : PasswordNeededDetail)};
  if (code == 0) return {EndedReason, std::nullopt, std::nullopt, std::nullopt};
  return {ErrorReason, DisconnectText(code, text), std::nullopt, std::nullopt};
}

void WebRdp::Disconnected(uint32_t code, const std::string& text) {
  std::string problem;
  {
    std::lock_guard lock(mu_);
    problem = certificateProblem_;
  }
  const Ending e = EndingOf(code, text, Given().password.has_value(), problem);
  Fail(e.reason, e.message, e.prompt, e.detail);
}

// Copies the whole picture from its top left corner in tightly packed rows, 7680 bytes each at a
// width of 1920. Without a session the buffer stays as it was.
void WebRdp::CopyFrame(uint8_t* buffer, int32_t width, int32_t height) {
  if (auto s = Session()) N::qv_copy(s, buffer, width * 4, width, height, 0, 0, width, height);
}

void WebRdp::Stop() {
  // The exchange hands the session to one caller only, so a second Stop finds null and it is never
  // freed twice.
  N::Session s = session_.exchange(nullptr);
  if (!s) return;
  N::qv_disconnect(s);
  // The callbacks point at this screen: the task holds it until the library let go.
  Task([s] { N::qv_free(s); });
}

void WebRdp::Refit() {
  if (!sideFlag_ || !Session()) return;
  const Desired d = DesiredSize();
  {
    std::lock_guard lock(mu_);
    // Small changes are ignored: after 1280x720, a wish for 1286x725 sends nothing, while 1288x720
    // does. Comparing and storing under one lock keeps two callers from both asking for the same
    // size.
    if (std::abs(d.width - lastWidth_) < 8 && std::abs(d.height - lastHeight_) < 8) return;
    lastWidth_ = d.width;
    lastHeight_ = d.height;
  }
  Log("asks for " + std::to_string(d.width) + "x" + std::to_string(d.height) + " " + std::to_string(d.percent) + "%");
  if (auto s = Session()) N::qv_resize(s, d.width, d.height, d.percent);
}

void WebRdp::Pointer(const std::string& event, const std::string& button, double x, double y) {
  auto s = Session();
  if (!s || !Connected()) return;
  const auto [w, h] = SourceSize();
  const int32_t px = PixelOf(x, w), py = PixelOf(y, h);
  {
    std::lock_guard lock(mu_);
    // Kept because wheel events bring no position of their own; Wheel sends its notches to this
    // place.
    lastX_ = px;
    lastY_ = py;
  }
  N::qv_mouse(s, PointerFlags(event, button), px, py, false);
}

void WebRdp::Wheel(int32_t delta, bool horizontal) {
  auto s = Session();
  if (!s || !Connected() || delta == 0) return;
  int32_t x, y;
  {
    std::lock_guard lock(mu_);
    x = lastX_;
    y = lastY_;
  }
  const int32_t flags = WheelFlags(delta, horizontal);
  // One event per notch, at most MaxNotches: a delta of -25 sends ten notches down.
  for (int i = 0; i < std::min(std::abs(delta), MaxNotches); ++i) N::qv_mouse(s, flags, x, y, false);
}

void WebRdp::Key(const std::string& code, const std::string&, bool down) {
  auto s = Session();
  if (!s || !Connected()) return;
  const int32_t scan = ScreenKeys::ScanCode(code);
  // Zero means the key has no scan code here, so it is neither sent nor remembered.
  if (scan == 0) return;
  {
    std::lock_guard lock(mu_);
    if (down)
      held_.insert(scan);
    else
      held_.erase(scan);
  }
  // The low byte is the scan code and bit 8 marks an extended key: 0x153 is sent as 0x53 with the
  // extended flag.
  N::qv_key(s, scan & 0xFF, ((scan >> 8) & 1) != 0, down);
}

// Sends each UTF-16 unit as a press and a release, so a character beyond U+FFFF goes out as two
// units. These presses are not in held_, as none is left down.
void WebRdp::TypeText(const std::string& text) {
  auto s = Session();
  if (!s || !Connected()) return;
  const std::u16string units = Sys::Utf8ToUtf16(text);
  for (size_t i = 0; i < std::min(units.size(), MaxTypedUnits); ++i) {
    N::qv_unicode(s, units[i], true);
    N::qv_unicode(s, units[i], false);
  }
}

// Lifts what Key recorded as pressed. The swap empties held_ under the lock, so a second call
// sends nothing, and keys pressed meanwhile are kept for the next call.
void WebRdp::ReleaseKeys() {
  auto s = Session();
  if (!s) return;
  std::set<int32_t> held;
  {
    std::lock_guard lock(mu_);
    held.swap(held_);
  }
  for (int32_t scan : held) N::qv_key(s, scan & 0xFF, ((scan >> 8) & 1) != 0, false);
}

void WebRdp::CtrlAltDel() {
  auto s = Session();
  if (!s || !Connected()) return;
  // Ctrl, Alt and Delete go down in this order and up in reverse, so both modifiers are down while
  // Delete is pressed. Its extended flag tells it from the keypad's key with the same code.
  N::qv_key(s, 0x1D, false, true);
  N::qv_key(s, 0x38, false, true);
  N::qv_key(s, 0x53, true, true);
  N::qv_key(s, 0x53, true, false);
  N::qv_key(s, 0x38, false, false);
  N::qv_key(s, 0x1D, false, false);
}

void WebRdp::PutClipboard(const std::string& text) {
  auto s = Session();
  if (!s || !Connected()) return;
  const std::u16string units = Sys::Utf8ToUtf16(text);
  // Text over the limit is dropped whole rather than cut. The limit counts UTF-16 units, so an
  // emoji takes two.
  if (units.size() > ScreenExtras::MaxClipboardUnits) return;
  N::qv_clip_set(s, units);
}

}  // namespace Pylonar::Web
