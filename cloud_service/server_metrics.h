// The server's own samples on /metrics, beside the routes' and the service's: its connections,
// their read buffers, and the database's and the password checks' queues.
#pragma once

#include <cstdint>
#include <string>

namespace Pylonar::CloudService {

// What the server counts, read at once for one answer.
struct ServerCounts {
  int64_t open = 0;  // open connections
  // Connections refused over a limit, by limit; dropped: too many refusals at once to answer.
  int64_t refusedAddress = 0, refusedTotal = 0, refusedDropped = 0, refusedIdle = 0;
  int64_t waiting = 0, displaced = 0;  // connections waiting for a request; closed for another's
  int64_t readBuffers = 0, readBufferPeak = 0;
  int64_t dbQueue = 0, dbQueueFull = 0;
  int64_t passwordQueue = 0, passwordQueueFull = 0;
  int64_t rested = 0;  // answers whose connection rested before its next request
  // TLS handshakes waiting for the handshakes' share of the network threads; that waited
  int64_t handshakesWaiting = 0, handshakesWaited = 0;
};

// The counts in the metrics' text format.
std::string ServerMetricsText(const ServerCounts& c);

}  // namespace Pylonar::CloudService
