// Lending one local USB device to another PC of the account: bind it through the service,
// open a stream channel to the peer, let UsbIpShare::Serve carry the USB/IP traffic until
// the peer lets go, then unbind it again. The table of current lendings (one per bus id) is
// what the USB panel and automatic sharing read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/link/peer.h"
#include "main/usb/usb_ip_share.h"

namespace Pylonar::Usb {

class UsbShareService;

class UsbLend {
 public:
  static constexpr int64_t OpenMs = 25000;
  static constexpr int64_t AttachMs = 40000;
  static constexpr const char* ThreadPrefix = "usb-lend ";

  // Result codes, shared with the USB panel's messages.
  static constexpr const char* AlreadyLent = "already lent";
  static constexpr const char* PortTaken = "port taken: ";
  static constexpr const char* UsbipdStopped = "usbipd stopped";
  static constexpr const char* BadBusId = "bad bus id";
  static constexpr const char* BindFailed = "bind failed";
  static constexpr const char* ToolMissing = "tool missing";
  static constexpr const char* ServiceUnusable = "service unusable";
  static constexpr const char* Returned = "returned";
  static constexpr const char* TimedOut = "timed out";
  static constexpr const char* Ended = "ended";
  static constexpr const char* Failed = "failed";

  using ChannelPtr = std::shared_ptr<Link::PylonarLink::Channel>;
  // (code, number): no code means the peer attached the device.
  using Result = std::pair<std::optional<std::string>, int32_t>;

  class Lending {
   public:
    std::string BusId, Name, PeerId, VidPid, Route;
    ChannelPtr Link;
    int32_t State = 0;  // 0 created, 1 opening, 2 waiting for the attach, 3 attached
    bool Auto = false;
    bool Returned = false;
  };

  // The neighbours: the stream channel to a PC of the account (kind 1), answered through
  // `done` (none when it failed); the relay; the port check. An empty relay or port check
  // stands for the sharing side's own (UsbIpShare::Serve, UsbIpShare::PortConflict).
  struct Neighbours {
    std::function<void(const Link::Peer&, int kind, std::function<void(ChannelPtr)> done)> openChannel;
    std::function<std::optional<std::string>(const ChannelPtr&, const std::string&, const std::string&,
                                             const std::function<void()>&, const std::string&)>
        serve;
    std::function<std::optional<std::string>()> portConflict;
  };

  // Binds and unbinds the lent devices through `service`, which outlives the lending.
  UsbLend(const UsbIpShare& share, UsbShareService& service, Neighbours neighbours);
  // Returns every lending and waits for their threads.
  ~UsbLend();
  UsbLend(const UsbLend&) = delete;
  UsbLend& operator=(const UsbLend&) = delete;

  std::shared_future<Result> Lend(const Link::Peer& peer, const UsbIpShare::Device& device, bool autoShared);
  void Return(const std::string& busId);
  void ReturnAll(const std::string& peerId);
  std::shared_ptr<Lending> Find(const std::string& busId) const;
  bool IsLending(const std::string& peerId) const;
  // Raised on any thread whenever a lending starts, changes its state or ends.
  boost::signals2::signal<void()>& Changed() { return changed_; }
  // A copy of the lending's fields under the table's lock.
  std::optional<Lending> Snapshot(const std::string& busId) const;
  // A test seam: waits for every lending thread to end (the tests, and the table's end, which only
  // tests reach: the program's table lives as long as the process).
  void JoinAll();
  static std::string DefaultName();

 private:
  class Completion;
  void Run(Link::Peer peer, std::shared_ptr<Lending> l, bool alreadyShared, std::shared_ptr<Completion> done);
  void SetState(const std::shared_ptr<Lending>& l, int32_t state);
  bool IsReturned(const std::shared_ptr<Lending>& l) const;
  ChannelPtr OpenChannel(const Link::Peer& peer) const;

  const UsbIpShare& share_;
  UsbShareService& service_;
  Neighbours n_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Lending>> lendings_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
  boost::signals2::signal<void()> changed_;
};

}  // namespace Pylonar::Usb
