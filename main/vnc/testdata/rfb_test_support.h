// Test pieces for the RFB client: a scripted server on loopback that plays one connection
// from a function, and a listener that records what the client reports.
#pragma once

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "main/vnc/rfb_client.h"
#include "testsupport/events.h"
#include "testsupport/wait_limit.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace Pylonar::Vnc::Tests {

// Bytes the process holds on its heap right now.
inline size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

using Bytes = std::vector<uint8_t>;

inline void Add16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void Add32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void AddStr(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes Zlib(const Bytes& in, int level = 6) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  compress2(out.data(), &n, in.data(), uLong(in.size()), level);
  out.resize(n);
  return out;
}
inline Bytes Inflate(const Bytes& in) {
  Bytes out(64 << 20);
  uLongf n = out.size();
  if (uncompress(out.data(), &n, in.data(), uLong(in.size())) != Z_OK) return {};
  out.resize(n);
  return out;
}

// One rectangle of a FramebufferUpdate, one update of rectangles, and pixels as Raw sends them.
inline Bytes Rect(int x, int y, int w, int h, int32_t enc, const Bytes& body = {}) {
  Bytes b;
  Add16(b, uint32_t(x));
  Add16(b, uint32_t(y));
  Add16(b, uint32_t(w));
  Add16(b, uint32_t(h));
  Add32(b, uint32_t(enc));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
inline Bytes Update(const std::vector<Bytes>& rects) {
  Bytes b = {0, 0};
  Add16(b, uint32_t(rects.size()));
  for (const auto& r : rects) b.insert(b.end(), r.begin(), r.end());
  return b;
}
inline Bytes RawPixels(const std::vector<uint32_t>& px) {
  Bytes b;
  for (uint32_t p : px) b.insert(b.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), 0});
  return b;
}
// Sets a flag when it goes out of scope: releases a script that waits for the test to end.
// Opens the gate when the test's scope ends, so that a waiting server script ends too.
struct SetOnExit {
  Pylonar::Tests::Gate& gate;
  ~SetOnExit() { gate.Open(); }
};

// The server end of one connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  void Write(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("peer write failed");
      done += size_t(n);
    }
    written += b.size();
  }
  void Write(const std::string& s) { Write(Bytes(s.begin(), s.end())); }
  // Reads exactly n bytes (fails after 10 s, times the suite's time scale).
  Bytes Read(size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(Pylonar::Tests::Scaled(10000))) <= 0)
        throw std::runtime_error("peer read timed out");
      ssize_t k = ::recv(fd_, b.data() + got, n - got, 0);
      if (k <= 0) throw std::runtime_error("peer read ended");
      got += size_t(k);
    }
    return b;
  }
  uint32_t Read32() {
    Bytes b = Read(4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  // True when the client sends nothing within `ms`.
  bool Quiet(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }
  // Reads one client message whose type byte was read already, by the RFB client table.
  int fd() const { return fd_; }

  // A 3.8 greeting offering `types`; reads the client's version and its choice.
  int Offer38(const Bytes& types) {
    Write("RFB 003.008\n");
    Read(12);
    Bytes list = {uint8_t(types.size())};
    list.insert(list.end(), types.begin(), types.end());
    Write(list);
    return Read(1)[0];
  }
  // Offers VeNCrypt and answers the version exchange up to the sub-type list.
  void VeNCrypt02() {
    Offer38({19});
    Write(Bytes{0, 2});
    Read(2);
  }

  // The 3.8 handshake with security None up to the client's ClientInit.
  void None38() {
    Write("RFB 003.008\n");
    Read(12);
    Write(Bytes{1, 1});
    Read(1);
    Write(Bytes{0, 0, 0, 0});
    Read(1);  // ClientInit
  }
  // That handshake and a ServerInit of w x h, then reads the client's SetPixelFormat,
  // SetEncodings and first update request.
  void Greet38(int w, int h, const std::string& name = "test") {
    None38();
    SendServerInit(w, h, name);
    ReadClientSetup();
  }
  void SendServerInit(int w, int h, const std::string& name) {
    Bytes b;
    Add16(b, uint32_t(w));
    Add16(b, uint32_t(h));
    b.insert(b.end(), {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
    Add32(b, uint32_t(name.size()));
    AddStr(b, name);
    Write(b);
  }
  // SetPixelFormat, SetEncodings and the first FramebufferUpdateRequest; gives the encodings.
  std::vector<int32_t> ReadClientSetup() {
    Read(20);
    Bytes head = Read(4);
    int n = head[2] << 8 | head[3];
    std::vector<int32_t> enc;
    for (int i = 0; i < n; ++i) enc.push_back(int32_t(Read32()));
    Bytes req = Read(10);
    lastRequestIncremental = req[1];
    return enc;
  }
  // Reads client messages until an update request; returns its incremental flag.
  int ReadUpdateRequest() {
    for (;;) {
      Bytes t = Read(1);
      switch (t[0]) {
        case 3: {
          Bytes r = Read(9);
          return r[0];
        }
        case 4: Read(7); break;
        case 5: Read(5); break;
        case 2: {
          Bytes h = Read(3);
          Read(size_t(h[1] << 8 | h[2]) * 4);
          break;
        }
        case 6: {
          Read(3);
          int32_t len = int32_t(Read32());
          Read(size_t(len < 0 ? -int64_t(len) : len));
          break;
        }
        case 251: {
          Bytes h = Read(7);
          Read(size_t(h[5]) * 16);
          break;
        }
        default: throw std::runtime_error("unexpected client message " + std::to_string(t[0]));
      }
    }
  }
  int lastRequestIncremental = -1;
  // Everything written so far, to be compared with what the client has received.
  std::atomic<size_t> written{0};

 private:
  int fd_;
};

// Listens on 127.0.0.1 and plays `script` with the first connection on its own thread.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(Peer&)> script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0) {
      throw std::runtime_error("cannot listen");
    }
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(Pylonar::Tests::Scaled(15000))) <= 0) return;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> g(lock_);
        conn_ = fd;
      }
      Peer peer(fd);
      try {
        script_(peer);
      } catch (...) {
        error_ = std::current_exception();
      }
      done_ = true;
      if (closeAtEnd) {
        std::lock_guard<std::mutex> g(lock_);
        ::shutdown(conn_, SHUT_RDWR);
      }
    });
  }
  // What the script threw fails the test in place of ending the process.
  ~ScriptedServer() {
    try {
      Finish();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the server's script: " << e.what();
    }
    std::lock_guard<std::mutex> g(lock_);
    if (conn_ >= 0) ::close(conn_);
    ::close(listen_);
  }
  int Port() const { return port_; }
  // Waits for the script and rethrows what it threw.
  void Finish() {
    if (thread_.joinable()) thread_.join();
    if (error_) {
      auto e = error_;
      error_ = nullptr;
      std::rethrow_exception(e);
    }
  }
  bool closeAtEnd = true;

 private:
  std::function<void(Peer&)> script_;
  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::thread thread_;
  std::exception_ptr error_;
  std::atomic<bool> done_{false};
};

