// How sealed DTLS records are cut into datagrams. Sends held back in a batch are split step by
// step (one step per SCTP packet sealed); the datagrams must be exactly those that sending each
// step on its own gave: records never cut, never joined across steps, packed up to 1200 bytes.
#include "main/link/rtc/dtls.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace Pylonar::Link::Rtc {
namespace {

// Appends one DTLS record header (13 bytes, the length in the last two) and its body.
void AddRecord(std::vector<uint8_t>& out, size_t body) {
  const uint8_t header[13] = {23, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 7, static_cast<uint8_t>(body >> 8),
                              static_cast<uint8_t>(body)};
  out.insert(out.end(), header, header + 13);
  out.insert(out.end(), body, 0xAB);
}

TEST(RtcDtlsDatagrams, BatchedStepsGiveTheDatagramsOfSeparateSends) {
  // Each step is what one SSL_write (or one handshake flight) leaves: a list of record bodies.
  const std::vector<std::vector<size_t>> steps = {
      {1200},           // a full SCTP packet: one record above the limit, alone
      {28},             // a SACK
      {28},             // another: not joined with the one before
      {100, 200, 300},  // a flight of small records: packed together
      {700, 700},       // two that do not fit one datagram
      {1200},
      {0},
      {1187},  // exactly 1200 bytes with its header
      {1188},
  };
  std::vector<uint8_t> all;
  std::vector<size_t> separate, batched;
  for (const auto& step : steps) {
    const size_t from = all.size();
    for (size_t body : step) AddRecord(all, body);
    // Sent at once: the step's bytes alone, as their own buffer.
    std::vector<size_t> own;
    SplitRecords(all.data() + from, 0, all.size() - from, own);
    for (size_t end : own) separate.push_back(from + end);
    // Held back: the step split in place after the earlier ones.
    SplitRecords(all.data(), from, all.size(), batched);
  }
  EXPECT_EQ(batched, separate);
  const std::vector<size_t> expected = {1213,        1254,        1295,        1295 + 639,        1934 + 713,
                                        2647 + 713,  3360 + 1213, 4573 + 13,   4586 + 1200,       5786 + 1201};
  EXPECT_EQ(batched, expected);
  // Nothing new since the last mark: no datagram.
  std::vector<size_t> none;
  SplitRecords(all.data(), all.size(), all.size(), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
