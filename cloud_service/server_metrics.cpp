/*
 * Turns one set of counts into the server's part of the metrics text. Each value is appended to a
 * local MetricsText in the order written here, and the finished text is returned. Nothing is kept
 * between calls, so a counter grows only as the caller's counts do.
 */
#include "cloud_service/server_metrics.h"

#include <utility>

#include "cloud_service/metrics.h"

namespace Pylonar::CloudService {

std::string ServerMetricsText(const ServerCounts& c) {
  MetricsText out;
  out.Single("pylonar_cloud_connections", "gauge", "Open connections.", c.open);
  out.Family("pylonar_cloud_connections_refused_total", "counter",
             "Connections refused over a limit, answered 503 (dropped: too many refusals at once to answer).");
  // The four counts share the family declared above, so the name given here must match it, and the
  // limit label tells them apart. The pairs form one initializer list, so every count in it must
  // have the same type.
  for (auto [n, name] : {std::pair{c.refusedAddress, "address"}, std::pair{c.refusedTotal, "total"},
                         std::pair{c.refusedDropped, "dropped"}, std::pair{c.refusedIdle, "idle"}})
    out.Sample("pylonar_cloud_connections_refused_total", n, {{"limit", name}});
  out.Single("pylonar_cloud_connections_waiting", "gauge", "Connections waiting for a request.", c.waiting);
  out.Single("pylonar_cloud_connections_displaced_total", "counter",
             "Waiting connections closed for a connection of an address with fewer.", c.displaced);
  out.Single("pylonar_cloud_read_buffers_bytes", "gauge", "What the connections' read buffers hold.", c.readBuffers);
  // A gauge although it never falls, as it is a maximum and not a count of events: buffers of 4096
  // and 16384 bytes give 20480 above and 16384 here.
  out.Single("pylonar_cloud_read_buffer_peak_bytes", "gauge",
             "The most one connection's read buffer held since the start.", c.readBufferPeak);
  out.Single("pylonar_cloud_db_queue", "gauge", "Database jobs queued or running.", c.dbQueue);
  out.Single("pylonar_cloud_db_queue_full_total", "counter", "Requests answered 503 as the database queue was full.",
             c.dbQueueFull);
  out.Single("pylonar_cloud_password_queue", "gauge", "Password checks and hashes queued or running.", c.passwordQueue);
  out.Single("pylonar_cloud_password_queue_full_total", "counter",
             "Requests answered 503 as the password checks' queue was full.", c.passwordQueueFull);
  out.Single("pylonar_cloud_connections_rested_total", "counter",
             "Connections that waited out a Retry-After they were told before their next request was read.", c.rested);
  out.Single("pylonar_cloud_handshakes_waiting", "gauge",
             "New connections whose TLS handshake waits for the handshakes' share of the network threads.",
             c.handshakesWaiting);
  out.Single("pylonar_cloud_handshakes_waited_total", "counter",
             "TLS handshakes that waited for the handshakes' share of the network threads.", c.handshakesWaited);
  return out.Text();
}

}  // namespace Pylonar::CloudService
