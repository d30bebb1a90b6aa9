// A display of its own for a viewer's stream: the service switches the virtual display on,
// this class waits until the X server lights it, sets its mode, scale and HDR, and hands it
// to the stream; when the stream ends the display is parked for 60 s (a viewer who comes back
// gets it at once) or hidden, and afterwards the display arrangement and the default sound
// output are put back.
//
// One object stands for one shown display, opened through the `PcDisplays` it belongs to, which
// keeps what all of them share: the number of open displays and of opens and closes under way,
// the parked display with its timer, the block set while the service has not confirmed a hide.
// The remembered viewer screen sizes are a setting. The calls into the system are the `Env`
// (the service link, the display topology of the stream library, the X server's display
// settings); tests give their own for parts of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/serve/displays/display_settings.h"
#include "platform/clock.h"

namespace Pylonar::ServiceLink {
class SecureSource;
}

namespace Pylonar::Companion::Displays {

// One connection to the service's virtual display requests.
class VddLink {
 public:
  virtual ~VddLink() = default;
  virtual bool Connect() = 0;
  virtual bool IsOpen() = 0;
  // 'V': the display on at this mode (rate with bit 15 for HDR); 'Y' with the device path,
  // 'n', '-' (no answer) or the service's other reply.
  virtual char On(uint16_t width, uint16_t height, uint16_t rateField, std::string& deviceId) = 0;
  // 'G': the service shows the display itself; its name, or none with the service's code.
  virtual std::optional<std::string> Show(uint16_t width, uint16_t height, uint16_t hz, int32_t& status) = 0;
  // 'M': the viewer sizes the driver should offer.
  virtual bool Modes(const std::vector<std::pair<uint16_t, uint16_t>>& modes) = 0;
  // A one-byte request ('w' hide, 'v' off): true when confirmed within `ms`. When not,
  // `late` runs once with the late reply byte, or -1 when the connection broke first.
  virtual bool Send(uint8_t opcode, int64_t ms, std::function<void(int)> late) = 0;
  virtual void Dispose() = 0;
  // The service source the link runs over (none for other links): a stream on the display
  // sends its input through it while the desktop takes none of this program's.
  virtual std::shared_ptr<::Pylonar::ServiceLink::SecureSource> Secure() { return nullptr; }
};

// The link over the service's Secure socket.
std::shared_ptr<VddLink> MakeSecureVddLink(std::function<bool()> gate);

class PcDisplays;

class VirtualMonitor : public std::enable_shared_from_this<VirtualMonitor> {
 public:
  // Settings: the wish for a virtual display and the remembered viewer sizes.
  static constexpr const char* WishSetting = "virtualDisplay";
  static constexpr const char* WishAuto = "auto";
  static constexpr const char* WishAlways = "always";
  static constexpr const char* WishOff = "off";
  static constexpr const char* SizesSetting = "virtualDisplaySizes";
  static constexpr size_t SizesKept = 6;

  static constexpr int64_t ParkMs = 60000;
  static constexpr int64_t BusyRetryMs = 3000;
  static constexpr int64_t ShowWaitMs = 10000;
  static constexpr int64_t ShowQuietMs = 5000;
  static constexpr int ShowErrorsMax = 16;
  static constexpr int64_t HideConfirmMs = 5000;
  static constexpr int64_t GoneWaitMs = 6000;
  static constexpr int64_t CaptureEndMs = 3000;
  static constexpr int64_t ModeVerifyMs = 2000;
  static constexpr int64_t ReattachMs = 3000;

