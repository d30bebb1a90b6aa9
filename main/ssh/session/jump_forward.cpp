#include "main/ssh/session/jump_forward.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libssh/libssh.h>

#include "main/base/app.h"

namespace Pylonar::Ssh {

JumpForward::JumpForward(SshClient& through, std::string targetAddress, int targetPort)
    : through_(through), address_(std::move(targetAddress)), targetPort_(targetPort) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) throw SshError(std::string("jump forward: socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int e = errno;
    ::close(listen_);
    listen_ = -1;
    throw SshError(std::string("jump forward: ") + std::strerror(e));
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

JumpForward::~JumpForward() { Stop(); }

void JumpForward::Stop() {
  if (stop_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard<std::mutex> g(mu_);
    pumps.swap(pumps_);
  }
  for (auto& t : pumps) t.join();
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
}

void JumpForward::Accept() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> g(mu_);
    pumps_.emplace_back([this, fd] { Pump(fd); });
  }
}

void JumpForward::Pump(int fd) {
  ssh_channel ch = nullptr;
  try {
    ch = through_.Post([this](ssh_session s) -> ssh_channel {
      ssh_channel c = ssh_channel_new(s);
      if (!c) return nullptr;
      if (ssh_channel_open_forward(c, address_.c_str(), targetPort_, "127.0.0.1", 0) != SSH_OK) {
        ssh_channel_free(c);
        return nullptr;
      }
      return c;
    });
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Jump forward failed: ") + e.what());
  }
  if (!ch) {
    Base::App::Log("Jump forward: the jump host did not open the channel to " + address_ + ":" + std::to_string(targetPort_));
    ::close(fd);
    return;
  }
  std::string buf(32768, '\0');
  bool open = true;
  while (open && !stop_) {
    bool idle = true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      idle = false;
      std::string chunk(buf.data(), static_cast<size_t>(n));
      bool ok = through_.Post([ch, &chunk](ssh_session) {
        size_t at = 0;
        while (at < chunk.size()) {
          int w = ssh_channel_write(ch, chunk.data() + at, static_cast<uint32_t>(chunk.size() - at));
          if (w <= 0) return false;
          at += static_cast<size_t>(w);
        }
        return true;
      });
      if (!ok) break;
    }
    std::string got = through_.Post([ch, &open](ssh_session) {
      std::string out(32768, '\0');
      int n = ssh_channel_read_timeout(ch, out.data(), static_cast<uint32_t>(out.size()), 0, 5);
      if (n < 0 || (n == 0 && (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)))) open = false;
      out.resize(n > 0 ? static_cast<size_t>(n) : 0);
      return out;
    });
    if (!got.empty()) {
      idle = false;
      size_t at = 0;
      while (at < got.size()) {
        ssize_t w = ::send(fd, got.data() + at, got.size() - at, MSG_NOSIGNAL);
        if (w <= 0) {
          open = false;
          break;
        }
        at += static_cast<size_t>(w);
      }
    }
    if (idle) {
      pollfd q{fd, POLLIN, 0};
      ::poll(&q, 1, 5);
    }
  }
  ::close(fd);
  through_.Post([ch](ssh_session) {
    ssh_channel_close(ch);
    ssh_channel_free(ch);
    return 0;
  });
}

}  // namespace Pylonar::Ssh
