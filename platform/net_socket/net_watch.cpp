#include "platform/net_socket/net_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/unique_fd.h"

namespace Pylonar::Sys {
namespace {

class NetlinkWatch final : public AddressWatch {
 public:
  NetlinkWatch(UniqueFd fd, std::function<void()> fn) : fd_(std::move(fd)), fn_(std::move(fn)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~NetlinkWatch() override {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char buf[8192];
    while (!stop_) {
      pollfd p{fd_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, 200);
      if (r <= 0) continue;
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) continue;
      try {
        fn_();
      } catch (...) {
      }
    }
  }

  UniqueFd fd_;  // closed after the thread has ended
  std::function<void()> fn_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AddressWatch> AddressWatch::Start(std::function<void()> onChange) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd) return nullptr;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return nullptr;
  return std::make_unique<NetlinkWatch>(std::move(fd), std::move(onChange));
}

}  // namespace Pylonar::Sys
