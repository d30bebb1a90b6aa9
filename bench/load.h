// The machine's load, printed beside every ratio a benchmark prints: a ratio measured while
// other work held the cores says more about the machine than about the code.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace Pylonar::Bench {

// The one-minute load average (0 where it cannot be read).
inline double LoadNow() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return in ? load : 0;
}

// "load 3.10 of 16 cores", for the line of a ratio.
inline std::string LoadText(double load) {
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f of %u cores", load, std::thread::hardware_concurrency());
  return text;
}
inline std::string LoadText() { return LoadText(LoadNow()); }

}  // namespace Pylonar::Bench
