// The notices store as it loads its file: whatever the file holds, loading gives a list the
// store can work with — at most MaxCount notices, each with an id, a time between 1970 and
// 9999 and younger than MaxAgeMs at the load time, newest first — or a refusal (an
// exception), never undefined arithmetic on the stored times.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "main/base/notices.h"

using namespace Pylonar;
using namespace Pylonar::Base;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t latest = 253'402'300'799'999;  // 9999-12-31 23:59:59.999
  if (size < 6) return 0;
  // The first six bytes give the load time (any time the clock may show, 1970 to 10889).
  int64_t now = 0;
  for (int i = 0; i < 6; ++i) now = now << 8 | data[i];
  std::vector<Notice> list;
  try {
    list = Notices::ReadStored(std::string(Fuzz::Text(data + 6, size - 6)), now);
  } catch (const std::exception&) {
    return 0;
  }
  FUZZ_CHECK(list.size() <= Notices::MaxCount);
  for (size_t i = 0; i < list.size(); ++i) {
    const Notice& n = list[i];
    FUZZ_CHECK(!n.Id.empty());
    FUZZ_CHECK(n.Time >= 0 && n.Time <= latest);
    FUZZ_CHECK(static_cast<__int128>(now) - n.Time < Notices::MaxAgeMs);
    if (i > 0) FUZZ_CHECK(list[i - 1].Time >= n.Time);
    FUZZ_CHECK(!n.Facts || !n.Facts->empty());
    FUZZ_CHECK(!n.Files || !n.Files->empty());
    (void)Notices::IsPending(n, now);
  }
  return 0;
}
