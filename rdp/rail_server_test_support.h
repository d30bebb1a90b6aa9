// A small RemoteApp server for tests, on a loopback port: TLS with a certificate made for the
// run and the server side of the rail channel, which the test drives and whose client orders
// it records. It has no windows of its own: window, icon and desktop orders are handed to the
// client session's order handlers by the test. The rail PDUs are read and written here, not
// by FreeRDP's own rail server.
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

struct RailChannel;

class RailServer {
 public:
  struct Recorded {
    std::vector<uint32_t> clientStatus;  // flags of each client status
    struct Param {
      uint32_t param;
      uint16_t left, top, right, bottom;  // the work area, for SPI_SET_WORK_AREA
    };
    std::vector<Param> sysParams;
    struct Exec {
      uint16_t flags;
      std::string program, dir, args;
    };
    std::vector<Exec> execs;
    std::vector<std::pair<uint32_t, bool>> activates;
    std::vector<std::pair<uint32_t, uint16_t>> commands;
    std::vector<uint32_t> appIdRequests;
    std::vector<std::vector<uint32_t>> notifyEvents;  // window, icon, message
    std::vector<std::vector<int32_t>> moves;          // window, left, top, right, bottom
    std::vector<std::vector<int32_t>> menus;          // window, x, y
    std::vector<std::vector<uint32_t>> languages;     // profile type, language id, layout
    int handshakes = 0;
  };

  ~RailServer();
  bool Start(std::string& why);
  uint16_t Port() const { return listener_.Port(); }
  // True once a client has joined the rail channel and answered the server's handshake.
  bool Ready() const { return ready_; }

  // Server PDUs, sent on the server's thread.
  void SendExecResult(uint16_t execResult, uint32_t rawResult, const std::string& file);
  void SendMinMax(uint32_t windowId, int16_t maxWidth, int16_t maxHeight, int16_t maxX, int16_t maxY);
  void SendMoveSize(uint32_t windowId, bool start, uint16_t type, int16_t x, int16_t y);
  void SendZOrderSync(uint32_t marker);
  // What the server answers to the client's application id requests (extended form).
  void SetAppId(const std::u16string& appId, const std::u16string& image);

  Recorded Snapshot();

 private:
  void Run();
  void Post(std::function<void(RailChannel&)> action);

  TestRdpListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};

 public:
  std::mutex mu;
  Recorded recorded;
  // Raised after each message of the client is recorded and when the channel gets ready.
  EventCount heard;
  std::u16string appId, image;
  std::vector<std::function<void(RailChannel&)>> actions;
};

}  // namespace Pylonar::Tests
