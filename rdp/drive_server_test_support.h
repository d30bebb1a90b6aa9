// A small loopback RDP server for tests that serves FreeRDP's device-redirection channel: it
// records the drives the client announces and, from the first drive, the names in its top
// folder and the bytes of one file the test names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rdp/test_rdp_server_support.h"
#include "testsupport/events.h"

namespace Pylonar::Tests {

class DriveServer {
 public:
  struct Seen {
    bool activated = false;           // a client came as far as its desktop
    bool channel = false;             // it asked for the device-redirection channel
    std::vector<std::string> drives;  // the names the client announced, in order
    std::vector<std::string> names;   // the first drive's top folder, without "." and ".."
    bool listed = false;              // the listing came to its end
    std::string file;                 // the bytes of the file asked for
    uint32_t fileStatus = 0xFFFFFFFF;  // the client's status for opening and reading it
    bool read = false;                // the file's answer came
  };

  ~DriveServer();
  // `file` is read from the first drive once its folder is listed.
  bool Start(const std::string& file, std::string& why);
  uint16_t Port() const { return listener_.Port(); }
  const std::string& CertificateFile() const { return listener_.CertificateFile(); }
  Seen Snapshot();

  // Called on the channel's thread.
  void Record(const std::function<void(Seen&)>& change);
  std::string file;
  // Raised after each change Record makes.
  EventCount heard;

 private:
  void Run();

  TestRdpListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Seen seen_;
};

}  // namespace Pylonar::Tests
