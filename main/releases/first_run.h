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
  // call guard (the answer's status; errors and refusals throw). Set at start-up; while the
  // GET is unset the report sends nothing and writes no marker.
  static void SetKnownInstall(std::function<bool()> check);
  static void SetCallGuardGet(std::function<long(const std::string& url, int64_t timeoutMs)> get);

  // The routine, on the calling thread (the start runs it as background work, which takes what
  // it throws).
  static void Run();
};

}  // namespace Pylonar::Releases
