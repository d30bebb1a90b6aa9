// Lending one local USB device to another PC of the account: bind it through the service,
// open a stream channel to the peer, let UsbIpShare::Serve carry the USB/IP traffic until
// the peer lets go, then unbind it again. The table of current lendings (one per bus id) is
// what the USB panel and automatic sharing read.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/signals2/signal.hpp>

#include "main/link/peer.h"
#include "main/usb/usb_ip_share.h"

namespace Pylonar::Usb {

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
  // `done` (none when it failed); the relay; the port check. Tests give stand-ins.
  inline static std::function<void(const Link::Peer&, int kind, std::function<void(ChannelPtr)> done)> OpenChannel;
  inline static std::function<std::optional<std::string>(const ChannelPtr&, const std::string&, const std::string&,
                                                         const std::function<void()>&, const std::string&)>
      Serve;
  inline static std::function<std::optional<std::string>()> PortConflict;

  static std::shared_future<Result> Lend(const Link::Peer& peer, const UsbIpShare::Device& device, bool autoShared);
  static void Return(const std::string& busId);
  static void ReturnAll(const std::string& peerId);
  static std::shared_ptr<Lending> Find(const std::string& busId);
  static bool IsLending(const std::string& peerId);
  static boost::signals2::signal<void()>& Changed();
  // A copy of the lending's fields under the table's lock.
  static std::optional<Lending> Snapshot(const std::string& busId);
  // Waits for every lending thread to end (shutdown, tests).
  static void JoinAll();
  static std::string DefaultName();
};

}  // namespace Pylonar::Usb
