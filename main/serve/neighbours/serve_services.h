// What the program uses of the companion host, the link streaming, the host PC services, the
// service link with the RDP host and USB sharing, and the web remote. Only the interface is
// declared here; each service comes with its own work. A null service is one that is not part
// of the program: the application skips it and says so in its menus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

namespace Pylonar::Link::PylonarLink {
class Channel;
}

namespace Pylonar::Companion {

using LinkChannel = std::shared_ptr<Link::PylonarLink::Channel>;
using RequestFn = std::function<bool(const LinkChannel&, const nlohmann::json&)>;

// Companion host and link streaming.
class LinkServices {
 public:
  virtual ~LinkServices() = default;
  virtual bool StreamRequest(const LinkChannel& link, const nlohmann::json& request) = 0;
  virtual bool PadsRequest(const LinkChannel& link, const nlohmann::json& request) = 0;
  virtual bool WatchRequest(const LinkChannel& link, const nlohmann::json& request) = 0;
  // A device's request on a channel it opened to the companion host (admission, pairing).
  virtual bool HostChannelRequest(const LinkChannel& link, const nlohmann::json& request) = 0;
  virtual void StartPads() = 0;
  // The peer of the running stream session, none when no session runs.
  virtual std::optional<std::string> CurrentStreamPeer() = 0;
  virtual void ShutdownStreams() = 0;
  virtual void RefreshHost() = 0;
  virtual void SendAll(const std::string& message) = 0;
  // Whether the link layer knows the peer or accepts its address.
  virtual bool LinkAccepts(const std::string& peer, const std::string& address) = 0;
};

// Host PC services.
class HostPc {
 public:
  virtual ~HostPc() = default;
  virtual bool PcManageRequest(const LinkChannel& link, const nlohmann::json& request) = 0;
  virtual void StartSoundTimes() = 0;
  virtual void InitGamePause() = 0;
  virtual void StartGameFeatures() = 0;  // run on a background task
  virtual void StartGamePause() = 0;     // run on a background task
  virtual bool VirtualMonitorAvailable() = 0;
  virtual void StartDisplayLayout(const std::string& reason) = 0;
  virtual void StartUiaHost() = 0;
  virtual void StartStatsHistory() = 0;
  virtual std::optional<std::string> ProgramIcon(const std::string& path) = 0;
  virtual std::optional<std::string> Cover(const std::string& path, int width, int height, int maxBytes) = 0;
};

// Service link, RDP host, USB sharing.
class ServiceLink {
 public:
  virtual ~ServiceLink() = default;
  virtual void StartExitGuard() = 0;
  virtual void StartHealthTimer() = 0;
  virtual bool IsInstalled() = 0;
  virtual bool RdpRequest(const LinkChannel& link, const nlohmann::json& request) = 0;
  virtual bool RdpUsable() = 0;
  virtual void StopRdp() = 0;
  virtual nlohmann::json RemoteAppAnswer(const std::string& peer) = 0;
  virtual void StartProtect(std::function<void(const std::string&)> notify) = 0;
  virtual bool StartWebClient() = 0;
  virtual bool UsbipdFound() = 0;
  virtual bool UsbShareable(const std::string& peer) = 0;
  virtual bool SetStorageTuning(int vendor, int product, bool on, int size) = 0;
  virtual bool StartUsbShare() = 0;
  // (running, text) when the RDP host starts or stops.
  boost::signals2::signal<void(bool, const std::string&)> RdpStatusChanged;
};

// Web remote.
class WebRemote {
 public:
  virtual ~WebRemote() = default;
  virtual void StartLastUsed() = 0;
  virtual void EndAll() = 0;
};

}  // namespace Pylonar::Companion
