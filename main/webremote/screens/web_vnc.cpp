/*
 * Shows a VNC server as a browser's screen, through an SSH tunnel if the host names a jump host
 * that is found. Run stays inside the client's loop for the whole session, while the desktop's
 * size, damage, cursor and clipboard arrive as listener calls. Damaged copies changed pixels into
 * a mirror and CopyFrame reads them from there, both under mirrorMu_. mu_ guards the client, the
 * tunnel, the host key problem, the held keys and the pointer's state. Exceptions end up in
 * Failed, which picks the reason for the browser.
 */
#include "main/webremote/screens/web_vnc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/vnc/ui/ssh_tunnel.h"
#include "main/webremote/screens/screen_keys.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Web {

namespace {

using Base::Lang;

// Only the text is lowered, so the word must be given in lower case.
bool Contains(const std::string& text, const char* word) {
  return Sys::AsciiLower(text).find(word) != std::string::npos;
}

}  // namespace

WebVnc::~WebVnc() = default;

// Turns device pixels into the size to ask the server for: divided by the scale, cut to an even
// number and kept at 640x480 or more. At scale 1.5, 1925x600 gives 1283 and 400, which become
// 1282x480. A scale below 1 counts as 1.
std::pair<int32_t, int32_t> WebVnc::CssSize(const Desired& d, double scale) {
  const double s = std::max(100.0, scale * 100);
  auto css = [s](int32_t v, int32_t least) {
    // The cap keeps the value inside int32_t, since casting a larger double would be undefined.
    const double t = std::min(std::trunc(v * 100.0 / s), 2'147'483'646.0);
    return std::max(least, static_cast<int32_t>(t) & ~1);
  };
  return {css(d.width, 640), css(d.height, 480)};
}

// These are the button bits of the RFB pointer mask; an unknown name counts as left.
int32_t WebVnc::ButtonBit(const std::string& button) {
  return button == "right" ? 4 : button == "middle" ? 2 : 1;
}

// RFB has no wheel message: a notch is a short press of an extra button, 8 for up, 16 for down, 32
// and 64 for sideways.
int32_t WebVnc::WheelButton(int32_t delta, bool horizontal) {
  return horizontal ? (delta <= 0 ? 32 : 64) : (delta <= 0 ? 16 : 8);
}

// Returns a shared copy, so the client outlives the lock for as long as the caller uses it. It is
// null until Connect has stored one.
std::shared_ptr<Vnc::RfbClient> WebVnc::Client() {
  std::lock_guard lock(mu_);
  return client_;
}

void WebVnc::Run() {
  try {
    Connect();
  } catch (const std::exception& e) {
    // After Dispose an error is not reported, as the screen is already being ended.
    if (!Disposed()) Failed(e);
  }
  CloseTunnel();
}

void WebVnc::Connect() {
  const Hosts::Host& host = Host();
  Log("opens " + host.Title());
  const auto route = [this](const Hosts::Host& h) {
    return Given().route ? Given().route(h) : Way{h.Address, h.Port, "", ""};
  };
  const Way way = route(host);
  std::string address = way.address;
  int port = way.port;
  {
    std::lock_guard lock(mu_);
    // The host key callback below sets this, and Failed reads it; an old value would give a later
    // failure the wrong reason.
    hostKeyProblem_.reset();
  }
  std::optional<Hosts::Host> tunnelHost;
  if (!host.JumpHostId.empty() && Given().find) tunnelHost = Given().find(host.JumpHostId);
  if (tunnelHost) {
    // The tunnel's password can't be asked for in the middle of connecting, so the screen ends
    // before any connection and names the tunnel host in its answer.
    if (tunnelHost->AskBeforeConnect()) {
      Log("the tunnel host asks for its password every time");
      std::optional<std::string> message;
      if (Given().passwordPrompt) {
        const Json prompt = Given().passwordPrompt(*tunnelHost);
        if (auto text = Base::JsonFields::FoundText(prompt, "message")) message = std::move(*text);
      }
      Fail(PasswordReason, message, std::nullopt, std::string(TunnelDetail), tunnelHost->Title());
      return;
    }
    const Way via = route(*tunnelHost);
    const auto login = Vnc::SshTunnel::LoginFor(*tunnelHost, via.address, via.port, via.label);
    // Only keys recorded already: a new or changed key is refused and remembered.
    auto refuse = [this](const Ssh::KnownHosts::Question& q) {
      std::lock_guard lock(mu_);
      hostKeyProblem_ = q.Changed ? ChangedDetail : UntrustedDetail;
      return false;
    };
    auto t = std::make_shared<Vnc::SshTunnel>(login, refuse);
    {
      // Disposed is asked under the same lock that stores the tunnel, and Stop takes that lock
      // too, so a tunnel is not stored once the screen is disposed. The client below follows the
      // same rule.
      std::lock_guard lock(mu_);
      if (Disposed()) return;
      tunnel_ = t;
    }
    // Called without mu_, because refuse locks it and CloseTunnel needs it to reach the tunnel.
    t->Connect();
    // The forward listens on the loopback only.
    port = t->Forward(host.Address, host.Port);
    // From here the client talks to the tunnel's local port; the host's own address and port were
    // given to the forward as its target.
    address = "127.0.0.1";
  }
  const std::string password = Given().password ? *Given().password
                               : host.AskBeforeConnect() ? std::string()
                                                         : host.Password;
  Vnc::RfbOptions options;
  options.offerJpeg = false;
  auto client = std::make_shared<Vnc::RfbClient>(address, port, host.User, password, static_cast<Vnc::RfbClient::IListener*>(this),
                                                 Vnc::RfbClient::CertificateCheck{}, options);
  {
    std::lock_guard lock(mu_);
    if (Disposed()) return;
    client_ = client;
  }
  // Blocks until the session is over; a return without an exception is a normal end.
  client->Run();
  if (!Disposed()) Fail(EndedReason);
}

// Takes the most telling cause first: a refused VNC log-in, then a host key problem noted by the
// callback, then the kind of the exception, and last its plain text.
void WebVnc::Failed(const std::exception& e) {
  Log(std::string("failed: ") + typeid(e).name() + ": " + e.what());
  std::optional<std::string> problem;
  {
    std::lock_guard lock(mu_);
    problem = hostKeyProblem_;
  }
  const auto* rfb = dynamic_cast<const Vnc::RfbClient::RfbException*>(&e);
  if (rfb && rfb->AuthFailed) {
    std::optional<std::string> message;
    if (Contains(e.what(), "user name")) message = Lang::Tr("VNC 서버가 사용자 이름을 요구합니다.");
    // Three cases: no password was there to send, the one typed in the browser was refused, or the
    // log-in failed without a typed one.
    const char* detail = rfb->Kind == Vnc::RfbKind::NeedPassword ? NoPasswordDetail
                         : Given().password                     ? WrongPasswordDetail
                                                                : PasswordNeededDetail;
    return Fail(PasswordReason, message, std::string(PasswordPrompt), std::string(detail));
  }
  if (problem) {
    std::optional<std::string> text;
    if (Given().hostKeyText) text = Given().hostKeyText(*problem);
    return Fail(HostKeyReason, text, std::nullopt, *problem);
  }
  if (dynamic_cast<const Ssh::SshError*>(&e) && Contains(e.what(), "host key")) return Fail(HostKeyReason);
  const auto* io = dynamic_cast<const Vnc::IoError*>(&e);
  // Names the saved host's address, since with a tunnel the client's own target would only be the
  // loopback.
  if ((io && (io->GetCause() == Vnc::IoError::Cause::Socket || io->GetCause() == Vnc::IoError::Cause::Timeout)) ||
      (rfb && rfb->Kind == Vnc::RfbKind::Timeout))
    return Fail(ErrorReason, Lang::TrFormat("{0}:{1}에 닿을 수 없습니다.", {Host().Address, int64_t{Host().Port}}));
  if (dynamic_cast<const Vnc::TunnelLoginRefused*>(&e)) return Fail(ErrorReason, Lang::Tr("SSH 터널 로그인에 실패했습니다."));
  Fail(ErrorReason, std::string(e.what()));
}

void WebVnc::CloseTunnel() {
  std::shared_ptr<Vnc::SshTunnel> tunnel;
  {
    std::lock_guard lock(mu_);
    // Both Run and Stop come here; the swap gives the tunnel to one of them, and it is stopped
    // outside the lock.
    tunnel.swap(tunnel_);
  }
  if (tunnel) tunnel->Stop();
}

void WebVnc::Stop() {
  // The client is closed before the tunnel that carries its connection.
  if (auto client = Client()) client->Close();
  CloseTunnel();
}

void WebVnc::Connected(const std::string& desktopName, int width, int height) {
  SetConnected();
  Log("connected to " + desktopName);
  if (Given().used) Given().used();
  SendJson(Json{{"type", ReadyKind},
                {"label", Label()},
                {"width", width},
                {"height", height},
                {"endpoint", Host().Endpoint()},
                {"desktop", desktopName}});
  Changed();
  // Makes the mirror at the first size; Damaged copies nothing while the sizes differ.
  Resized(width, height);
  Refit();
}

void WebVnc::Resized(int width, int height) {
  Log("desktop " + std::to_string(width) + "x" + std::to_string(height));
  {
    std::lock_guard lock(mirrorMu_);
    // Negative sizes become zero, and the mirror starts out cleared, so no pixels of the old size
    // remain.
    mirrorWidth_ = std::max(0, width);
    mirrorHeight_ = std::max(0, height);
    mirror_.assign(size_t(mirrorWidth_) * size_t(mirrorHeight_), 0);
  }
  SetFrameSize(width, height);
}

void WebVnc::Damaged(int x, int y, int width, int height) {
  if (auto client = Client()) {
    std::lock_guard lock(mirrorMu_);
    const int fw = client->Width(), fh = client->Height();
    // Both buffers are indexed with the same row width, so pixels are copied only while their
    // sizes agree.
    if (fw == mirrorWidth_ && fh == mirrorHeight_) {
      // Cuts the rectangle to the framebuffer: in one 800 wide, x 790 with width 50 copies 790 to
      // 800, and x -5 with width 20 copies 0 to 15. The right edge is never left of the left one,
      // so the copied length can't go negative.
      const int x0 = std::clamp(x, 0, fw), y0 = std::clamp(y, 0, fh);
      const int x1 = std::clamp(x + std::max(0, width), x0, fw), y1 = std::clamp(y + std::max(0, height), y0, fh);
      const uint32_t* fb = client->Framebuffer();
      for (int row = y0; row < y1; ++row)
        std::memcpy(&mirror_[size_t(row) * fw + x0], fb + size_t(row) * fw + x0, size_t(x1 - x0) * 4);
    }
    MarkDirty();
    // The server's ability to resize may show only after Connected, so the first damage that finds
    // it asks once. mirrorMu_ is still held here and Refit takes mu_, so code holding mu_ must not
    // lock mirrorMu_.
    if (!sideFlag_ && client->CanResize()) {
      sideFlag_ = true;
      Refit();
    }
  }
}

void WebVnc::Cursor(const uint32_t* pixels, int width, int height, int hotX, int hotY) {
  if (!pixels || width <= 0 || height <= 0) return Extras().Cursor(nullptr, 0, 0, hotX, hotY, true);
  std::vector<uint8_t> copy(size_t(width) * size_t(height) * 4);
  std::memcpy(copy.data(), pixels, copy.size());
  Extras().Cursor(&copy, width, height, hotX, hotY, false);
}

void WebVnc::Clipboard(const std::string& text) { Extras().ClipboardToBrowser(text); }

std::optional<std::vector<uint32_t>> WebVnc::DecodeJpeg(const uint8_t* data, size_t size) {
  return Vnc::DecodeJpegPixels(data, size);
}

void WebVnc::CopyFrame(uint8_t* buffer, int32_t width, int32_t height) {
  std::lock_guard lock(mirrorMu_);
  // A mirror smaller than the asked picture, as during a resize, leaves the buffer untouched
  // rather than reading past the rows.
  if (mirrorWidth_ < width || mirrorHeight_ < height) return;
  // Rows are copied one by one because the widths may differ: from a 1920 wide mirror into a 1280
  // wide buffer, row 1 starts at pixel 1920 and lands at byte 5120.
  for (int32_t row = 0; row < height; ++row)
    std::memcpy(buffer + size_t(width) * row * 4, &mirror_[size_t(mirrorWidth_) * row], size_t(width) * 4);
}

void WebVnc::Refit() {
  auto client = Client();
  if (!client || !client->CanResize()) return;
  const auto [w, h] = CssSize(DesiredSize(), Scale());
  // Compared with the client's present size, so a desktop already close enough is not asked to
  // change.
  if (std::abs(client->Width() - w) <= FitSlack && std::abs(client->Height() - h) <= FitSlack) return;
  Log("asks for " + std::to_string(w) + "x" + std::to_string(h));
  client->SetDesktopSize(w, h);
}

void WebVnc::Send(uint32_t keysym, bool down) {
  if (auto client = Client()) client->SendKey(keysym, down);
}

void WebVnc::Pointer(const std::string& event, const std::string& button, double x, double y) {
  auto client = Client();
  // The base class is named because the listener's Connected with three parameters hides its
  // method.
  if (!client || !ScreenSource::Connected()) return;
  const auto [w, h] = SourceSize();
  const int32_t px = PixelOf(x, w), py = PixelOf(y, h);
  const int32_t bit = ButtonBit(button);
  int32_t mask;
  {
    std::lock_guard lock(mu_);
    lastX_ = px;
    lastY_ = py;
    // Each RFB pointer event carries the state of all buttons, so the mask is built up: left down
    // gives 1, then right down 5, then left up 4. A move sends it unchanged.
    if (event == "down") mask_ |= bit;
    if (event == "up") mask_ &= ~bit;
    mask = mask_;
  }
  client->SendPointer(px, py, mask);
}

void WebVnc::Wheel(int32_t delta, bool horizontal) {
  auto client = Client();
  if (!client || !ScreenSource::Connected() || delta == 0) return;
  const int32_t b = WheelButton(delta, horizontal);
  int32_t mask, x, y;
  {
    std::lock_guard lock(mu_);
    mask = mask_;
    x = lastX_;
    y = lastY_;
  }
  // Each notch is a press and a release on top of the held buttons: with left down, a notch up
  // sends 9 and then 1, so a drag goes on.
  for (int i = 0; i < std::min(std::abs(delta), MaxNotches); ++i) {
    client->SendPointer(x, y, mask | b);
    client->SendPointer(x, y, mask);
  }
}

void WebVnc::Key(const std::string& code, const std::string& key, bool down) {
  if (!Live()) return;
  uint32_t sym = 0;
  {
    std::lock_guard lock(mu_);
    // The keysym sent on press is remembered by key code and used again for the release. If Shift
    // is let go first, the browser may report "a" for a key pressed as "A", and the server would
    // keep "A" down.
    if (down) {
      sym = ScreenKeys::KeySym(code, key);
      if (sym != 0) held_[code] = sym;
    } else if (auto it = held_.find(code); it != held_.end()) {
      sym = it->second;
      held_.erase(it);
    } else {
      sym = ScreenKeys::KeySym(code, key);
    }
  }
  if (sym != 0) Send(sym, down);
}

void WebVnc::TypeText(const std::string& text) {
  if (!Live()) return;
  size_t units = 0;
  for (char32_t c : Sys::Utf8ToU32(text)) {
    if (units >= MaxTypedUnits) break;
    // Counts UTF-16 units, two beyond U+FFFF. The limit is checked before a character is counted,
    // so the last one is sent whole even if it passes the limit by one.
    units += c >= 0x10000 ? 2 : 1;
    const uint32_t sym = ScreenKeys::TypedKeySym(c);
    Send(sym, true);
    Send(sym, false);
  }
}

void WebVnc::ReleaseKeys() {
  auto client = Client();
  if (!client) return;
  std::map<std::string, uint32_t> held;
  int32_t mask, x, y;
  {
    std::lock_guard lock(mu_);
    held.swap(held_);
    mask = mask_;
    // Buttons are released along with the keys: the mask is cleared, and if it held anything, an
    // event with no buttons goes to the last position.
    mask_ = 0;
    x = lastX_;
    y = lastY_;
  }
  for (const auto& [code, sym] : held) client->SendKey(sym, false);
  if (mask != 0) client->SendPointer(x, y, 0);
}

void WebVnc::CtrlAltDel() {
  if (!Live()) return;
  // The X11 keysyms of left Ctrl, left Alt and Delete, released in reverse so both modifiers are
  // down for Delete.
  for (uint32_t sym : {0xFFE3u, 0xFFE9u, 0xFFFFu}) Send(sym, true);
  for (uint32_t sym : {0xFFFFu, 0xFFE9u, 0xFFE3u}) Send(sym, false);
}

void WebVnc::PutClipboard(const std::string& text) {
  auto client = Client();
  // The limit counts UTF-16 units although the text is sent as UTF-8; longer text is dropped
  // whole.
  if (!client || !ScreenSource::Connected() || Sys::Utf8ToUtf16(text).size() > ScreenExtras::MaxClipboardUnits) return;
  client->SendClipboard(text);
}

}  // namespace Pylonar::Web
