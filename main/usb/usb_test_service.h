// Test support: the helper's side of the Secure socket for the USB requests, scripted.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/usb/usb_share_service.h"
#include "platform/clock.h"
#include "platform/unix_socket/unix_socket.h"

namespace Pylonar::Usb {

// The helper's side of the Secure socket, scripted: each call of `service` gets the next reply
// (an empty reply ends the stream) and the bytes the request wrote are kept with the clock's
// tick.
struct ScriptedService {
  std::mutex mu;
  std::vector<std::string> replies;
  std::vector<std::string> requests;
  std::vector<int64_t> ticks;
  std::string fallback = std::string("k\0\0\0\0", 5);
  UsbShareService service{[this](const ServiceLink::SecureSource::Body& body) { return Reply(body); }};

  std::optional<std::string> Reply(const ServiceLink::SecureSource::Body& body) {
    std::string reply;
    {
      std::lock_guard lock(mu);
      if (replies.empty()) {
        reply = fallback;
      } else {
        reply = replies.front();
        replies.erase(replies.begin());
      }
    }
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::send(sv[1], reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(sv[1], SHUT_WR);
    std::optional<std::string> r;
    {
      Sys::UnixStream s(sv[0]);
      r = body(s);
    }
    std::string written;
    char buf[256];
    for (ssize_t n; (n = ::recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) written.append(buf, static_cast<size_t>(n));
    ::close(sv[1]);
    std::lock_guard lock(mu);
    requests.push_back(written);
    ticks.push_back(Sys::TickMs());
    return r;
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu);
    return requests;
  }
  size_t Count(char op) {
    std::lock_guard lock(mu);
    return std::count_if(requests.begin(), requests.end(), [op](const std::string& r) { return !r.empty() && r[0] == op; });
  }
};

}  // namespace Pylonar::Usb
