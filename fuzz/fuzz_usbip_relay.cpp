// The USB/IP relay stage fed what both sides of a relayed connection may send: the local
// client (any bytes) and the sharing PC over the device link (any bytes). Whatever arrives,
// every URB PDU the relay passes on or makes itself has the size its header gives, every
// operation PDU is one of the known sizes, and once it passes bytes through they come out
// unchanged.
#include <vector>

#include "fuzz/fuzz_check.h"
#include "main/usb/usb_ip_fast.h"

using namespace Pylonar;
using namespace Pylonar::Usb;
using namespace Pylonar::Usb::Wire;

namespace {

// The size a URB PDU's header gives, as the side that made it sees it.
void CheckUrb(const Bytes& pdu, bool towardServer) {
  FUZZ_CHECK(pdu.size() >= UrbHeaderBytes);
  uint32_t cmd = Be32(&pdu[OffCommand]);
  if (towardServer) {
    FUZZ_CHECK(cmd == CmdSubmit || cmd == CmdUnlink);
    if (cmd == CmdUnlink) {
      FUZZ_CHECK(pdu.size() == UrbHeaderBytes);
      return;
    }
    uint32_t length = Be32(&pdu[OffLength]);
    int64_t iso = IsoBytes(Be32(&pdu[OffPackets]));
    FUZZ_CHECK(length <= MaxTransferBytes && iso >= 0);
    bool out = Be32(&pdu[OffDirection]) == DirOut;
    FUZZ_CHECK(pdu.size() == UrbHeaderBytes + (out ? length : 0) + static_cast<size_t>(iso));
  } else {
    FUZZ_CHECK(cmd == RetSubmit || cmd == RetUnlink);
    if (cmd == RetUnlink) FUZZ_CHECK(pdu.size() == UrbHeaderBytes);
    else FUZZ_CHECK(Be32(&pdu[OffLength]) <= MaxTransferBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Reader r{data, size};
  uint8_t flags = r.Byte();
  double now = 0;
  UsbIpFast fast((flags & 1) != 0, [&now] { return now; });
  bool imported = (flags & 2) != 0;
  if (imported) {
    // A good import exchange first, so that the script starts among URBs.
    std::vector<Bytes> s, c;
    Bytes req(ReqImportBytes, 0), rep(RepImportBytes, 0);
    PutBe16(&req[2], OpReqImport);
    PutBe16(&rep[2], OpRepImport);
    fast.FromClient(req.data(), req.size(), s, c);
    fast.FromServer(rep.data(), rep.size(), s, c);
    FUZZ_CHECK(s.size() == 1 && c.size() == 1 && !fast.PassThrough());
  }
  while (!r.Empty()) {
    uint8_t step = r.Byte();
    bool fromClient = (step & 1) != 0;
    now += step >> 1;
    Bytes chunk = r.Bytes(r.U16() % 8192);
    bool wasPassing = fast.PassThrough();
    std::vector<Bytes> toServer, toClient;
    if (fromClient) fast.FromClient(chunk.data(), chunk.size(), toServer, toClient);
    else fast.FromServer(chunk.data(), chunk.size(), toServer, toClient);
    if (wasPassing) {
      const auto& passed = fromClient ? toServer : toClient;
      const auto& other = fromClient ? toClient : toServer;
      FUZZ_CHECK(other.empty());
      FUZZ_CHECK(chunk.empty() ? passed.empty() : (passed.size() == 1 && passed[0] == chunk));
      continue;
    }
    if (fast.PassThrough() || !imported) continue;  // the switch flushes raw buffered bytes
    for (const auto& pdu : toServer) CheckUrb(pdu, true);
    for (const auto& pdu : toClient) CheckUrb(pdu, false);
  }
  (void)fast.Stats();
  return 0;
}
