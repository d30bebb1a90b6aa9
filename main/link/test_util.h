// Shared pieces of the link tests: loopback TCP pairs, a pipe that records what is written,
// and a handshake over a pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>
#include <memory>
#include <mutex>
#include <utility>

#include "main/link/link.h"
#include "main/link/pipe.h"
#include "main/link/tcp_client.h"
#include "platform/process.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests::Link {

using namespace ::Pylonar::Link;

// A listening socket on 127.0.0.1 (ephemeral port).
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t Port() const { return port_; }
  std::shared_ptr<TcpClient> Accept() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? nullptr : std::make_shared<TcpClient>(c);
  }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Two ends of one loopback TCP connection: (dialing side, accepting side).
inline std::pair<std::shared_ptr<TcpClient>, std::shared_ptr<TcpClient>> TcpPair() {
  Listener l;
  std::shared_ptr<TcpClient> dialed = TcpClient::Connect(IpAddress(boost::asio::ip::address_v4::loopback()), l.Port(), 2000);
  auto accepted = l.Accept();
  dialed->SetReceiveTimeoutMs(10'000);
  accepted->SetReceiveTimeoutMs(10'000);
  return {dialed, accepted};
}

// Passes everything to an inner pipe and keeps a copy of every byte written.
class RecordingPipe final : public IPipe {
 public:
  explicit RecordingPipe(std::shared_ptr<IPipe> inner) : inner_(std::move(inner)) {}
  size_t Read(void* b, size_t n) override { return inner_->Read(b, n); }
  void Write(const void* b, size_t n) override {
    {
      std::lock_guard lock(m_);
      const auto* p = static_cast<const uint8_t*>(b);
      written_.insert(written_.end(), p, p + n);
    }
    inner_->Write(b, n);
  }
  void Flush() override { inner_->Flush(); }
  void KeepOpen() override { inner_->KeepOpen(); }
  bool IsClosed() override { return inner_->IsClosed(); }
  void Dispose() override { inner_->Dispose(); }
  std::vector<uint8_t> Take() {
    std::lock_guard lock(m_);
    return std::exchange(written_, {});
  }

 private:
  std::shared_ptr<IPipe> inner_;
  std::mutex m_;
  std::vector<uint8_t> written_;
};

struct LinkedPair {
  PylonarLink::ChannelPtr Client;
  PylonarLink::ChannelPtr Server;
  std::shared_ptr<TcpClient> ClientSocket;
  std::shared_ptr<TcpClient> ServerSocket;
};

// A handshake over a fresh loopback connection; both sides with the same secret.
inline LinkedPair Handshake(const std::string& secret = "account-secret", const std::string& clientName = "Laptop",
                            const std::string& serverName = "Desk PC", const std::string& clientId = "client-id",
                            const std::string& serverId = "server-id") {
  auto [a, b] = TcpPair();
  auto serverPipe = std::make_shared<SocketPipe>(b, false);
  auto server = std::async(std::launch::async, [&, serverPipe] {
    return PylonarLink::Accept(serverPipe, secret, serverId, serverName);
  });
  auto client = PylonarLink::Connect(std::make_shared<SocketPipe>(a, false), secret, clientId, clientName);
  return {client, server.get(), a, b};
}

// Network namespaces made for one test, joined two by two with veth pairs, removed in the
// destructor whatever happened.
class Namespaces {
 public:
  // Returns an empty text when it worked, else why not.
  std::string Add(const std::string& name) {
    auto r = Ip({"netns", "add", name});
    if (r.exitCode != 0) return r.err.empty() ? r.error : r.err;
    names_.push_back(name);
    Ip({"-n", name, "link", "set", "lo", "up"});
    return {};
  }
  // An interface with an address (CIDR), up: one end of a veth pair whose both ends stay in
  // the namespace.
  std::string Dummy(const std::string& n, const std::string& addr) {
    const std::string ifName = "pd" + std::to_string(::getpid() % 100000) + "z" + std::to_string(pairs_);
    const std::string other = "pd" + std::to_string(::getpid() % 100000) + "w" + std::to_string(pairs_++);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-n", n, "link", "add", ifName, "type", "veth", "peer", "name", other},
             {"-n", n, "addr", "add", addr, "dev", ifName},
             {"-n", n, "link", "set", other, "up"},
             {"-n", n, "link", "set", ifName, "up"}}) {
      auto r = Ip(args);
      if (r.exitCode != 0) return r.err;
    }
    return {};
  }
  // A veth pair between two namespaces, with an IPv4 address (CIDR) at each end.
  std::string Join(const std::string& a, const std::string& addrA, const std::string& b, const std::string& addrB) {
    const std::string ifA = "pv" + std::to_string(::getpid() % 100000) + "x" + std::to_string(pairs_);
    const std::string ifB = "pv" + std::to_string(::getpid() % 100000) + "y" + std::to_string(pairs_);
    ++pairs_;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"link", "add", ifA, "netns", a, "type", "veth", "peer", "name", ifB, "netns", b},
             {"-n", a, "addr", "add", addrA, "dev", ifA},
             {"-n", b, "addr", "add", addrB, "dev", ifB},
             {"-n", a, "link", "set", ifA, "up"},
             {"-n", b, "link", "set", ifB, "up"}}) {
      auto r = Ip(args);
      if (r.exitCode != 0) return r.err;
    }
    return {};
  }
  ~Namespaces() {
    for (const auto& n : names_) Ip({"netns", "del", n});
  }

  // Runs fn on a thread that lives in the namespace.
  template <typename Fn>
  static auto In(const std::string& name, Fn fn) {
    return std::async(std::launch::async, [name, fn] {
      const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + name);
      ::close(fd);
      return fn();
    });
  }

 private:
  static Pylonar::Sys::ProcessResult Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    Pylonar::Sys::ProcessOptions o;
    o.timeoutMs = Tests::Scaled(10'000);
    return Pylonar::Sys::RunProcess(args, o);
  }
  std::vector<std::string> names_;
  int pairs_ = 0;
};

}  // namespace Pylonar::Tests::Link
