// A stand-in for the privileged service's Net socket, for the tests of route keeping and of
// what keeps routes through it: under a service root of the test's own it records each
// request and answers with the next scripted reply, split into the given pieces.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "main/network/vpn_keep.h"
#include "platform/unix_socket/unix_socket.h"
#include "testsupport/events.h"

namespace Pylonar::Tests::RouteKeeping {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The service side of the Net socket: records each request and answers with the next scripted
// reply, split into the given pieces.
class FakeService {
 public:
  struct Reply {
    std::vector<Bytes> pieces;
  };

  explicit FakeService(const fs::path& root) {
    fs::create_directories(root / "run/pylonar");
    std::string why;
    EXPECT_TRUE(listener_.Listen((root / "run/pylonar/Pylonar-Net").string(), 0666, static_cast<uid_t>(-1),
                                 static_cast<gid_t>(-1), &why))
        << why;
    thread_ = std::thread([this] { Loop(); });
  }
  ~FakeService() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    listener_.Close();
  }

  void Push(Reply r) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(r));
  }
  std::vector<Bytes> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t Count() { return Requests().size(); }
  // Raised after each request is recorded.
  EventCount asked;

 private:
  void Loop() {
    while (!stop_) {
      Sys::UnixStream c = listener_.Accept(50);
      if (!c.Valid()) continue;
      uint8_t head[2];
      if (!c.ReadExact(head, 2, 2000)) continue;
      Bytes req(head, head + 2);
      if (head[0] == Network::VpnKeep::RequestRegister) {
        Bytes addrs(size_t(head[1]) * 4);
        if (!addrs.empty() && !c.ReadExact(addrs.data(), addrs.size(), 2000)) continue;
        req.insert(req.end(), addrs.begin(), addrs.end());
      }
      Reply reply;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
        if (!replies_.empty()) {
          reply = replies_.front();
          if (replies_.size() > 1) replies_.pop_front();
        }
      }
      asked.Add();
      for (size_t i = 0; i < reply.pieces.size(); ++i) {
        // A slow service: the reply comes in pieces, each read on its own by the client.
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        c.WriteAll(reply.pieces[i].data(), reply.pieces[i].size(), 2000);
      }
    }
  }

  Sys::UnixListener listener_;
  std::mutex mu_;
  std::deque<Reply> replies_;
  std::vector<Bytes> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline Bytes Kept(bool pinned, uint32_t index, Bytes ip) {
  Bytes b = {Network::VpnKeep::AnswerKept, uint8_t(pinned ? 1 : 0), uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16),
             uint8_t(index >> 24)};
  b.insert(b.end(), ip.begin(), ip.end());
  return b;
}

inline FakeService::Reply Whole(Bytes b) { return {{std::move(b)}}; }

}  // namespace Pylonar::Tests::RouteKeeping
