// A link pipe over memory for the targets that play the other side of the device link: it
// reads a fixed buffer (then reports the end of the stream) and keeps what is written.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "main/link/link.h"

namespace Pylonar::Fuzz {

class MemoryPipe final : public Link::IPipe {
 public:
  explicit MemoryPipe(std::vector<uint8_t> in) : in_(std::move(in)) {}
  size_t Read(void* buf, size_t n) override {
    size_t k = std::min(n, in_.size() - pos_);
    if (k > 0) std::memcpy(buf, in_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void Write(const void* buf, size_t n) override {
    auto* p = static_cast<const uint8_t*>(buf);
    out.insert(out.end(), p, p + n);
  }
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return closed_; }
  void Dispose() override { closed_ = true; }
  std::vector<uint8_t> out;

 private:
  std::vector<uint8_t> in_;
  size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace Pylonar::Fuzz
