// The raw UDP tunnel: a paired phone exchanges datagrams with a UDP service on this PC's
// network through sealed datagrams to the link port. The tunnel listens with a socket of its
// own, or through the UDP video path's socket while that one holds the link port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/link.h"
#include "main/link/udp/flow_cipher.h"
#include "main/link/udp/udp_neighbours.h"
#include "main/link/udp/udp_socket.h"

namespace Pylonar::Link {

namespace TunnelMsg {
inline constexpr const char* TargetHost = "host";
inline constexpr const char* TargetPort = "port";
inline constexpr const char* Accepted = "udpAccepted";
inline constexpr const char* Refused = "udpRefused";
inline constexpr const char* KeepAlive = "udpKeepAlive";
inline constexpr const char* KeepAliveAnswer = "udpKeepAliveOk";
inline constexpr const char* Key = "key";
inline constexpr const char* LinkPort = "port";
inline constexpr const char* Reason = "reason";
inline constexpr const char* RefusedReason = "The UDP target is not reachable from this PC.";
}  // namespace TunnelMsg

class TunnelRawUdp {
 public:
  // One open tunnel.
  class Tun {
   public:
    Tun(const std::array<uint8_t, 32>& key, std::shared_ptr<UdpSocket> target, std::string description);
    ~Tun();
    void Dispose();
    const std::string& Description() const { return description_; }
    std::optional<Endpoint4> Remote() const;
    bool Closed() const { return closed_.load(); }

   private:
    friend class TunnelRawUdp;
    FlowCipher cipher_;
    std::shared_ptr<UdpSocket> target_;
    std::string description_;
    mutable std::mutex remoteLock_;
    std::optional<Endpoint4> remote_;  // guarded by remoteLock_
    std::mutex lock_;                  // the cipher, the counter, the window and the closed flag
    uint64_t largest_ = 0, mask_ = 0;
    uint64_t sendCounter_ = 0;
    std::atomic<bool> closed_{false};
    std::thread pump_;
  };
  using TunPtr = std::shared_ptr<Tun>;

  // A tunnel service over `neighbours` (route keeping, the phone link's switch and its UDP
  // targets). It listens on the link port only while a tunnel is open.
  explicit TunnelRawUdp(UdpNeighbours neighbours);
  ~TunnelRawUdp();
  TunnelRawUdp(const TunnelRawUdp&) = delete;
  TunnelRawUdp& operator=(const TunnelRawUdp&) = delete;

  // Handles one tunnel request on an open device link; returns when the tunnel has ended.
  void Serve(const PylonarLink::ChannelPtr& channel, const nlohmann::json& request);
  TunPtr Open(const std::string& host, int port, const std::array<uint8_t, 32>& key);
  void Close(const TunPtr& tunnel);
  void Pump(const TunPtr& tunnel);
  void Send(Tun& tunnel, const Endpoint4& to, uint8_t kind, const uint8_t* payload, size_t n);
  // Whether sequence s is fresh against the 64-wide window (largest, mask), which it updates.
  static bool Window(uint64_t& largest, uint64_t& mask, uint64_t s);

  // For the UDP video path, which holds the link port while it runs.
  void Yield();
  void Borrow(std::shared_ptr<UdpSocket> socket);
  void Return(const std::shared_ptr<UdpSocket>& socket);
  void Restore();
  void Foreign(const uint8_t* datagram, size_t n, const Endpoint4& sender);

  // Inspection by the tests.
  size_t OpenCount();
  bool HasOwnSocket();
  std::shared_ptr<UdpSocket> BorrowedSocket();

 private:
  std::optional<std::string> Listen();
  void Incoming(const uint8_t* d, size_t n, const Endpoint4& sender, uint8_t* plain);
  void ReaderLoop(const std::shared_ptr<UdpSocket>& socket);
  // Joins reader threads of sockets that were closed (never from the reader itself).
  void ReapFinished();

  const UdpNeighbours neighbours_;
  std::mutex lock_;
  std::vector<TunPtr> tunnels_;
  std::shared_ptr<UdpSocket> own_;
  std::thread ownReader_;
  std::shared_ptr<UdpSocket> borrowed_;
  std::unique_ptr<RouteKeepHandle> routeKeep_;
  std::vector<std::thread> finished_;  // readers of sockets that were closed, joined later
};

}  // namespace Pylonar::Link
