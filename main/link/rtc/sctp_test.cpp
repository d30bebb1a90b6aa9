// The checksum SCTP packets carry, computed here since usrsctp leaves it to us: the same value
// as usrsctp's own for every length and alignment a packet can have.
#include "main/link/rtc/sctp.h"

#include <usrsctp.h>

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace Pylonar::Link::Rtc {
namespace {

TEST(RtcSctpChecksum, MatchesUsrsctpForEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(1300 + 8);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{12}, size_t{15}, size_t{16},
                          size_t{17}, size_t{63}, size_t{64}, size_t{100}, size_t{1199}, size_t{1200}, size_t{1300}})
      EXPECT_EQ(Crc32c(buf.data() + offset, length), usrsctp_crc32c(buf.data() + offset, length))
          << "offset " << offset << " length " << length;
  // The check value of the Castagnoli polynomial, as the common header stores it.
  const char digits[] = "123456789";
  EXPECT_EQ(Crc32c(digits, 9), 0xE3069283u);
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
