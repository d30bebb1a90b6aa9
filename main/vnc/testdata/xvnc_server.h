// A private Xtigervnc server for tests: an X server of its own with the VNC server inside, on
// a free display number. The server picks its loopback port from the display (5900 + display)
// and reports it in its log, where the port is read; a display or port that is taken makes
// the server end, and another display is tried.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Vnc::Tests {

// An Xtigervnc server (an X server of its own) on a free display and port.
class Xvnc {
 public:
  bool Start(const std::vector<std::string>& extra, std::string geometry = "320x240") {
    auto tool = Pylonar::Tests::FindTool("Xtigervnc");
    if (!tool) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      display = 200 + int(::getpid() % 500) + attempt * 7;
      std::vector<std::string> argv = {*tool, ":" + std::to_string(display), "-rfbport", "0", "-localhost",
                                       "-geometry", geometry, "-depth", "24", "-AlwaysShared", "-nolisten", "tcp"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      proc = Pylonar::Tests::ChildProcess(argv);
      int reported = 0;
      if (proc.Started()) {
        Pylonar::Tests::WaitUntil([&] { return !proc.Running() || (reported = ReportedPort(proc.Log())) != 0; }, 10000);
      }
      if (reported > 0 && Pylonar::Tests::WaitForChildPort(proc, uint16_t(reported), 10000)) {
        port = reported;
        return true;
      }
      proc.Stop();
    }
    return false;
  }
  std::string Display() const { return ":" + std::to_string(display); }
  // The port of the server's "Listening for VNC connections ..., port N" line, or 0.
  static int ReportedPort(const std::string& log) {
    const std::string mark = "Listening for VNC connections";
    auto at = log.find(mark);
    if (at == std::string::npos) return 0;
    auto word = log.find("port ", at);
    auto end = log.find('\n', at);
    if (word == std::string::npos || (end != std::string::npos && word > end)) return 0;
    return std::atoi(log.c_str() + word + 5);
  }
  Pylonar::Tests::ChildProcess proc;
  int display = 0;
  int port = 0;
};

}  // namespace Pylonar::Vnc::Tests
