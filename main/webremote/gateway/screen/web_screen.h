// A remote desktop (RDP or VNC) that the browser gateway streams to a browser. The screens
// themselves live with the browser's screen sources (main/webremote/screens); the gateway only
// knows this interface and gets its screens from the maker the program hands it. Without a
// maker such hosts are refused as unsupported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/hosts/host.h"

namespace Pylonar::Web {

class WebScreen {
 public:
  // How a saved host is reached: the endpoint and the identities its SSH host key is checked
  // under (the way's own and an older one, empty when none).
  struct Way {
    std::string address;
    int32_t port = 0;
    std::string label, direct;
  };

  struct Setup {
    uint32_t id = 0;
    Hosts::Host host;
    std::optional<std::string> password;
    // The session's grant flag: a granted session is restricted and never sees the host's
    // clipboard (WebRemote::SharesClipboard).
    bool grant = false;
    int32_t width = 0, height = 0;
    double scale = 1.0;  // clamped to 1..4 by the screen
    std::function<void(const nlohmann::json&)> sendJson;
    std::function<bool(const uint8_t*, size_t)> sendBytes;
    std::function<int64_t()> buffered;
    std::function<bool()> relayed;
    std::function<void()> closed;  // the screen's state changed (up, finished)
    // The lock sendBytes is called under (none: sendBytes takes the channel's lock itself).
    std::mutex* sendLock = nullptr;
    // The route of a saved host (unset: its own address), a saved host by id (the tunnel host
    // of a VNC host), and the note that the host was just used.
    std::function<Way(const Hosts::Host&)> route;
    std::function<std::optional<Hosts::Host>(const std::string&)> find;
    std::function<void()> used;
    // The gateway's message that a host needs a typed password (its "message" member is shown).
    std::function<nlohmann::json(const Hosts::Host&)> passwordPrompt;
    // The gateway's text for a host-key problem ("unknown", "changed").
    std::function<std::string(const std::string&)> hostKeyText;
  };

  // A new screen of the host's kind (RDP or VNC), not started; none when that kind cannot be
  // shown here.
  using Maker = std::function<std::shared_ptr<WebScreen>(Hosts::Protocol)>;

  virtual ~WebScreen() = default;
  virtual void Init(Setup setup) = 0;
  virtual void Start() = 0;
  virtual bool Up() const = 0;
  virtual bool Finished() const = 0;
  virtual const Hosts::Host& Host() const = 0;
  virtual bool IsVnc() const = 0;

  virtual void Pointer(const std::string& event, const std::string& button, double x, double y) = 0;
  virtual void Wheel(int32_t delta, bool horizontal) = 0;
  virtual void Key(const std::string& code, const std::string& key, bool down) = 0;
  virtual void TypeText(const std::string& text) = 0;
  virtual void ReleaseKeys() = 0;
  virtual void CtrlAltDel() = 0;
  virtual void Resize(int32_t width, int32_t height, double scale) = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual void KeyFrame() = 0;
  virtual void SendClipboard() = 0;
  virtual void PutClipboard(const std::string& text) = 0;
  virtual void Dispose() = 0;
};

}  // namespace Pylonar::Web
