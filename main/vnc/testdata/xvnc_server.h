// A private Xtigervnc server for tests: an X server of its own with the VNC server inside,
// on a free display number and loopback port.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/helpers.h"

namespace Pylonar::Vnc::Tests {

// An Xtigervnc server (an X server of its own) on a free display and port.
class Xvnc {
 public:
  bool Start(const std::vector<std::string>& extra, std::string geometry = "320x240") {
    auto tool = Pylonar::Tests::FindTool("Xtigervnc");
    if (!tool) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      display = 200 + int(::getpid() % 500) + attempt * 7;
      if (port == 0) port = Pylonar::Tests::FreeTcpPort();
      std::vector<std::string> argv = {*tool, ":" + std::to_string(display), "-rfbport", std::to_string(port), "-localhost",
                                       "-geometry", geometry, "-depth", "24", "-AlwaysShared", "-nolisten", "tcp"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      proc = Pylonar::Tests::ChildProcess(argv);
      if (proc.Started() && Pylonar::Tests::WaitForTcpPort(uint16_t(port), 10000)) return true;
      proc.Stop();
    }
    return false;
  }
  std::string Display() const { return ":" + std::to_string(display); }
  Pylonar::Tests::ChildProcess proc;
  int display = 0;
  int port = 0;
};

}  // namespace Pylonar::Vnc::Tests
