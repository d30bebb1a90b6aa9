// The receiving side of USB sharing: the attach of a device lent over the device link
// (Handle, in usb_ip_receive.cpp) and where the client tool is (Debian's `usbip`, found only
// as a root-owned system program). The device link's request server reaches Handle through
// the slot in main/serve/neighbours/usb_share_requests.h.
//
// The client is the Debian package, installed through the system's package manager; nothing
// downloaded is run as root.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "main/serve/neighbours/component_neighbours.h"
#include "main/link/link.h"
#include "main/network/http_client.h"

namespace Pylonar::Usb {

class UsbShareService;

class UsbIpHost {
 public:
  // The client tool, or none.
  static std::optional<std::string> FindUsbip();

  // ---- Receiving a device over the device link ----
  //
  // The sender's attach request is checked (policy, blocked devices, the client tool, the
  // bus id, at most four devices from one sender), a loopback listener is opened on a free
  // port and the client tool is started against it; the first connection is taken only
  // when it belongs to that tool (or to a root-owned socket whose holder this process cannot
  // see, which is how a socket handed to the kernel looks), and is then relayed through
  // UsbIpFast until either side ends.
  using Channel = Link::PylonarLink::Channel;
  using ChannelPtr = std::shared_ptr<Channel>;
  static constexpr int64_t AcceptMs = 15000;
  static constexpr int64_t AttachEndMs = 60000;
  static constexpr int64_t ListingDelayMs = 3000;
  static constexpr int64_t ListingMs = 10000;
  static constexpr int64_t StatsEveryMs = 10000;
  static constexpr size_t MaxPerSender = 4;
  static constexpr size_t ReadChunk = 65536;
  // Fast path switches: "0" in either turns it (or the transfer tuning) off.
  static constexpr const char* FastEnv = "PYLONAR_USB_FAST";
  static constexpr const char* TuneEnv = "PYLONAR_USB_TUNE";
  static constexpr const char* Off = "0";

  // The application's decisions: whether the sender may send devices here (none when it may,
  // else the reason) and (vendor, product, on) the larger storage transfer size of the
  // service. Until they are given no device is taken and nothing is tuned.
  struct Policy {
    std::function<std::optional<std::string>(const ChannelPtr&)> check;
    std::function<bool(int, int, bool)> tune;
  };

  // One started client tool.
  struct ClientRun {
    pid_t pid = 0;
    std::function<bool()> ended;            // it has exited
    std::function<std::string()> errorText; // its error output once ended
    std::function<void()> kill;
    // Waits for the end (at most `ms`); its exit code and output, none on time-out.
    std::function<std::optional<std::pair<int, std::string>>(int64_t ms)> wait;
  };
  // The attach run by the service for a person who is not root (`usbip attach` needs root;
  // root runs the tool itself): the request goes on its own thread; its connection is a root
  // socket no process here can see, which is what pid 0 stands for.
  static ClientRun ServiceClient(UsbShareService& service, uint16_t port, const std::string& busId);
  // How the client tool is run; an empty member stands for this PC's own. Tests give
  // stand-ins.
  struct Neighbours {
    // Starts the attach of `busId` from 127.0.0.1:`port`; none when it could not start
    // (empty: the tool itself as root, else through the service).
    std::function<std::optional<ClientRun>(const std::string& tool, int port, const std::string& busId)> startClient;
    // The client tool (FindUsbip).
    std::function<std::optional<std::string>()> findClientTool;
    // The port listing after an attach (`usbip port`), none when it could not be read.
    std::function<std::optional<std::string>(const std::string& tool)> portListing;
  };

  // `service`: the service's USB requests, through which a person who is not root attaches
  // (none: such a person attaches nothing); it outlives the host.
  explicit UsbIpHost(Neighbours neighbours = {}, UsbShareService* service = nullptr)
      : n_(std::move(neighbours)), service_(service) {}
  UsbIpHost(const UsbIpHost&) = delete;
  UsbIpHost& operator=(const UsbIpHost&) = delete;
  void SetPolicy(Policy policy);
  // Whether a policy was given.
  bool HasPolicy() const;
  // The policy's storage tuning (false without one).
  bool Tune(int vendor, int product, bool on) const;

  bool Handle(const ChannelPtr& channel, const nlohmann::json& request);
  bool Attach(const ChannelPtr& channel, const std::string& busId, const std::string& name, const std::string& tool,
              bool fast, const std::function<void(const std::string&)>& listing);
  static void Pump(const ChannelPtr& channel, int tcp, const std::string& name, const std::string& busId, bool fast);
  bool IsReceiving() const;
  // Moves whenever the set of relays changes (one registered, ended or dropped): the console
  // guard clears what it learned of the input devices then.
  uint32_t RelayChanges() const { return relayChanges_.load(); }
  void DropSender(const std::string& senderId);
  // The process that owns the client end (local port `remotePort`) of a connection to the
  // listener on `listenerPort`: (found, pid), pid 0 for a root socket with no visible holder.
  static std::pair<bool, pid_t> ConnOwner(uint16_t remotePort, uint16_t listenerPort);

 private:
  Policy CurrentPolicy() const;

  Neighbours n_;
  UsbShareService* const service_;
  mutable std::mutex mu_;
  Policy policy_;
  // The relays of each sender's devices.
  std::map<std::string, std::vector<ChannelPtr>> relays_;
  std::atomic<uint32_t> relayChanges_{0};
};

}  // namespace Pylonar::Usb
