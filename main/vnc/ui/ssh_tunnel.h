// The SSH tunnel of a VNC session: one SSH connection to a saved host and one local port
// forward through it. The forward listens on a loopback port the system picks; every
// connection accepted there is carried through the SSH server to the destination, which the
// server reaches on its side.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main/hosts/host.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/ssh_client.h"
#include "platform/unique_fd.h"

namespace Pylonar::Vnc {

// The tunnel's server refused every log-in method.
class TunnelLoginRefused : public Ssh::SshError {
 public:
  using Ssh::SshError::SshError;
};

class SshTunnel {
 public:
  // Where and how to reach the SSH server.
  struct Login {
    std::string Address;
    int Port = 22;
    std::string User;
    std::string PrivateKey;  // OpenSSH or PEM text, no passphrase; blank: not tried
    std::string Password;    // empty: not tried
    std::string Identity;    // the known-hosts identity of the server
    std::string OlderIdentity;
    int ConnectTimeoutSec = 15;
  };
  // The log-in for a saved tunnel host reached at `address`:`port`: its key, then its
  // password; the "none" method when it has neither. A host of another protocol is reached on
  // port 22 and recorded under its address with a suffix of its own, so that its entry never
  // mixes with the SSH entry of the same address.
  // `label` is the identity of the way (a relay's far end) when it is not `address`:`port`,
  // which is then the second identity.
  static Login LoginFor(const Hosts::Host& tunnelHost, const std::string& address, int port,
                        const std::string& label = {});
  static constexpr const char* OtherProtocolSuffix = "-vnc-tunnel";

  // Connects, checks the host key with `ask`, logs in. Throws Ssh::SshError (TunnelLoginRefused
  // when every method was refused); `KnownHosts::WasRejected(&Client())` tells a refused key.
  SshTunnel(const Login& login, Ssh::KnownHosts::Asker ask);
  ~SshTunnel();
  SshTunnel(const SshTunnel&) = delete;
  SshTunnel& operator=(const SshTunnel&) = delete;

  void Connect();
  // Starts forwarding 127.0.0.1:<port> to `address`:`port` and returns the bound port.
  int Forward(const std::string& address, int port);
  // Ends the forward and every carried connection, then the SSH connection. Any thread.
  void Stop();
  Ssh::SshClient& Client() { return *client_; }
  int BoundPort() const { return boundPort_; }

 private:
  void AcceptLoop();
  void Carry(int fd);

  Login login_;
  std::unique_ptr<Ssh::SshClient> client_;
  std::string destAddress_;
  int destPort_ = 0;
  Sys::UniqueFd listenFd_;
  int boundPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<Sys::UniqueFd> carried_;  // closed by Stop once their threads have ended
};

}  // namespace Pylonar::Vnc
