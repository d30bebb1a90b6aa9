// The request server, fed whatever requests a linked device may send: JSON requests and raw
// chunks arrive as valid frames (the fuzzer plays a device that knows the key). The server
// answers or refuses; it never escapes with a foreign error, and every file it would create
// has a plain name in a folder of plain parts. The process runs in a network namespace of its
// own, so no request can reach a real network.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pipe.h"
#include "fuzz/fuzz_env.h"
#include "main/link/requests.h"
#include "main/link/server.h"
#include "main/link/streams.h"

using namespace Pylonar;
using namespace Pylonar::Link;
using Fuzz::MemoryPipe;

namespace {

bool PlainPart(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\\') == std::string::npos && s.find('\0') == std::string::npos;
}

class Discard final : public IWriteStream {
 public:
  void Write(const uint8_t*, size_t) override {}
};

class CheckingReceiver final : public IReceiver {
 public:
  void OnText(const std::string&, const std::string&) override {}
  void OnClip(const std::string&, const std::string&) override {}
  void OnPicture(const std::vector<uint8_t>&, const std::string&, const std::string&) override {}
  std::unique_ptr<TcpClient> OpenTcp(const std::string&, int) override { return nullptr; }
  bool WakeDevice(const std::string&, int, const std::vector<std::string>&) override { return false; }
  int64_t ResumeOffset(const std::string&, const std::string& name, int64_t) override {
    FUZZ_CHECK(PlainPart(name));
    return 0;
  }
  std::unique_ptr<IWriteStream> OpenFile(const std::string& name, int64_t size, const std::string& folder,
                                         const std::string&, int64_t offset) override {
    FUZZ_CHECK(PlainPart(name));
    FUZZ_CHECK(size >= 0 && offset >= 0);
    if (!folder.empty()) {
      size_t start = 0;
      while (true) {
        size_t cut = folder.find(PylonarLink::FolderSeparator, start);
        FUZZ_CHECK(PlainPart(folder.substr(start, cut - start)));
        if (cut == std::string::npos) break;
        start = cut + 1;
      }
    }
    return std::make_unique<Discard>();
  }
  void CloseFile(const std::string&, bool) override {}
  void Progress(const std::string&, int64_t, int64_t, const std::string&) override {}
  void BatchReceived(const std::vector<std::string>&, const std::string&) override {}
  std::string DownloadFolder() override { return "/nonexistent"; }
};

const std::array<uint8_t, 32> LinkKey{4, 4, 4, 9};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz::PrivateDataHome();
  // Lane joins wait for other lanes; here none ever come.
  PylonarLink::LaneGatherMs = 50;
  Fuzz::OwnNetwork("fuzz_server");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is a list of messages: a kind byte (odd: raw chunk, even: JSON text), a length
  // byte pair, and the bytes. Each is sealed as the device would seal it.
  auto wire = std::make_shared<MemoryPipe>(std::vector<uint8_t>{});
  PylonarLink::Channel device(wire, LinkKey, true, "device", "device-id");
  size_t i = 0;
  while (i + 3 <= size) {
    uint8_t kind = (data[i] & 1) ? PylonarLink::KindRaw : PylonarLink::KindJson;
    size_t len = std::min<size_t>((data[i + 1] << 8) | data[i + 2], size - i - 3);
    PylonarLink::Send(device, kind, data + i + 3, len);
    i += 3 + len;
  }
  PylonarLink::Flush(device);  // the frames are written by the channel's writer thread
  auto pipe = std::make_shared<MemoryPipe>(wire->out);
  auto channel = std::make_shared<PylonarLink::Channel>(pipe, LinkKey, false, "device", "device-id");
  CheckingReceiver receiver;
  try {
    PylonarLink::Serve(channel, receiver);
  } catch (const IoError&) {
  } catch (const AuthenticationFailed&) {
  } catch (const FormatError&) {
  }

  // The name helpers the server uses, on the raw input.
  std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 512));
  std::string safe = PylonarLink::SafeFileName(text);
  FUZZ_CHECK(PlainPart(safe));
  for (const auto& part : PylonarLink::SafeFolderNames(text)) FUZZ_CHECK(PlainPart(part));
  return 0;
}