// Records every listener call; `heard` is raised after each one is recorded.
class RecordingListener : public RfbClient::IListener {
 public:
  void Connected(const std::string& name, int w, int h) override {
    {
      std::lock_guard<std::mutex> g(lock);
      events.push_back("connected " + name + " " + std::to_string(w) + "x" + std::to_string(h));
      connected = true;
    }
    heard.Add();
  }
  void Resized(int w, int h) override {
    {
      std::lock_guard<std::mutex> g(lock);
      events.push_back("resized " + std::to_string(w) + "x" + std::to_string(h));
    }
    heard.Add();
  }
  void Damaged(int x, int y, int w, int h) override {
    {
      std::lock_guard<std::mutex> g(lock);
      events.push_back("damaged " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                       std::to_string(h));
    }
    ++damages;
    if (onDamaged) onDamaged();
    heard.Add();
  }
  void Cursor(const uint32_t* px, int w, int h, int hx, int hy) override {
    {
      std::lock_guard<std::mutex> g(lock);
      events.push_back("cursor " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(hx) + "," +
                       std::to_string(hy));
      cursor.assign(px, px + size_t(w) * size_t(h));
    }
    heard.Add();
  }
  void Clipboard(const std::string& text) override {
    {
      std::lock_guard<std::mutex> g(lock);
      clips.push_back(text);
    }
    heard.Add();
  }
  std::optional<std::vector<uint32_t>> DecodeJpeg(const uint8_t* data, size_t size) override {
    ++jpegs;
    return DecodeJpegPixels(data, size);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  std::vector<std::string> Clips() {
    std::lock_guard<std::mutex> g(lock);
    return clips;
  }
  std::mutex lock;
  std::vector<std::string> events;
  std::vector<std::string> clips;
  std::vector<uint32_t> cursor;
  std::atomic<int> damages{0};
  std::atomic<int> jpegs{0};
  std::atomic<bool> connected{false};
  std::function<void()> onDamaged;
  Pylonar::Tests::EventCount heard;
};

// Runs a client on its own thread and keeps how `Run` ended.
class ClientRun {
 public:
  explicit ClientRun(RfbClient& c) : client_(c) {
    thread_ = std::thread([this] {
      try {
        client_.Run();
      } catch (...) {
        error_ = std::current_exception();
      }
      ended_ = true;
    });
  }
  ~ClientRun() {
    client_.Close();
    if (thread_.joinable()) thread_.join();
  }
  // Joins and gives the error Run ended with, or null for a normal return.
  std::exception_ptr Join() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }
  bool Ended() const { return ended_; }

 private:
  RfbClient& client_;
  std::thread thread_;
  std::exception_ptr error_;
  std::atomic<bool> ended_{false};
};

// The message and kind of an RfbException (kind "io:N" for other IoErrors, "none" for none).
struct Outcome {
  std::string kind;
  std::string message;
  bool authFailed = false;
};
inline Outcome Describe(std::exception_ptr e) {
  if (!e) return {"none", "", false};
  try {
    std::rethrow_exception(e);
  } catch (const RfbClient::RfbException& x) {
    return {x.Kind.empty() ? "protocol" : x.Kind, x.what(), x.AuthFailed};
  } catch (const IoError& x) {
    return {"io:" + std::to_string(int(x.GetCause())), x.what(), false};
  } catch (const std::exception& x) {
    return {"other", x.what(), false};
  }
}

}  // namespace Pylonar::Vnc::Tests
