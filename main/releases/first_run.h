// The one-time report of a new installation to the cloud service: one GET, without any data
// of the person, unless a marker in the data folder says the matter is settled, the data
// folder is a day old or more, or the cloud account knows this installation already.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Pylonar::Releases {

class FirstRun {
 public:
  static constexpr const char* MarkerName = "first-run.marker";
  static constexpr const char* Address = "https://api.pylonar.com/v1/installed";
  static constexpr int64_t TimeoutMs = 15000;
  static constexpr int64_t OldFolderMs = 86400000;

  // What the report uses of the cloud account: its installation check, and a GET through its
  // call guard (the answer's status; errors and refusals throw). Without the GET the report
  // sends nothing and writes no marker.
  struct Neighbours {
    std::function<bool()> knownInstall;
    std::function<long(const std::string& url, int64_t timeoutMs)> get;
  };

  explicit FirstRun(Neighbours n) : n_(std::move(n)) {}

  // The routine, on the calling thread (the start runs it as background work, which takes what
  // it throws).
  void Run() const;

 private:
  Neighbours n_;
};

}  // namespace Pylonar::Releases
