// Pieces shared by the UDP path tests: settings that keep STUN on this machine, a log that
// records its lines, a bare peer that plays one side of the flow by hand, and a UDP echo
// service on loopback for the tunnels' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/base/prefs.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/udp_socket.h"
#include "testsupport/events.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests::Udp {

using namespace ::Pylonar::Link;

// No test may ask a public STUN server: point both settings at nothing (or at a local one).
inline void LocalStunOnly(const std::string& first = "", const std::string& second = "") {
  Base::Prefs::SetString("udpStunServer1", first);
  Base::Prefs::SetString("udpStunServer2", second);
}

// A UDP service on 127.0.0.1 (a port of its own) that answers each datagram holding anything
// with `prefix` and the datagram, until it goes.
class UdpEcho {
 public:
  explicit UdpEcho(std::string prefix = {}) : prefix_(std::move(prefix)) {
    socket_.Bind(0, 0x7F000001);
    thread_ = std::thread([this] {
      std::vector<uint8_t> buf(65536);
      Endpoint4 from;
      for (;;) {
        const int n = socket_.Receive(buf.data(), buf.size(), &from, 50);
        if (n == -2) return;
        if (n <= 0) continue;
        std::vector<uint8_t> reply(prefix_.begin(), prefix_.end());
        reply.insert(reply.end(), buf.begin(), buf.begin() + n);
        socket_.SendTo(from, reply.data(), reply.size());
      }
    });
  }
  ~UdpEcho() {
    socket_.Close();
    thread_.join();
  }
  UdpEcho(const UdpEcho&) = delete;
  UdpEcho& operator=(const UdpEcho&) = delete;
  uint16_t Port() const { return socket_.LocalPort(); }

 private:
  const std::string prefix_;
  UdpSocket socket_;
  std::thread thread_;
};

// `written` is raised after each line.
class LogLines {
 public:
  EventCount written;
  LogSink Sink() {
    return [this](const std::string& line) {
      {
        std::lock_guard l(m_);
        lines_.push_back(line);
      }
      written.Add();
    };
  }
  bool Has(const std::string& part) {
    std::lock_guard l(m_);
    for (const auto& s : lines_)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& part) {
    std::lock_guard l(m_);
    int n = 0;
    for (const auto& s : lines_)
      if (s.find(part) != std::string::npos) ++n;
    return n;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

inline Endpoint4 Loopback(uint16_t port) { return Endpoint4{0x7F000001, port}; }

// One side of the flow played by hand on a loopback socket.
struct BarePeer {
  std::shared_ptr<UdpSocket> socket = std::make_shared<UdpSocket>();
  std::unique_ptr<FlowCipher> cipher;
  explicit BarePeer(const std::array<uint8_t, 32>& key) : cipher(std::make_unique<FlowCipher>(key)) {
    socket->Bind(0, 0x7F000001);
  }
  uint16_t Port() const { return socket->LocalPort(); }
  std::vector<uint8_t> Sealed(uint32_t prefix, uint8_t kind, uint64_t seq, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> out(payload.size() + 26);
    RawVideo::Seal(*cipher, prefix, kind, seq, payload.data(), payload.size(), out.data(), out.size());
    return out;
  }
  void SendTo(const Endpoint4& to, const std::vector<uint8_t>& d) { socket->SendTo(to, d.data(), d.size()); }
  struct Got {
    std::vector<uint8_t> bytes;
    Endpoint4 from;
  };
  // The next datagram within timeoutMs of real time (times the suite's time scale).
  std::optional<Got> Next(int timeoutMs = 2000) {
    std::vector<uint8_t> buf(4096);
    Endpoint4 from;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
    while (std::chrono::steady_clock::now() < end) {
      const int n = socket->Receive(buf.data(), buf.size(), &from, 20);
      if (n >= 0) {
        buf.resize(static_cast<size_t>(n));
        return Got{buf, from};
      }
    }
    return std::nullopt;
  }
  // The next datagram of one kind, skipping others.
  std::optional<Got> NextOfKind(uint8_t kind, int timeoutMs = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
    while (std::chrono::steady_clock::now() < end) {
      auto g = Next(20);
      if (g && g->bytes.size() >= 2 && g->bytes[1] == kind) return g;
    }
    return std::nullopt;
  }
  void Drain() {
    while (Next(50)) {
    }
  }
};

}  // namespace Pylonar::Tests::Udp