  struct Env {
    std::function<std::shared_ptr<VddLink>(std::function<bool()> gate)> link;
    std::function<int32_t()> activeCount;
    std::function<int32_t(const std::string& key, int32_t w, int32_t h, int32_t hz, std::string* name)> show;
    std::function<int32_t(const std::string& key, std::string* text)> dump;
    std::function<int32_t()> restore;
    std::function<int32_t(const std::string& name, bool on)> hdr;
    std::function<int32_t(const std::string& name)> hdrState;
    // The stream library's monitor `index`: false when there is none.
    std::function<bool(int32_t index, int32_t* x, int32_t* y, int32_t* w, int32_t* h)> monitorRect;
    // The monitor indexes the running screen captures use.
    std::function<std::vector<int32_t>()> captures;
    std::function<std::unique_ptr<DisplaySettings>()> settings;
    std::function<bool()> remoteSession;
    std::function<bool()> consoleDisconnected;
    std::function<bool()> isConsole;
    std::function<bool()> serviceInstalled;
    std::function<bool()> serviceOutdated;
    // The virtual display device's instance id as the service knows it; empty: none.
    std::function<std::string()> driverId;
    std::function<void(std::function<void()>)> background;
  };
  // The system's calls: the secure link, the stream library, RandR, logind, the service, the
  // driver id through `driverId` and threads.
  static Env SystemEnv(std::function<std::string()> driverId);

  // ---- the life cycle ----
  // Parks the display for a stream that may come back (opened through its `PcDisplays`).
  void Watch();
  void Dispose();
  static void RememberViewerSize(int32_t width, int32_t height);
  static std::vector<std::pair<uint16_t, uint16_t>> ViewerSizes();
  std::optional<std::string> OtherDisplaysText();

  // ---- sizes ----
  static std::pair<int32_t, int32_t> NormalizeSize(int32_t a, int32_t b);
  static bool IsStandardDownscale(int32_t vw, int32_t vh, int32_t w, int32_t h);

  // ---- operations on a shown display ----
  bool ApplyMode(int32_t width, int32_t height, std::string& error, int32_t hz = 0);
  bool ApplyNearestMode(int32_t width, int32_t height, int32_t hz);
  bool SetOrientation(int32_t width, int32_t height, std::string& error);
  std::optional<std::string> ReapplyMode();
  void ForgetMode();
  std::pair<int32_t, int32_t> Size() const { return {Width, Height}; }
  bool IsAt(int32_t x, int32_t y, int32_t width, int32_t height);
  // The stream library's monitor index of this display (0 to 15), NoCapture when it has no
  // mode or no monitor matches (never the first monitor in its place).
  static constexpr int32_t NoCapture = -1;
  int32_t CaptureIndex(bool reattach = true);
  bool HasMode();
  bool EnsureAttached();
  bool Reattach(const std::string& reason);
  std::optional<std::string> MakePrimary();
  bool EnableHdr();
  void DisableHdr();
  bool IsHdrOn() const { return HdrOn; }
  std::string DumpText();
  void SendModes();
  // The service link while the display is shown (none once it closed).
  std::shared_ptr<VddLink> OpenSource();

  ~VirtualMonitor();

  // Fields.
  std::string DeviceId;
  std::shared_ptr<VddLink> Source;
  std::function<bool()> Keep;
  std::string GdiName;
  bool HdrWanted = false;
  bool HdrAsked = false;
  bool HdrOn = false;
  bool Counted = false;
  bool HdrGaveUp = false;
  int32_t Width = 0, Height = 0;
  int32_t Hz = 0;
  int32_t Density = 0;
  bool Hdr = false;


 private:
  friend class PcDisplays;
  explicit VirtualMonitor(std::shared_ptr<PcDisplays> displays) : displays_(std::move(displays)) {}
  char RequestOn(int32_t width, int32_t height, int32_t hz, int32_t density, bool hdr, std::string& deviceId);
  void Close();
  void AwaitCaptureEnd();
  void AwaitGone(int64_t started);
  bool HdrMatches(bool hdr) const;
  Env& Calls();
  void SetScaleFor(int32_t density);
  std::optional<DisplayMode> CurrentMode();

  // The displays it belongs to (a parked display and they hold each other until it is taken
  // or dropped).
  const std::shared_ptr<PcDisplays> displays_;
  std::mutex sourceMu_;
};

// The scale percent for a viewer's screen density (dots per inch), 0 below 120.
int32_t ScaleForDensity(int32_t density);

}  // namespace Pylonar::Companion::Displays
