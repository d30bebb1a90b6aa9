/*
 * Copies bytes both ways between clients of a loopback port and a server on another loopback port.
 * One thread accepts clients and connects each to the server; every link then has its own Pump
 * thread, which runs until either side ends. open_ lists both descriptors of each link under mu_,
 * so that Cut can reach them from other threads.
 */
#include "main/ssh/sftp/testdata/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace Pylonar::Sftp::Tests {

TcpRelay::TcpRelay(uint16_t upstreamPort) : upstream_(upstreamPort) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back for Port().
  a.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener_, 16);
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  Cut();
  // The acceptor is joined first because it appends to threads_; only then can the loop below walk
  // the list.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  close(listener_);
}

void TcpRelay::Cut() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only shut down, not closed: Pump still polls these descriptors, wakes on the end of input and
  // closes them itself.
  for (int fd : open_) shutdown(fd, SHUT_RDWR);
}

int TcpRelay::OpenLinks() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(open_.size() / 2);
}

void TcpRelay::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms timeout brings the loop back to check stopping_ when no client comes.
    if (poll(&p, 1, 100) <= 0) continue;
    int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    int u = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(upstream_);
    if (connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(c);
      close(u);
      continue;
    }
    ++accepted_;
    // Held until the thread is started, so Pump cannot remove the pair before it is listed.
    std::lock_guard<std::mutex> lock(mu_);
    open_.push_back(c);
    open_.push_back(u);
    threads_.emplace_back([this, c, u] { Pump(c, u); });
  }
}

void TcpRelay::Pump(int a, int b) {
  char buf[65536];
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  bool done = false;
  while (!done && !stopping_) {
    if (poll(p, 2, 100) <= 0) continue;
    for (int i = 0; i < 2 && !done; ++i) {
      // A hang-up or error is read as well: bytes still buffered come out first, then the read
      // returns 0 or less and ends the link.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        done = true;
        break;
      }
      ssize_t off = 0;
      // A write may take only part: if 600 of 1000 bytes go, the next round sends the other 400.
      while (off < n) {
        ssize_t w = write(p[1 - i].fd, buf + off, static_cast<size_t>(n - off));
        if (w <= 0) {
          done = true;
          break;
        }
        off += w;
      }
    }
  }
  {
    // Closing and unlisting share one lock; otherwise Cut could shut down a descriptor number
    // already reused for another connection.
    std::lock_guard<std::mutex> lock(mu_);
    shutdown(a, SHUT_RDWR);
    shutdown(b, SHUT_RDWR);
    close(a);
    close(b);
    open_.erase(std::remove_if(open_.begin(), open_.end(), [&](int fd) { return fd == a || fd == b; }), open_.end());
  }
  // Raised after the pair is unlisted, so whoever it wakes no longer finds this link in OpenLinks.
  ended.Add();
}

}  // namespace Pylonar::Sftp::Tests
