// A local port on the loopback address whose connections are carried to one target through a
// connected SSH client ("direct-tcpip" channels): the way an SSH view reaches a host behind
// its jump host. Each accepted connection is pumped by a thread of its own; the channel calls
// run on the client's I/O thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/ssh/ssh_client.h"

namespace Pylonar::Ssh {

class JumpForward {
 public:
  // Listens on 127.0.0.1 at a port the system picks; throws SshError when it cannot.
  JumpForward(SshClient& through, std::string targetAddress, int targetPort);
  ~JumpForward();
  JumpForward(const JumpForward&) = delete;
  JumpForward& operator=(const JumpForward&) = delete;

  int BoundPort() const { return port_; }
  // Closes the port and every carried connection; waits for the pumps.
  void Stop();

 private:
  void Accept();
  void Pump(int fd);

  SshClient& through_;
  std::string address_;
  int targetPort_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace Pylonar::Ssh
