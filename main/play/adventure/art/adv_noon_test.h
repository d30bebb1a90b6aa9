// The fake clock at noon of the test's own time zone: the light look's sky shows the day.
#pragma once

#include <cstdint>
#include <ctime>

#include "testsupport/fake_clock.h"

namespace Pylonar::Play {

class AtLocalNoon {
 public:
  static int64_t NoonMs() {
    std::tm noon{};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 0;
    noon.tm_mday = 15;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&noon)) * 1000;
  }

 private:
  Tests::ScopedFakeClock clock_{1'000'000, NoonMs()};
};

}  // namespace Pylonar::Play
