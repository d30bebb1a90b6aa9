// A local port whose connections are carried through a connected SSH client ("direct-tcpip"
// channels): the way an SSH view reaches a host behind its jump host, and the local and SOCKS
// forwards of a session. A fixed target carries every connection to it; a SOCKS port reads
// each connection's target from its SOCKS 5 greeting. Each accepted connection is pumped by a
// thread of its own; the channel calls run on the client's I/O thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/ssh/ssh_client.h"
#include "platform/unique_fd.h"

struct ssh_channel_struct;

namespace Pylonar::Ssh {

// A local socket that could not be set up; `Errno` is the system's reason (EADDRINUSE, EACCES ...).
class ForwardSocketError : public std::runtime_error {
 public:
  ForwardSocketError(const std::string& what, int err) : std::runtime_error(what), Errno(err) {}
  int Errno;
};

// Carries bytes both ways between a local socket and an open channel until either side ends or
// `stop` is set; closes the socket and the channel.
void PumpChannel(SshClient& through, ssh_channel_struct* channel, int fd, const std::atomic<bool>& stop);

// A listening TCP socket on `bindHost` (an IPv4 or IPv6 address or a name that resolves to one)
// and `port` (0: the system picks). Throws ForwardSocketError.
int ListenOn(const std::string& bindHost, int port, int* boundPort);

class JumpForward {
 public:
  struct Listen {
    std::string BindHost = "127.0.0.1";
    int BindPort = 0;
    bool Socks = false;  // the target comes from each connection's SOCKS 5 request
    // Only connections from sockets of this user are carried (a loopback port is open to every
    // user of the machine); others are closed at once.
    bool ThisUserOnly = false;
  };

  // The way to a host behind its jump host: carries only this user's connections.
  // Throws ForwardSocketError when the port cannot be opened.
  JumpForward(SshClient& through, std::string targetAddress, int targetPort)
      : JumpForward(through, std::move(targetAddress), targetPort, Listen{"127.0.0.1", 0, false, true}) {}
  JumpForward(SshClient& through, std::string targetAddress, int targetPort, const Listen& listen);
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
  bool socks_;
  bool thisUserOnly_;
  std::atomic<bool> refusedLogged_{false};
  Sys::UniqueFd listen_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

// The SOCKS 5 greeting and CONNECT request of a new connection (no authentication): the target
// it names, or false after a refusal was sent. Waits at most `waitMs` for each read.
bool SocksHandshake(int fd, std::string* host, int* port, int waitMs = 10000);
// The SOCKS 5 reply to the request (0 = succeeded, 5 = connection refused).
void SocksReply(int fd, uint8_t code);

}  // namespace Pylonar::Ssh
