// The home tunnel: programs on a PC away from home reach a UDP service behind the home PC
// through a loopback UDP port. Datagrams go over a direct sealed UDP flow to the home PC when
// it accepts one, else over a WebRTC datagram channel; replies go to the local program that
// sent last. The port is on loopback, open to every user of the machine: only datagrams from
// sockets of this user are carried, and only those senders get replies.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/link/link.h"
#include "main/link/peer.h"
#include "main/link/rtc_peer.h"
#include "main/link/udp/flow_cipher.h"
#include "main/link/udp/udp_socket.h"

namespace Pylonar::Link {

class HomeTunnelUdp : public std::enable_shared_from_this<HomeTunnelUdp> {
 public:
  using ConnectFn = std::function<PylonarLink::ChannelPtr()>;
  // Yields the WebRTC peer to the home PC (blocking), or null.
  using PeerProviderFn = std::function<std::shared_ptr<RtcPeer>()>;

  static constexpr int64_t IdleResetMs = 30'000;
  static constexpr int64_t RtcRetryMs = 30'000;
  static constexpr int64_t DirectFirstWaitMs = 4'000;
  static constexpr int64_t DatagramOpenMs = 5'000;
  static constexpr int MinRtcLevel = 3;
  // How long a sender found to be this user's is taken without asking the socket tables again.
  static constexpr int64_t SenderCheckMs = 1'000;

  class Direct : public std::enable_shared_from_this<Direct> {
   public:
    static constexpr uint32_t AwayPrefix = 0x01000000;
    static constexpr uint32_t HomePrefix = 0x02000000;
    static constexpr uint8_t KindHello = 1;
    static constexpr uint8_t KindKeepAlive = 3;
    static constexpr uint8_t KindClose = 5;
    static constexpr uint8_t KindData = 8;
    static constexpr int64_t HelloMs = 2000;
    static constexpr int64_t KeepAliveMs = 2000;

    // Negotiates on the channel; none when the home PC refuses or does not answer a hello.
    static std::shared_ptr<Direct> Open(const PylonarLink::ChannelPtr& channel, const Peer& home, const std::string& targetHost,
                                        int targetPort, std::function<void(const uint8_t*, size_t)> deliver);
    Direct(PylonarLink::ChannelPtr channel, const Endpoint4& endpoint, const std::array<uint8_t, 32>& key, std::string name,
           std::function<void(const uint8_t*, size_t)> deliver);
    ~Direct();
    bool Send(uint8_t kind, const uint8_t* payload, size_t n);
    void Dispose();
    bool IsClosed();

   private:
    void ReceiveLoop();
    void KeepAliveLoop();
    PylonarLink::ChannelPtr channel_;
    UdpSocket socket_;
    Endpoint4 endpoint_;
    FlowCipher cipher_;
    std::string name_;
    std::function<void(const uint8_t*, size_t)> deliver_;
    std::mutex lock_;
    uint64_t sendCounter_ = 0;
    uint64_t highest_ = 0, bitmap_ = 0;
    std::atomic<int64_t> lastReceive_{0};
    std::atomic<bool> received_{false};
    bool closed_ = false;
  };

  // The tunnel, or null (logged) when the local port cannot be bound.
  static std::shared_ptr<HomeTunnelUdp> Open(int localPort, const Peer& homePeer, const std::string& targetHost,
                                             int targetPort, ConnectFn connect, PeerProviderFn peerProvider);
  ~HomeTunnelUdp();
  int LocalPort() const { return localPort_; }
  void Dispose();

 private:
  HomeTunnelUdp() = default;
  void Pump();
  void StartDirectAttempt();
  void ToLocal(const uint8_t* data, size_t n);
  // The sender's socket belongs to this user (pump thread).
  bool FromThisUser(const Endpoint4& from);

  UdpSocket socket_;
  int localPort_ = 0;
  Peer home_;
  std::string targetHost_;
  int targetPort_ = 0;
  ConnectFn connect_;
  PeerProviderFn peerProvider_;
  std::mutex senderLock_;
  std::optional<Endpoint4> lastSender_;
  std::atomic<bool> disposed_{false};
  // Used by the pump thread only.
  std::shared_ptr<Direct> direct_;
  std::optional<std::future<std::shared_ptr<Direct>>> attempt_;
  bool attemptWaited_ = false;
  RtcPeer::PipePtr pipe_;
  int64_t lastRtcFailure_ = INT64_MIN / 2;
  int64_t lastDatagram_ = 0;
  std::optional<Endpoint4> checkedSender_;
  int64_t checkedAt_ = 0;
  bool strangerLogged_ = false;
  std::thread pump_;
};

}  // namespace Pylonar::Link
