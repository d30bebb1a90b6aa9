// A phone's line as this PC serves it: whatever requests and raw chunks a linked phone may
// send (sealed as the phone seals them), served by the request server with the phone link's
// own receiver, over a download folder that holds links out of it. The line ends with one of
// the link's errors or none; nothing outside the download folder is created or changed, a
// wake-on-LAN packet is always the 102-byte form, and once the line ends no picture holds
// memory any more. The process runs in a network namespace of its own.
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "fuzz/fuzz_pipe.h"
#include "main/link/server.h"
#include "main/serve/phone/phone_receiver.h"

using namespace Pylonar;
using namespace Pylonar::Link;
namespace fs = std::filesystem;

namespace {

const std::array<uint8_t, 32> LinkKey{5, 1, 5, 1, 9};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz::PrivateDataHome();
  PylonarLink::LaneGatherMs = 50;
  Fuzz::OwnNetwork("fuzz_phone_lines");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto folders = Fuzz::FreshDownloads(Fuzz::PrivateDataHome() / "line", {"secret.txt"});
  const fs::path downloads = folders.downloads, outside = folders.outside;

  // The input is a list of messages: a kind byte (odd: raw chunk, even: JSON text), a length
  // byte pair, and the bytes; each is sealed as the phone would seal it.
  auto wire = std::make_shared<Fuzz::MemoryPipe>(std::vector<uint8_t>{});
  PylonarLink::Channel phone(wire, LinkKey, true, "phone", "phone-1");
  for (size_t i = 0; i + 3 <= size;) {
    const uint8_t kind = (data[i] & 1) ? PylonarLink::KindRaw : PylonarLink::KindJson;
    const size_t len = std::min<size_t>((data[i + 1] << 8) | data[i + 2], size - i - 3);
    PylonarLink::Send(phone, kind, data + i + 3, len);
    i += 3 + len;
  }
  PylonarLink::Flush(phone);

  PhoneReceiver::Host host;
  host.downloads = [downloads] { return downloads; };
  host.post = [](const PhoneLink::Note&) {};
  host.resolve = [](const std::string&) { return std::vector<IpAddress>{}; };
  host.sendDatagram = [](const std::vector<uint8_t>& packet, const std::string&, int port) {
    FUZZ_CHECK(packet.size() == 102);
    for (int k = 0; k < 6; ++k) FUZZ_CHECK(packet[k] == 0xFF);
    FUZZ_CHECK(port >= 0 && port <= 65535);
  };
  {
    PhoneReceiver receiver(host);
    auto channel = std::make_shared<PylonarLink::Channel>(std::make_shared<Fuzz::MemoryPipe>(wire->out), LinkKey, false,
                                                          "phone", "phone-1");
    try {
      PylonarLink::Serve(channel, receiver);
    } catch (const IoError&) {
    } catch (const AuthenticationFailed&) {
    } catch (const FormatError&) {
    }
  }
  FUZZ_CHECK(PylonarLink::PictureBytesHeld() == 0);
  size_t files = 0;
  FUZZ_CHECK(Fuzz::AllFilesHold(outside, "keep", files));
  FUZZ_CHECK(files == 1);
  return 0;
}
