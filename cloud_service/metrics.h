// The service's counters as the metrics page shows them, and the text format they are written in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace Pylonar::CloudService {

class Service;

// The metrics' text as a scraper reads it: each family's help and type lines, then its
// samples, one a line.
class MetricsText {
 public:
  using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;
  // `type`: "counter" or "gauge".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  // One sample of the family `name`, with its labels in the order given.
  template <class Value>
  void Sample(std::string_view name, Value value, Labels labels = {}) {
    Name(name, labels);
    out_ << ' ' << value << '\n';
  }
  // A family of one sample without labels.
  template <class Value>
  void Single(std::string_view name, std::string_view type, std::string_view help, Value value) {
    Family(name, type, help);
    Sample(name, value);
  }
  std::string Text() const { return out_.str(); }

 private:
  void Name(std::string_view name, Labels labels);
  std::ostringstream out_;
};

class Metrics {
 public:
  void Count(const std::string& route, int status);
  std::string Text(Service& service);

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, int>, int64_t> requests_;
};

}  // namespace Pylonar::CloudService
