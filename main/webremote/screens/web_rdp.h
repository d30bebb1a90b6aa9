// A saved RDP host as a browser's screen: one session of the RDP library, which draws the
// remote desktop into its own surface; the pump copies from there. It never asks anyone: a
// certificate that was never accepted here, a changed one and a refused password end the screen
// with a reason the browser acts on, before any password has been sent where the certificate
// is in doubt.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "main/webremote/screens/screen_source.h"

namespace Pylonar::Web {

class WebRdp final : public ScreenSource {
 public:
  using ScreenSource::ScreenSource;
  ~WebRdp() override;

  static constexpr const char* LabelText = "RDP";
  // The flags of the RDP pointer events.
  static constexpr int32_t LeftButton = 0x1000, RightButton = 0x2000, MiddleButton = 0x4000;
  static constexpr int32_t Down = 0x8000, Move = 0x0800;
  static constexpr int32_t WheelVertical = 0x0200, WheelHorizontal = 0x0400;
  static constexpr int32_t NotchUp = 0x0078, NotchDown = 0x0188;
  static constexpr int MaxNotches = 10;
  static constexpr size_t MaxTypedUnits = 2000;
  // The pointer-event flags of a browser's pointer event and of one wheel notch.
  static int32_t PointerFlags(const std::string& event, const std::string& button);
  static int32_t WheelFlags(int32_t delta, bool horizontal);
  // The library's connect errors of the authentication and logon failures (low 16 bits).
  static bool IsLogonFailure(uint32_t code);
  // How a session that the library ended ends the screen: the reason, the prompt and detail
  // of a refused log-in (`typed`: the browser gave the password), the message of an error.
  struct Ending {
    std::string reason;
    std::optional<std::string> message, prompt, detail;
    bool operator==(const Ending&) const = default;
  };
  static Ending EndingOf(uint32_t code, const std::string& text, bool typed, const std::string& certificateProblem);
  // The message of a disconnect code with the library's text for it.
  static std::string DisconnectText(uint32_t code, const std::string& text);

  bool IsVnc() const override { return false; }
  void Pointer(const std::string& event, const std::string& button, double x, double y) override;
  void Wheel(int32_t delta, bool horizontal) override;
  void Key(const std::string& code, const std::string& key, bool down) override;
  void TypeText(const std::string& text) override;
  void ReleaseKeys() override;
  void CtrlAltDel() override;
  void PutClipboard(const std::string& text) override;

  // The library's callbacks (its connection thread).
  void OnEvent(int32_t kind, int32_t a, int32_t b);
  void OnFrame();
  void OnClipboard(const char16_t* text, int32_t length);
  void OnPointerShape(const uint8_t* pixels, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
  void OnCertificate(const std::string& host, int32_t port, int32_t result);

 protected:
  std::string Label() const override { return LabelText; }
  void Run() override;
  void CopyFrame(uint8_t* buffer, int32_t width, int32_t height) override;
  void Stop() override;
  void Refit() override;

 private:
  void Disconnected(uint32_t code, const std::string& text);
  void* Session() const { return session_.load(); }
  bool Live() const { return Session() && Connected(); }

  std::atomic<void*> session_{nullptr};
  std::mutex mu_;  // the fields below
  std::string certificateProblem_;
  std::set<int32_t> held_;
  int32_t lastWidth_ = 0, lastHeight_ = 0;
  int32_t lastX_ = 0, lastY_ = 0;
};

}  // namespace Pylonar::Web
