/*
 * Carries TCP ports over one SSH connection in both directions. Local and SOCKS ports are thin
 * wrappers around a JumpForward. For ports the server listens on, RemoteForwards keeps a map from
 * bound port to target; one acceptor thread takes incoming channels, looks the port up and gives
 * the channel a pump thread of its own. Calls on the SSH session go through the client's Post, and
 * mu_ guards the routes and the pumps.
 */
#include "main/ssh/session/ssh_forwards.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <libssh/libssh.h>

#include "main/base/app.h"

namespace Pylonar::Ssh {

namespace {

class LocalPort : public ForwardedPort {
 public:
  LocalPort(SshClient& client, const std::string& target, int targetPort, const JumpForward::Listen& listen)
      : forward_(client, target, targetPort, listen) {}
  void Stop() override { forward_.Stop(); }
  int Bound() const { return forward_.BoundPort(); }

 private:
  JumpForward forward_;
};

std::shared_ptr<ForwardedPort> StartLocal(SshClient& client, const std::string& bindHost, int bindPort,
                                          const std::string& targetHost, int targetPort, bool socks) {
  // The constructor opens the port, so a failure leaves here as an exception. BindPort is then
  // read back from the forward, because the port really bound can differ from the one asked for.
  auto p = std::make_shared<LocalPort>(client, targetHost, targetPort, JumpForward::Listen{bindHost, bindPort, socks});
  p->Kind = socks ? Hosts::ForwardType::DYNAMIC : Hosts::ForwardType::LOCAL;
  p->BindHost = bindHost;
  p->BindPort = p->Bound();
  p->TargetHost = targetHost;
  p->TargetPort = targetPort;
  return p;
}

// A TCP connection to `host`:`port` from this PC, or -1.
int ConnectTo(const std::string& host, int port) {
  // The address family stays unspecified, so IPv4 and IPv6 addresses are both tried.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  Sys::UniqueFd fd;
  // Addresses are tried in the order found. A failed connect empties fd, which lets the loop go
  // on; a connected socket ends it.
  for (addrinfo* a = found; a && !fd; a = a->ai_next) {
    fd.reset(::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) fd.reset();
  }
  ::freeaddrinfo(found);
  // The caller owns the descriptor from here on; it is -1 when no address could be reached.
  return fd.release();
}

}  // namespace

std::shared_ptr<ForwardedPort> StartLocalForward(SshClient& client, const std::string& bindHost, int bindPort,
                                                 const std::string& targetHost, int targetPort) {
  return StartLocal(client, bindHost, bindPort, targetHost, targetPort, false);
}

std::shared_ptr<ForwardedPort> StartSocksForward(SshClient& client, const std::string& bindHost, int bindPort) {
  return StartLocal(client, bindHost, bindPort, "", 0, true);
}

// Holds a reference to its RemoteForwards, so it must not be stopped after that object is gone.
class RemoteForwards::Port : public ForwardedPort {
 public:
  Port(RemoteForwards& owner) : owner_(owner) {}
  void Stop() override {
    // A second Stop returns here, so the server is asked to cancel once.
    if (stopped_.exchange(true)) return;
    owner_.Cancel(BindHost, BindPort);
  }

 private:
  RemoteForwards& owner_;
  std::atomic<bool> stopped_{false};
};

RemoteForwards::~RemoteForwards() { Stop(); }

std::shared_ptr<ForwardedPort> RemoteForwards::Start(const std::string& bindHost, int bindPort, const std::string& targetHost,
                                                     int targetPort) {
  int bound = 0;
  std::string error;
  int rc = client_.Post([&](ssh_session s) {
    int r = ssh_channel_listen_forward(s, bindHost.c_str(), bindPort, &bound);
    if (r != SSH_OK) error = ssh_get_error(s);
    return r;
  });
  if (rc != SSH_OK) throw SshError("the server did not listen on " + bindHost + ":" + std::to_string(bindPort) + ": " + error);
  // When no port was reported back, the requested one is the bound one. The routes need the real
  // number, since incoming channels are matched by it.
  if (bound == 0) bound = bindPort;
  auto p = std::make_shared<Port>(*this);
  p->Kind = Hosts::ForwardType::REMOTE;
  p->BindHost = bindHost;
  p->BindPort = bound;
  p->TargetHost = targetHost;
  p->TargetPort = targetPort;
  std::lock_guard<std::mutex> g(mu_);
  routes_[bound] = {targetHost, targetPort};
  // The acceptor starts with the first remote port and serves the later ones too.
  if (!acceptor_.joinable()) acceptor_ = std::thread([this] { Accept(); });
  return p;
}

void RemoteForwards::Cancel(const std::string& bindHost, int port) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // The route goes first: a connection that still arrives for this port finds no target and is
    // closed.
    routes_.erase(port);
  }
  try {
    client_.Post([&](ssh_session s) { return ssh_channel_cancel_forward(s, bindHost.c_str(), port); });
  } catch (const std::exception&) {
  }
}

// The acceptor is joined before the pumps are collected, so no pump can be added afterwards. The
// pumps are joined without the lock. stop_ is not set back, so the object serves one run; a
// repeated call, as from the destructor, finds nothing left to join.
void RemoteForwards::Stop() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard<std::mutex> g(mu_);
    pumps.swap(pumps_);
    routes_.clear();
  }
  for (auto& t : pumps) t.join();
}

void RemoteForwards::Accept() {
  while (!stop_) {
    int port = 0;
    ssh_channel ch = nullptr;
    try {
      ch = client_.Post([&port](ssh_session s) {
        char* originator = nullptr;
        int originatorPort = 0;
        // A time-out of 0 makes this a poll: the session is free for other posted work between
        // rounds, and the pause below keeps the loop from spinning.
        ssh_channel c = ssh_channel_open_forward_port(s, 0, &port, &originator, &originatorPort);
        ssh_string_free_char(originator);
        return c;
      });
    } catch (const std::exception&) {
      return;
    }
    if (!ch) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::lock_guard<std::mutex> g(mu_);
    auto it = routes_.find(port);
    if (it == routes_.end()) {
      client_.Post([ch](ssh_session) {
        ssh_channel_close(ch);
        ssh_channel_free(ch);
        return 0;
      });
      continue;
    }
    // The target is copied into the thread, so erasing the route later does not affect a
    // connection already being carried.
    pumps_.emplace_back([this, ch, target = it->second] { Carry(ch, target.first, target.second); });
  }
}

// Runs on the pump thread, so a target that is slow to answer does not hold up Accept. Without a
// connection to the target the channel is closed here; otherwise stop_ goes along to the pump,
// because Stop waits for this thread.
void RemoteForwards::Carry(ssh_channel ch, std::string host, int port) {
  int fd = ConnectTo(host, port);
  if (fd < 0) {
    Base::App::Log("Remote forward: no connection to the target " + host + ":" + std::to_string(port));
    client_.Post([ch](ssh_session) {
      ssh_channel_close(ch);
      ssh_channel_free(ch);
      return 0;
    });
    return;
  }
  PumpChannel(client_, ch, fd, stop_);
}

}  // namespace Pylonar::Ssh
