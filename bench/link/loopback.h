// A connected pair of TCP sockets on loopback (dialed, accepted), for the link benchmark.
#pragma once

#include <utility>

namespace Pylonar::Bench {

std::pair<int, int> LoopbackSockets();

}  // namespace Pylonar::Bench
