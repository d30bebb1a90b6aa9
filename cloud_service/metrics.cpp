/*
 * Counts answered requests in memory and writes them, with figures read from the hub and the
 * store, as text for a scraper. Count and Text share requests_ under mu_, and Text builds the page
 * anew on each call.
 */
#include "cloud_service/metrics.h"

#include "cloud_service/service.h"

namespace Pylonar::CloudService {

void MetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

void MetricsText::Name(std::string_view name, Labels labels) {
  out_ << name;
  if (labels.size() == 0) return;
  // The brace opens before the first label and a comma goes before each later one:
  // {route="x",status="200"}. Without labels the name stands bare.
  char sep = '{';
  for (const auto& [label, value] : labels) {
    out_ << sep << label << "=\"" << value << '"';
    sep = ',';
  }
  out_ << '}';
}

void Metrics::Count(const std::string& route, int status) {
  std::lock_guard lock(mu_);
  ++requests_[{route, status}];
}

std::string Metrics::Text(Service& service) {
  MetricsText out;
  out.Family("pylonar_cloud_requests_total", "counter", "Requests answered, by route and status.");
  {
    // Held only for the counters, not while the hub and the store are asked.
    std::lock_guard lock(mu_);
    for (const auto& [key, n] : requests_)
      out.Sample("pylonar_cloud_requests_total", n, {{"route", key.first}, {"status", std::to_string(key.second)}});
  }
  out.Single("pylonar_cloud_hub_connections", "gauge", "Open hub connections.", service.hub().Connections());
  out.Single("pylonar_cloud_db_seconds_total", "counter", "Time spent in the database.",
             static_cast<double>(service.store().BusyMicros()) / 1e6);
  out.Single("pylonar_cloud_db_statements_total", "counter", "Statements run.", service.store().Statements());
  return out.Text();
}

}  // namespace Pylonar::CloudService
