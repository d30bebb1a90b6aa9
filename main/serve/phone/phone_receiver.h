// What this PC does for a phone (or another device of the account) over one served device
// link: received files go to the download folder under free names (a transfer with an id keeps
// a partial copy for a resume), shared texts, clipboard pushes and pictures go to the
// clipboard as the settings allow, wake-on-LAN packets go to the local network, and TCP
// connections and UDP flows are opened to hosts of the local network only.
//
// One receiver serves one link; the request server calls it from that link's thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/link/server.h"
#include "main/link/udp/udp_socket.h"
#include "main/network/this_pc.h"
#include "main/phone/phone_notes.h"

namespace Pylonar::Link {

class PhoneReceiver final : public IReceiver {
 public:
  // Settings (all booleans).
  static constexpr const char* TextToClipboardKey = "phoneTextToClipboard";        // default on
  static constexpr const char* ClipboardSyncKey = "phoneClipboardSync";            // default off
  static constexpr const char* PictureToClipboardKey = "phonePictureToClipboard";  // default on
  static constexpr const char* OpenDownloadsKey = "phoneOpenDownloadFolder";       // default off
  static constexpr const char* LocalServicesKey = "phoneLocalNetworkServices";     // default on

  static constexpr int WakeRepeats = 3;
  static constexpr int WakeDefaultPort = 9;
  static constexpr int64_t OpenTcpMs = 5000;
  // The host name that stands for this PC's own remote desktop host in a UDP data channel.
  static constexpr const char* RdpHostName = "pylonar-rdp-host";

  // What the receiver reports to the service it works for.
  struct Host {
    std::function<void(const PhoneLink::Note&)> post;
    // The last text and clipboard text a phone sent (the clipboard watcher does not send them back).
    std::function<void(const std::string&)> lastText, lastClip;
    // Opens a folder in the file browser; none: nothing is opened.
    std::function<void(const std::filesystem::path&)> openFolder;
    // The download folder; none: the settings' download folder.
    std::function<std::filesystem::path()> downloads;
    // Sends one wake-on-LAN datagram (packet, target address, port); none: a UDP socket with
    // broadcast allowed.
    std::function<void(const std::vector<uint8_t>&, const std::string&, int)> sendDatagram;
    // Name service: the addresses of a host name; none: the system's resolver.
    std::function<std::vector<IpAddress>(const std::string&)> resolve;
    // The UDP port of this PC's remote desktop host; none (or no port) while it does not run.
    std::function<std::optional<int>()> rdpUdpPort;
    // The handlers of the features' requests (the program's table); none: not available.
    std::shared_ptr<const PylonarLink::RequestTable> requests;
    // The features that take the device's data channels by key (the program's table); none:
    // such a channel is closed.
    std::shared_ptr<const PylonarLink::NamedChannels> channels;
    // The configuration of this PC's RDP listener, whose port a device may reach on this PC.
    std::string rdpConfig = Network::ThisPc::RdpConfigFile;
    // Further ports of this PC that a device may reach on it (LocalServices::more); none in
    // the program.
    std::set<uint16_t> moreServices;
  };

  explicit PhoneReceiver(Host host);

  // A UDP socket connected to a target a linked device may reach: this PC's remote desktop
  // host by its name (on loopback, while `rdpUdpPort` gives a port), else the first
  // local-network IPv4 address of the host (a literal or from `resolve`, the system's resolver
  // when empty) while local network services are on; none otherwise.
  static std::shared_ptr<UdpSocket> UdpTarget(const std::string& host, int port,
                                              const std::function<std::vector<IpAddress>(const std::string&)>& resolve,
                                              const std::function<std::optional<int>()>& rdpUdpPort);

  void OnText(const std::string& text, const std::string& peerName) override;
  void OnClip(const std::string& text, const std::string& peerName) override;
  void OnPicture(const std::vector<uint8_t>& bytes, const std::string& name, const std::string& peerName) override;
  std::unique_ptr<TcpClient> OpenTcp(const std::string& host, int port) override;
  std::shared_ptr<UdpSocket> OpenUdp(const std::string& host, int port) override;
  bool WakeDevice(const std::string& hardwareAddress, int port, const std::vector<std::string>& targets) override;
  int64_t ResumeOffset(const std::string& id, const std::string& name, int64_t size) override;
  std::unique_ptr<IWriteStream> OpenFile(const std::string& name, int64_t size, const std::string& folder,
                                         const std::string& id, int64_t offset) override;
  void CloseFile(const std::string& name, bool completed) override;
  void Progress(const std::string& name, int64_t receivedInBatch, int64_t total, const std::string& peerName) override;
  void BatchReceived(const std::vector<std::string>& names, const std::string& peerName) override;
  std::string DownloadFolder() override;
  const PylonarLink::RequestTable* Requests() override { return host_.requests.get(); }
  const PylonarLink::NamedChannels* Channels() override { return host_.channels.get(); }
  PylonarLink::LocalServices ReachableServices() override;

  // The 102-byte wake-on-LAN packet of a hardware address given in any notation: only its
  // hexadecimal digits count, and there must be exactly 12 of them.
  static std::optional<std::vector<uint8_t>> WakePacket(const std::string& hardwareAddress);
  // Where a wake packet goes: the limited broadcast first, then every given address of the
  // local network, without duplicates.
  static std::vector<std::string> WakeTargets(const std::vector<std::string>& given);

 private:
  std::filesystem::path Root() const;

  Host host_;
  // Received file (name as sent) -> the name it got in its folder.
  std::map<std::string, std::string> finished_;
  struct Partial {
    std::string id;
    std::vector<std::string> folder;
  };
  std::map<std::string, Partial> partials_;
  // Files of this batch created and not yet closed (name as sent -> the file in its folder).
  std::map<std::string, CreatedFile> created_;
};

}  // namespace Pylonar::Link
