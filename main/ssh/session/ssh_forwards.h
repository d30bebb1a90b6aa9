// The forwarded ports of one SSH connection: local ports carried to a target through the
// server, SOCKS ports whose connections name their own target, and ports the server listens on
// whose connections come back and are carried to a target reachable from this PC.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/hosts/port_forward.h"
#include "main/ssh/session/jump_forward.h"
#include "main/ssh/ssh_client.h"

namespace Pylonar::Ssh {

class ForwardedPort {
 public:
  virtual ~ForwardedPort() = default;
  // Closes the port and its carried connections; waits for them.
  virtual void Stop() = 0;

  Hosts::ForwardType Kind = Hosts::ForwardType::LOCAL;
  std::string BindHost;
  int BindPort = 0;  // the port actually bound
  std::string TargetHost;
  int TargetPort = 0;
};

// A local or SOCKS port. Throws ForwardSocketError when the port cannot be opened.
std::shared_ptr<ForwardedPort> StartLocalForward(SshClient& client, const std::string& bindHost, int bindPort,
                                                 const std::string& targetHost, int targetPort);
std::shared_ptr<ForwardedPort> StartSocksForward(SshClient& client, const std::string& bindHost, int bindPort);

// The ports one client asked its server to listen on, and the one loop that takes the
// connections the server hands back.
class RemoteForwards {
 public:
  explicit RemoteForwards(SshClient& client) : client_(client) {}
  ~RemoteForwards();
  RemoteForwards(const RemoteForwards&) = delete;
  RemoteForwards& operator=(const RemoteForwards&) = delete;

  // Asks the server to listen on `bindHost`:`bindPort` (its own address; 0 lets it pick) and
  // carries its connections to `targetHost`:`targetPort` from here. Throws SshError when the
  // server refuses.
  std::shared_ptr<ForwardedPort> Start(const std::string& bindHost, int bindPort, const std::string& targetHost, int targetPort);
  // Stops every port and the loop.
  void Stop();

 private:
  class Port;
  void Accept();
  void Carry(ssh_channel_struct* channel, std::string host, int port);
  void Cancel(const std::string& bindHost, int port);

  SshClient& client_;
  std::mutex mu_;
  std::map<int, std::pair<std::string, int>> routes_;  // bound port → target
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
  std::atomic<bool> stop_{false};
};

}  // namespace Pylonar::Ssh
