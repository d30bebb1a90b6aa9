// Pieces of the RFB client shared by its source files (connection, decoding, clipboard).
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/ssl.h>
#include <unistd.h>

#include "main/vnc/rfb_client.h"
#include "platform/unique_fd.h"

namespace Pylonar::Vnc {

inline RfbClient::RfbException Protocol(const std::string& message) { return RfbClient::RfbException(message); }

inline uint32_t Pixel(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

inline void PutU16(std::vector<uint8_t>& m, uint32_t v) {
  m.push_back(uint8_t(v >> 8));
  m.push_back(uint8_t(v));
}
inline void PutU32(std::vector<uint8_t>& m, uint32_t v) {
  m.push_back(uint8_t(v >> 24));
  m.push_back(uint8_t(v >> 16));
  m.push_back(uint8_t(v >> 8));
  m.push_back(uint8_t(v));
}
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One zlib inflate stream that continues across the chunks handed to it.
class RfbClient::Inflater {
 public:
  Inflater() {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit(&z_) != Z_OK) throw Protocol("Cannot start a decompression stream.");
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void Feed(const uint8_t* data, size_t size) {
    input_.assign(data, data + size);
    z_.next_in = input_.data();
    z_.avail_in = uInt(input_.size());
  }
  // Inflates up to `room` bytes into `out`; returns the count, 0 when the chunk is spent.
  size_t Take(uint8_t* out, size_t room) {
    if (room == 0) return 0;
    z_.next_out = out;
    z_.avail_out = uInt(room);
    int rc = inflate(&z_, Z_SYNC_FLUSH);
    size_t made = room - z_.avail_out;
    if (rc == Z_BUF_ERROR && made == 0) return 0;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      throw Protocol(std::string("Decompression failed: ") + (z_.msg ? z_.msg : "corrupt data"));
    }
    return made;
  }

 private:
  z_stream z_;
  std::vector<uint8_t> input_;
};

// The meeting point of the reader and one piece of work on its own thread: the reader waits
// until the work is done or abandoned; the thread keeps it alive until the work ends.
class BackgroundWork {
 public:
  void Finish() { Mark(done); }
  void Abandon() { Mark(abandoned); }
  // True when the work finished, false when it was abandoned first.
  bool Wait() {
    std::unique_lock<std::mutex> g(lock);
    wake.wait(g, [this] { return done || abandoned; });
    return done;
  }

 private:
  std::mutex lock;
  std::condition_variable wake;
  bool done = false, abandoned = false;
  void Mark(bool& flag) {
    {
      std::lock_guard<std::mutex> g(lock);
      flag = true;
    }
    wake.notify_all();
  }
};

struct RfbClient::Impl {
  std::mutex fdLock;
  Sys::UniqueFd fd;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::vector<uint8_t> buf = std::vector<uint8_t>(64 * 1024);
  size_t pos = 0, len = 0;
  int version = 3;  // minor version chosen
  std::unique_ptr<Inflater> tight[4];
  std::unique_ptr<Inflater> zrle;
  std::vector<uint8_t> row;
  std::vector<uint8_t> zrleData;
  std::vector<uint8_t> scratch;
  std::mutex workLock;
  std::shared_ptr<BackgroundWork> work;  // what the reader waits for, if anything

  ~Impl() { Shutdown(); }
  void Shutdown() {
    if (ssl) SSL_free(ssl);
    ssl = nullptr;
    if (ctx) SSL_CTX_free(ctx);
    ctx = nullptr;
    std::lock_guard<std::mutex> g(fdLock);
    fd.reset();
  }
};

}  // namespace Pylonar::Vnc
