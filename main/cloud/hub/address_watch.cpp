/*
 * Turns the kernel's address messages into the Changed signal. The constructor opens a netlink
 * socket and a pipe, then starts a thread that polls both; the destructor writes to the pipe and
 * joins, so the descriptors outlive the reader.
 */
#include "main/cloud/hub/address_watch.h"
// The kernel's netlink macros cast away const and mix signed and unsigned lengths.
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wsign-compare"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "main/base/app.h"

namespace Pylonar::Cloud {

AddressWatch::AddressWatch() {
  fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd_) throw std::system_error(errno, std::generic_category(), "netlink socket");
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  int wake[2];
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    // errno is saved first, because closing the socket may overwrite it.
    int e = errno;
    fd_.reset();
    throw std::system_error(e, std::generic_category(), "netlink bind");
  }
  wake_[0].reset(wake[0]);
  wake_[1].reset(wake[1]);
  reader_ = std::thread([this] { Read(); });
}

AddressWatch::~AddressWatch() {
  char b = 0;
  (void)!::write(wake_[1].get(), &b, 1);
  if (reader_.joinable()) reader_.join();
}

void AddressWatch::Read() {
  char buffer[8192];
  for (;;) {
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_[0].get(), POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The pipe is checked before the socket is read, so a stop wins over waiting messages.
    if (r < 0 || p[1].revents) return;
    // MSG_DONTWAIT keeps the reader from blocking here, where a byte in the wake pipe would go
    // unnoticed.
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      // ENOBUFS: the kernel dropped messages; something changed all the same.
      if (errno == ENOBUFS) Changed();
      continue;
    }
    // One flag serves the whole buffer: three address messages received together raise Changed
    // once.
    bool address = false;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) address = true;
    }
    if (address) Changed();
  }
}

std::shared_ptr<AddressWatch> AddressWatch::Shared() {
  static std::mutex mu;
  static std::shared_ptr<AddressWatch> held;
  std::lock_guard lock(mu);
  // A failed attempt leaves held empty, so the next call tries again.
  if (!held) {
    try {
      held = std::make_shared<AddressWatch>();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("hub: no address notifications: ") + e.what());
    }
  }
  return held;
}

}  // namespace Pylonar::Cloud
