// Route keeping: while the person runs a VPN that captures the default route, connections to
// their own devices and to the cloud service stay on the physical network.
//
// Two halves work together:
// - The client of the privileged service's Net socket (<root>/run/pylonar/Pylonar-Net, a Unix
//   domain socket served by root): it tells the service which peer addresses are in use; the
//   service pins host routes for them through the physical interface and answers with that
//   interface's index and IPv4 address. Each non-empty request renews a 120 s lease there;
//   while keeping, the client sends one at least every 60 s. A server that is not root is
//   treated as absent before anything is sent to it.
// - The socket side of the cloud calls' HTTP clients (NewHandler) and the address helpers of
//   the peer link: while keeping is active, new sockets leave through the physical interface
//   (SO_BINDTODEVICE) and their remote addresses join the set the service keeps.
//
// Lock order: the sync lock before the gate lock; the gate is never held while the socket is
// used. Changed is raised on the thread that ran Sync or Refresh.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/network/http_client.h"
#include "platform/net_socket/net_socket.h"

namespace Pylonar::Network {

class VpnKeep {
 public:
  // Pipe protocol bytes.
  static constexpr uint8_t RequestVersion = 0x56;   // 'V'
  static constexpr uint8_t RequestRegister = 0x52;  // 'R'
  static constexpr uint8_t AnswerKept = 0x59;       // 'Y'
  static constexpr uint8_t AnswerOff = 0x6F;        // 'o'
  static constexpr uint8_t AnswerUnkept = 0x68;     // 'h'
  static constexpr uint8_t AnswerNoRoute = 0x6E;    // 'n'
  static constexpr size_t MaxAddresses = 32;
  static constexpr int64_t ConnectTimeoutMs = 1500;
  static constexpr int64_t SyncPeriodMs = 60000;
  static constexpr int64_t PeerMemoryMs = 900000;
  static constexpr int64_t SwitchCommandTimeoutMs = 30000;
  static constexpr int64_t PooledLifetimeMs = 120000;
  // getaddrinfo's "no such host" (the socket error the callers see when nothing resolves).
  static constexpr int HostNotFound = 11001;
  static constexpr const char* SocketName = "Pylonar-Net";
  static constexpr const char* ParametersFile = "etc/pylonar/parameters.json";
  static constexpr const char* SwitchValue = "VpnKeep";
  static constexpr const char* InstallOption = "vpnkeep";
  // The two ICE server URL forms: the plain one (five-character scheme prefix) and the one
  // with credentials before an '@'.
  static constexpr const char* IcePlainPrefix = "stun:";
  static constexpr const char* IceCredentialPrefix = "turn:";

  using Provider = std::function<std::vector<std::string>()>;

  // A disposable handle holding one action; the first Dispose runs it, later ones do nothing.
  class Release {
   public:
    Release() = default;
    explicit Release(std::function<void()> action);
    ~Release();
    Release(Release&& o) noexcept;
    Release& operator=(Release&& o) noexcept;
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    void Dispose();

   private:
    struct Slot;
    std::shared_ptr<Slot> action_;
  };

  // A connected TCP socket to `address`, counted in the set of open streams while it lives.
  class KeptStream {
   public:
    KeptStream(Sys::Socket socket, Sys::Ipv4 address);
    ~KeptStream();
    KeptStream(const KeptStream&) = delete;
    KeptStream& operator=(const KeptStream&) = delete;
    Sys::Socket& Socket() { return socket_; }
    Sys::Ipv4 Address() const { return address_; }
    void Dispose();

   private:
    Sys::Socket socket_;
    Sys::Ipv4 address_;
    std::atomic<int32_t> disposed_{0};
  };

  // A connection from Connect: kept (counted) while route keeping is active, plain otherwise.
  struct Stream {
    std::unique_ptr<KeptStream> kept;
    Sys::Socket plain;
    int Fd() const { return kept ? const_cast<KeptStream&>(*kept).Socket().Fd() : plain.Fd(); }
  };

  class ConnectError : public std::runtime_error {
   public:
    ConnectError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

   private:
    int code_;
  };

  // The person's switch for route keeping, a setting (off unless set).
  static constexpr const char* EnabledKey = "vpnKeep";
  // From now on keeping follows the person's switch (EnabledKey); until then it is off and
  // Ready is ready at once.
  static void FollowSwitch();
  static std::shared_future<void> Ready();
  static boost::signals2::signal<void()>& Changed();

  static void Refresh();
  static void RefreshSoon();
  static bool ServiceSwitchOn();
  // Runs `command` ({program, args...}; empty: the service program's elevated install with
  // keeping), then reads the service's switch.
  static bool SwitchOnInService(std::vector<std::string> command = {});
  static std::vector<std::string> WithInstallOption(std::vector<std::string> args);

  static bool Active();
  static bool Pinned();
  static bool VpnUnkeptNow();
  static std::optional<Sys::Ipv4> LocalAddress();
  static int32_t InterfaceIndex();

  static Release Keep(Provider provider, bool syncNow);
  static void Kick();
  static void Sync();

  // Binds an IPv4 socket to the physical interface while keeping is active.
  static void Bind(int fd);

  // The socket side of the cloud calls' HTTP clients.
  static std::shared_ptr<HttpHandler> NewHandler();
  // Connects to host:port the way those clients do (see the file comment). Throws
  // ConnectError; `cancel` set stops it.
  static Stream Connect(const std::string& host, uint16_t port, const std::atomic<bool>* cancel = nullptr);
  static std::vector<Sys::Ipv4> Resolve(const std::string& host, const std::atomic<bool>* cancel = nullptr);
  static std::vector<Sys::Ipv4> Lookup(const std::string& host);

  static std::pair<std::string, std::optional<Sys::Ipv4>> ResolveIceUrl(const std::string& url);
  static std::pair<std::string, std::optional<Sys::Ipv4>> ResolveIceUrlWithCredentials(const std::string& url);

  // Where the service lives: the root folder (PYLONAR_SERVICE_ROOT when it names an absolute
  // folder, else "/"), the Net socket and the Parameters store below it.
  static std::string ServiceRoot();
  static std::string SocketPath();

  // The user the Net socket's server must run as (root); tests of the owner rule change it.
  static void SetServiceOwner(uid_t uid);

  // Counts read only by the tests.
  static size_t OpenStreamCount(Sys::Ipv4 address);
  static size_t ProviderCount();
};

}  // namespace Pylonar::Network
