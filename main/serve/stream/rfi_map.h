// The stream's frame numbers of the last 256 datagram frames of one viewer session, with the
// encoder time stamp (microseconds) of each: a viewer's loss report names a frame by its
// number, the encoder's invalidation by its time stamp.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace Pylonar::Companion {

class RfiMap {
 public:
  static constexpr size_t Slots = 256;
  static constexpr const char* NoInvalidation = "rfi off";

  RfiMap();
  void Add(int64_t frame, int64_t stamp);
  // The stamp of the frame, or -1.
  int64_t Find(int64_t frame);
  // qvs_rfi for the frame's stamp; false when it is not known, the session is none or the
  // call fails.
  bool Invalidate(void* session, int64_t frame);
  // The four invalidation counters and the reach (read and reset), or the placeholder.
  static std::string Status(void* session);

 private:
  std::mutex lock_;
  std::array<int64_t, Slots> keys_;
  std::array<int64_t, Slots> values_{};
  uint32_t next_ = 0;
};

}  // namespace Pylonar::Companion
