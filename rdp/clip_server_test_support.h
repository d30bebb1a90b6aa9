// A small RDP server for tests, on a loopback port: TLS with a certificate made for the run,
// no desktop of its own, and the server side of the clipboard channel, which the test drives
// and whose messages from the client it records, as it records the client's Unicode keys.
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

struct _cliprdr_server_context;

namespace Pylonar::Tests {

class ClipServer {
 public:
  struct Recorded {
    std::vector<std::vector<uint32_t>> clientFormatLists;
    std::vector<uint32_t> clientDataRequests;
    struct Data {
      uint16_t flags;
      std::vector<uint8_t> bytes;
    };
    std::vector<Data> clientData;
    struct ContentsRequest {
      uint32_t streamId, listIndex, flags, positionLow, positionHigh, count;
    };
    std::vector<ContentsRequest> clientContentsRequests;
    struct Contents {
      uint32_t streamId;
      uint16_t flags;
      std::vector<uint8_t> bytes;
    };
    std::vector<Contents> clientContents;
    struct Unicode {
      uint16_t flags, code;
      bool operator==(const Unicode&) const = default;
    };
    std::vector<Unicode> clientUnicode;  // Unicode keyboard events of the client
  };

  ~ClipServer();
  bool Start(std::string& why);
  uint16_t Port() const { return listener_.Port(); }
  // True once a client has joined the clipboard channel and the server side has started.
  bool ClipboardReady() const { return ready_; }

  // What the server answers when the client asks for a format of its clipboard.
  void SetServerData(uint32_t format, std::vector<uint8_t> bytes);
  // What the server answers to the client's file contents requests (by list index).
  void SetServerFile(uint32_t index, std::vector<uint8_t> bytes);
  // One entry of a file list the server copies: a folder, or a file with its bytes.
  struct ServerEntry {
    std::u16string name;  // relative, '\\' between folders
    bool folder = false;
    std::vector<uint8_t> bytes;
  };
  // The file list the server answers for `listFormat` (descriptors with `flags`, a file's size
  // its bytes' length) and each file's contents by its index; false when the list could not
  // be written.
  bool SetServerFiles(uint32_t listFormat, const std::vector<ServerEntry>& entries, uint32_t flags);

  // Server actions, run on the server's thread.
  void AnnounceFormats(std::vector<std::pair<uint32_t, std::string>> formats);
  void AskClientData(uint32_t format);
  void AskClientFile(uint32_t streamId, uint32_t index, uint32_t flags, uint64_t position, uint32_t count);

  Recorded Snapshot();

 private:
  void Run();
  void Post(std::function<void(_cliprdr_server_context*)> action);

  TestRdpListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};

 public:
  std::mutex mu;
  Recorded recorded;
  // Raised after each message of the client is recorded and when the clipboard gets ready.
  EventCount heard;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> serverData;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> serverFiles;
  std::vector<std::function<void(_cliprdr_server_context*)>> actions;
};

}  // namespace Pylonar::Tests
