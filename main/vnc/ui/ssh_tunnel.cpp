/*
 * Carries local TCP connections through one SSH connection to a destination that the SSH server
 * can reach. Connect logs in, then Forward opens a loopback listener and starts the accept thread,
 * which starts a carrying thread for each accepted connection. The carrying threads share the one
 * client by posting their channel work to it. The mutex guards the lists of threads and sockets,
 * and the atomic stop flag ends the loops. Stop joins the threads before it closes the sockets and
 * the client they use.
 */
#include "main/vnc/ui/ssh_tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "main/base/app.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Vnc {

SshTunnel::Login SshTunnel::LoginFor(const Hosts::Host& tunnelHost, const std::string& address, int port,
                                     const std::string& label) {
  Login l;
  bool ssh = tunnelHost.Protocol == Hosts::Protocol::SSH;
  l.Address = address;
  l.Port = ssh ? port : 22;
  l.User = tunnelHost.User;
  l.PrivateKey = std::string(Sys::TrimAscii(tunnelHost.PrivateKey));
  l.Password = tunnelHost.Password;
  l.Identity = ssh ? Ssh::KnownHosts::Identity(address, l.Port) : address + OtherProtocolSuffix;
  // A label becomes the first identity and address:port the second. Without a label the saved
  // host's own address and port come second, which matters when the route leads to another address
  // than the saved one.
  if (ssh && !label.empty() && label != l.Identity) {
    l.OlderIdentity = l.Identity;
    l.Identity = label;
  } else if (ssh) {
    l.OlderIdentity = Ssh::KnownHosts::Identity(tunnelHost.Address, tunnelHost.Port);
  }
  return l;
}

SshTunnel::SshTunnel(const Login& login, Ssh::KnownHosts::Asker ask) : login_(login) {
  // The host-key check is attached here, so it is in place before Connect() opens the connection.
  client_ = std::make_unique<Ssh::SshClient>(
      Ssh::SshClient::Options{login_.Address, login_.Port, login_.User, login_.ConnectTimeoutSec});
  std::optional<std::string> older;
  // A host reached at its saved address and port yields the same identity twice; the second is
  // then left out.
  if (!login_.OlderIdentity.empty() && login_.OlderIdentity != login_.Identity) older = login_.OlderIdentity;
  Ssh::KnownHosts::Attach(*client_, login_.Identity, std::move(ask), older);
}

SshTunnel::~SshTunnel() { Stop(); }

void SshTunnel::Connect() {
  client_->Connect();
  bool tried = false;
  if (!login_.PrivateKey.empty()) {
    tried = true;
    try {
      client_->AuthKey(login_.PrivateKey, std::nullopt);
      return;
    } catch (const Ssh::SshError&) {
      // A refused key leaves the connection up and the password can still be tried. When the
      // connection itself is gone, its own error is passed on instead of a refusal.
      if (!client_->IsConnected()) throw;
    }
  }
  if (!login_.Password.empty()) {
    tried = true;
    try {
      client_->AuthPassword(login_.Password);
      return;
    } catch (const Ssh::SshError&) {
      if (!client_->IsConnected()) throw;
    }
  }
  // The "none" method is for a login with neither key nor password; it does not follow a refused
  // one.
  if (!tried) {
    bool ok = client_->Post([](ssh_session s) { return ssh_userauth_none(s, nullptr) == SSH_AUTH_SUCCESS; });
    if (ok) return;
  }
  throw TunnelLoginRefused("the SSH server refused the log-in");
}

int SshTunnel::Forward(const std::string& address, int port) {
  destAddress_ = address;
  destPort_ = port;
  Sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw Ssh::SshError("no socket for the tunnel");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose, and getsockname below reads the chosen number back into `sa`.
  sa.sin_port = 0;
  socklen_t len = sizeof sa;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 4) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    fd.reset();
    throw Ssh::SshError("the tunnel's local port could not be opened");
  }
  // The listener and the port are set before the thread starts, because AcceptLoop and Carry read
  // them without the lock.
  listenFd_ = std::move(fd);
  boundPort_ = ntohs(sa.sin_port);
  std::lock_guard<std::mutex> g(mu_);
  threads_.emplace_back([this] { AcceptLoop(); });
  return boundPort_;
}

