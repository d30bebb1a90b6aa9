// A saved VNC host as a browser's screen: the RFB client, reached directly or through an SSH
// tunnel over another saved host. It never asks anyone: a host key that was never recorded or
// that changed, a refused password and an unreachable host end the screen with a reason for the
// browser. The client's framebuffer is copied on the client's own thread, where it is stable,
// into the screen's mirror, which the pump reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/vnc/rfb_client.h"
#include "main/webremote/screens/screen_source.h"

namespace Pylonar::Vnc {
class SshTunnel;
}

namespace Pylonar::Web {

class WebVnc final : public ScreenSource, private Vnc::RfbClient::IListener {
 public:
  using ScreenSource::ScreenSource;
  ~WebVnc() override;

  static constexpr const char* LabelText = "VNC";
  static constexpr int MaxNotches = 10;
  static constexpr size_t MaxTypedUnits = 2000;
  static constexpr int FitSlack = 8;
  // The detail of a server that wants a password when none is saved or typed.
  static constexpr const char* NoPasswordDetail = "no-password";

  // The RFB button bit of a browser button, and the wheel button of a notch.
  static int32_t ButtonBit(const std::string& button);
  static int32_t WheelButton(int32_t delta, bool horizontal);
  // The desktop size asked of the server for a wanted size (device pixels) at a scale: the size
  // in CSS pixels, even, at least 640 x 480.
  static std::pair<int32_t, int32_t> CssSize(const Desired& d, double scale);

  bool IsVnc() const override { return true; }
  void Pointer(const std::string& event, const std::string& button, double x, double y) override;
  void Wheel(int32_t delta, bool horizontal) override;
  void Key(const std::string& code, const std::string& key, bool down) override;
  void TypeText(const std::string& text) override;
  void ReleaseKeys() override;
  void CtrlAltDel() override;
  void PutClipboard(const std::string& text) override;

 protected:
  std::string Label() const override { return LabelText; }
  void Run() override;
  void CopyFrame(uint8_t* buffer, int32_t width, int32_t height) override;
  void Stop() override;
  void Refit() override;

 private:
  // RfbClient::IListener (the client's thread).
  void Connected(const std::string& desktopName, int width, int height) override;
  void Resized(int width, int height) override;
  void Damaged(int x, int y, int width, int height) override;
  void Cursor(const uint32_t* pixels, int width, int height, int hotX, int hotY) override;
  void Clipboard(const std::string& text) override;
  std::optional<std::vector<uint32_t>> DecodeJpeg(const uint8_t* data, size_t size) override;

  void Connect();
  void Failed(const std::exception& e);
  void CloseTunnel();
  std::shared_ptr<Vnc::RfbClient> Client();
  bool Live() { return Client() && ScreenSource::Connected(); }
  void Send(uint32_t keysym, bool down);

  std::mutex mu_;  // the client, the tunnel and the input state
  std::shared_ptr<Vnc::RfbClient> client_;
  std::shared_ptr<Vnc::SshTunnel> tunnel_;  // shared with the connect thread while it connects
  std::optional<std::string> hostKeyProblem_;
  std::map<std::string, uint32_t> held_;
  int32_t mask_ = 0, lastX_ = 0, lastY_ = 0;

  std::mutex mirrorMu_;
  std::vector<uint32_t> mirror_;
  int32_t mirrorWidth_ = 0, mirrorHeight_ = 0;
};

}  // namespace Pylonar::Web