void SshTunnel::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_.get(), POLLIN, 0};
    // The 100 ms limit lets the loop notice the stop flag even when nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    Sys::UniqueFd connection(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    std::lock_guard<std::mutex> g(mu_);
    // Stop sets the flag before it takes the lock. A connection is therefore either listed in time
    // to be shut down by Stop, or dropped here and closed by its owner.
    if (stopping_) break;
    // The thread gets the bare number; `carried_` owns the descriptor until the thread is joined,
    // so the number cannot be reused meanwhile.
    const int fd = connection.get();
    carried_.push_back(std::move(connection));
    threads_.emplace_back([this, fd] { Carry(fd); });
  }
}

// One carried connection. The libssh session is used only on the client's own thread, so each
// round hands over what the local side sent and takes back what the channel holds; the local
// socket is waited on for a few milliseconds only while both sides are idle.
void SshTunnel::Carry(int fd) {
  ssh_channel channel = nullptr;
  try {
    channel = client_->Post([this](ssh_session s) {
      ssh_channel c = ssh_channel_new(s);
      if (!c) throw Ssh::SshError("no SSH channel");
      if (ssh_channel_open_forward(c, destAddress_.c_str(), destPort_, "127.0.0.1", boundPort_) != SSH_OK) {
        std::string why = ssh_get_error(s);
        ssh_channel_free(c);
        throw Ssh::SshError("the SSH server did not open the forward: " + why);
      }
      return c;
    });
  } catch (const std::exception& e) {
    // A refused forward ends this one connection; the listener goes on accepting.
    Base::App::Log(std::string("vnc: tunnel forward failed: ") + e.what());
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  std::vector<char> up(65536);
  bool idle = false;
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, idle ? 5 : 0);
    std::string sent;
    bool localEnd = false;
    if (ready > 0) {
      ssize_t n = ::recv(fd, up.data(), up.size(), 0);
      if (n <= 0) localEnd = true;
      else sent.assign(up.data(), size_t(n));
    }
    struct Round {
      std::string got;
      bool end = false;
    };
    Round r = client_->Post([&](ssh_session) {
      Round out;
      // A short or failed write ends the connection, since part of the stream would be lost.
      if (!sent.empty() && ssh_channel_write(channel, sent.data(), uint32_t(sent.size())) != int(sent.size())) {
        out.end = true;
        return out;
      }
      char buf[65536];
      int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, 0);
      if (n > 0) out.got.assign(buf, size_t(n));
      // Reading 0 bytes from an open channel only means that nothing is waiting. It is the end
      // when the channel is also at EOF or closed, so buffered data is read out first.
      if (n < 0 || (n == 0 && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)))) out.end = true;
      return out;
    });
    // Received bytes are passed on before the end flags are looked at, so the last data still
    // reaches the local side.
    if (!r.got.empty() && !Sys::SendAll(fd, r.got.data(), r.got.size())) break;
    if (r.end || localEnd) break;
    idle = sent.empty() && r.got.empty();
  }
  client_->Post([channel](ssh_session) {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    return 0;
  });
  ::shutdown(fd, SHUT_RDWR);
}

void SshTunnel::Stop() {
  // The exchange lets one call do the work; a later one, such as the destructor's after an
  // explicit Stop, returns at once.
  if (stopping_.exchange(true)) return;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Shutting down wakes threads that wait on these sockets while the descriptors stay open for
    // them.
    for (const auto& fd : carried_) ::shutdown(fd.get(), SHUT_RDWR);
    threads.swap(threads_);
  }
  // Joined without the lock, because AcceptLoop takes the same mutex and would otherwise never
  // finish.
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& t : threads_) t.join();  // started while the first ones ended
    threads_.clear();
    carried_.clear();
  }
  listenFd_.reset();
  // The client goes last, as ending threads still post their channel close to it.
  client_->Disconnect();
}

}  // namespace Pylonar::Vnc
