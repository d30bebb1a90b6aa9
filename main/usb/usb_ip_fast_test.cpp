#include "main/usb/usb_ip_fast.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "main/usb/usb_ip_test_disk.h"

namespace Pylonar::Usb {
namespace {

using namespace Tests;

// A relay between a scripted client and the emulated disk, with the link in between held
// by hand: what the relay sends towards the device waits in `toDevice` until the device
// runs, and the device's answers wait in `fromDevice` until they are delivered.
struct Harness {
  explicit Harness(bool massStorage = true, bool fastAllowed = true)
      : fast(fastAllowed, [this] { return now; }), disk(nullptr, massStorage) {
    fast.Log = [this](const std::string& line) { log.push_back(line); };
    for (size_t i = 0; i < disk.Storage().size(); ++i) disk.Storage()[i] = static_cast<char>(i * 13 + 1);
  }

  void Client(const Bytes& pdu) {
    std::vector<Bytes> s, c;
    fast.FromClient(pdu.data(), pdu.size(), s, c);
    Collect(s, c);
  }
  void DeviceRuns() {
    for (auto& pdu : toDevice) fromDevice = Concat(fromDevice, disk.Feed(pdu.data(), pdu.size()));
    toDevice.clear();
  }
  void DeviceAnswers() {
    Bytes b = std::exchange(fromDevice, {});
    std::vector<Bytes> s, c;
    fast.FromServer(b.data(), b.size(), s, c);
    Collect(s, c);
  }
  void Settle() {
    while (!toDevice.empty() || !fromDevice.empty()) {
      DeviceRuns();
      DeviceAnswers();
    }
  }
  std::vector<Bytes> TakeClient() { return std::exchange(client, {}); }
  void Collect(std::vector<Bytes>& s, std::vector<Bytes>& c) {
    for (auto& b : s) toDevice.push_back(b);
    for (auto& b : c) client.push_back(std::move(b));
  }

  // Import, then read the configuration descriptor as a host does while enumerating.
  void Open() {
    Client(ReqImport());
    Settle();
    Client(GetConfigDescriptor(1));
    Settle();
    TakeClient();
  }

  std::string Block(uint32_t lba, uint32_t count) { return disk.Storage().substr(lba * BlockBytes, count * BlockBytes); }

  double now = 0;
  UsbIpFast fast;
  BotDisk disk;
  std::vector<Bytes> toDevice, client;
  Bytes fromDevice;
  std::vector<std::string> log;
};

std::string DataOf(const Bytes& pdu) { return std::string(pdu.begin() + UrbHeaderBytes, pdu.end()); }

bool IsCswFor(const Bytes& pdu, uint32_t tag) {
  return pdu.size() == UrbHeaderBytes + CswBytes && StatusOf(pdu) == 0 && Le32(&pdu[UrbHeaderBytes]) == CswSignature &&
         Le32(&pdu[UrbHeaderBytes + 4]) == tag && pdu[UrbHeaderBytes + 12] == 0;
}

Bytes Header(uint32_t cmd, uint32_t seq, uint32_t dir, uint32_t length, uint32_t packets) {
  Bytes b(UrbHeaderBytes, 0);
  PutBe32(&b[OffCommand], cmd);
  PutBe32(&b[OffSeqnum], seq);
  PutBe32(&b[OffDirection], dir);
  PutBe32(&b[OffEp], 1);
  PutBe32(&b[OffLength], length);
  PutBe32(&b[OffPackets], packets);
  return b;
}

Bytes OpReply(uint16_t code, uint32_t status, size_t extra) {
  Bytes b(OpHeaderBytes + extra, 0);
  PutBe16(&b[0], Version);
  PutBe16(&b[2], code);
  PutBe32(&b[4], status);
  return b;
}

// How the two byte streams are cut: the size of every PDU the relay passes on, and the
// limits past which it gives up parsing and passes bytes through unchanged.
TEST(UsbIpFast, CutsPdusToTheirSizesAndPassesThroughWhatDoesNotParse) {
  auto imported = [](UsbIpFast& f) {
    std::vector<Bytes> s, c;
    Bytes req = ReqImport(), rep = OpReply(OpRepImport, 0, DeviceRecordBytes);
    f.FromClient(req.data(), req.size(), s, c);
    f.FromServer(rep.data(), rep.size(), s, c);
  };
  auto submittedIn = [&](UsbIpFast& f) {
    imported(f);
    std::vector<Bytes> s, c;
    Bytes pdu = Header(CmdSubmit, 5, DirIn, 100, 0);
    f.FromClient(pdu.data(), pdu.size(), s, c);
  };
  auto retSubmit = [](uint32_t seq, uint32_t actual) {
    Bytes b = Header(RetSubmit, seq, 0, actual, 0);
    b.resize(b.size() + actual, 0xAB);
    return b;
  };
  struct Case {
    const char* name;
    std::function<void(UsbIpFast&)> before;
    bool fromClient;
    Bytes bytes;
    bool passThrough;
    std::vector<size_t> pdus;  // sizes of what went on to the other side
  };
  Bytes iso4096 = Header(CmdSubmit, 7, DirIn, 0, 4096);
  iso4096.resize(UrbHeaderBytes + 4096 * IsoDescriptorBytes);
  Bytes iso4097 = Header(CmdSubmit, 7, DirIn, 0, 4097);
  const Case cases[] = {
      {"import request", {}, true, ReqImport(), false, {40}},
      {"import answer", [](UsbIpFast& f) { std::vector<Bytes> s, c; Bytes r = ReqImport(); f.FromClient(r.data(), r.size(), s, c); },
       false, OpReply(OpRepImport, 0, DeviceRecordBytes), false, {320}},
      {"failed import answer", {}, false, OpReply(OpRepImport, 1, 0), false, {8}},
      {"device list answer", {}, false, OpReply(OpRepDevlist, 0, 4), true, {12}},
      {"unknown operation", {}, true, OpReply(0x8009, 0, 0), true, {8}},
      {"transfer of 0x1000000 bytes", imported, true, Header(CmdSubmit, 5, DirOut, 0x1000000, 0), false, {}},
      {"transfer of 0x1000001 bytes", imported, true, Header(CmdSubmit, 5, DirOut, 0x1000001, 0), true, {48}},
      {"4096 ISO packets", imported, true, iso4096, false, {48 + 4096 * 16}},
      {"4097 ISO packets", imported, true, iso4097, true, {48}},
      {"number_of_packets 0xFFFFFFFF", imported, true, Header(CmdSubmit, 5, DirIn, 512, 0xFFFFFFFFu), false, {48}},
      {"unknown URB command", imported, true, Header(9, 5, DirIn, 0, 0), true, {48}},
      {"client unlink", imported, true, Header(CmdUnlink, 6, 0, 0, 0), false, {48}},
      {"answer sized by the URB's direction", submittedIn, false,
       Concat(retSubmit(5, 100), Header(RetUnlink, 77, 0, 0, 0)), false, {148, 48}},
      {"answer of 0x1000001 bytes", submittedIn, false, Header(RetSubmit, 5, 0, 0x1000001, 0), true, {48}},
      {"answer to a URB never sent", submittedIn, false, retSubmit(99, 0), true, {48}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsbIpFast fast(true, [] { return 0.0; });
    if (c.before) c.before(fast);
    std::vector<Bytes> toServer, toClient;
    if (c.fromClient) fast.FromClient(c.bytes.data(), c.bytes.size(), toServer, toClient);
    else fast.FromServer(c.bytes.data(), c.bytes.size(), toServer, toClient);
    EXPECT_EQ(fast.PassThrough(), c.passThrough);
    const auto& passed = c.fromClient ? toServer : toClient;
    std::vector<size_t> sizes;
    for (const auto& b : passed) sizes.push_back(b.size());
    EXPECT_EQ(sizes, c.pdus);
    if (c.passThrough) {
      // From then on bytes pass unchanged, in both directions.
      Bytes more = {1, 2, 3};
      toServer.clear();
      toClient.clear();
      fast.FromClient(more.data(), more.size(), toServer, toClient);
      fast.FromServer(more.data(), more.size(), toServer, toClient);
      ASSERT_EQ(toServer.size(), 1u);
      ASSERT_EQ(toClient.size(), 1u);
      EXPECT_EQ(toServer[0], more);
      EXPECT_EQ(toClient[0], more);
    }
  }
}

TEST(UsbIpFast, PdusSplitAcrossReadsAreJoined) {
  Harness h;
  Bytes req = ReqImport();
  std::vector<Bytes> s, c;
  for (uint8_t b : req) h.fast.FromClient(&b, 1, s, c);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], req);
  EXPECT_EQ(h.fast.BytesFromClient(), req.size());
}

TEST(UsbIpFast, ReadCompletesTheCommandAtOnceAndAnswersTheStatusFromTheReadAhead) {
  Harness h;
  h.Open();
  ASSERT_TRUE(h.fast.FastOn());
  EXPECT_EQ(h.fast.BulkOutEp(), DiskOutEp);
  EXPECT_EQ(h.fast.BulkInEp(), DiskInEp);

  // The CBW is answered before the device has seen it.
  h.Client(Submit(10, DirOut, DiskOutEp, CbwBytes, Cbw(0xA1, true, 4, 2)));
  auto c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(SeqOf(c[0]), 10u);
  EXPECT_EQ(StatusOf(c[0]), 0);
  EXPECT_EQ(LengthOf(c[0]), CbwBytes);
  EXPECT_EQ(h.disk.commands, 0);

  // Once the client has asked for all the data, the status read goes out ahead of it.
  h.Client(Submit(11, DirIn, DiskInEp, 2 * BlockBytes));
  ASSERT_EQ(h.toDevice.size(), 3u);
  const Bytes& ahead = h.toDevice[2];
  EXPECT_EQ(SeqOf(ahead), UsbIpFast::FirstOwnSeqnum);
  EXPECT_EQ(Be32(&ahead[OffDirection]), DirIn);
  EXPECT_EQ(Be32(&ahead[OffEp]), static_cast<uint32_t>(DiskInEp));
  EXPECT_EQ(LengthOf(ahead), CswBytes);
  EXPECT_EQ(std::memcmp(&ahead[OffDevid], Devid, 4), 0);
  h.Settle();
  c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);  // the data; the CBW's own answer and the status are held
  EXPECT_EQ(SeqOf(c[0]), 11u);
  EXPECT_EQ(DataOf(c[0]), h.Block(4, 2));

  // The client's status read is answered from the copy, nothing goes to the device.
  h.Client(Submit(12, DirIn, DiskInEp, CswBytes));
  EXPECT_TRUE(h.toDevice.empty());
  c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(SeqOf(c[0]), 12u);
  EXPECT_TRUE(IsCswFor(c[0], 0xA1));

  // A status read that comes before the read-ahead returned waits for it.
  h.Client(Submit(20, DirOut, DiskOutEp, CbwBytes, Cbw(0xA2, true, 9, 1)));
  h.Client(Submit(21, DirIn, DiskInEp, BlockBytes));
  h.Client(Submit(22, DirIn, DiskInEp, CswBytes));
  ASSERT_EQ(h.TakeClient().size(), 1u);  // only the CBW
  ASSERT_EQ(h.toDevice.size(), 3u);      // CBW, data read, read-ahead; not the status read
  EXPECT_EQ(SeqOf(h.toDevice[2]), UsbIpFast::FirstOwnSeqnum + 1);
  h.Settle();
  c = h.TakeClient();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(SeqOf(c[0]), 21u);
  EXPECT_EQ(DataOf(c[0]), h.Block(9, 1));
  EXPECT_EQ(SeqOf(c[1]), 22u);
  EXPECT_TRUE(IsCswFor(c[1], 0xA2));
  EXPECT_TRUE(h.fast.FastOn());
  EXPECT_EQ(h.disk.commands, 2);

  std::string stats = h.fast.Stats();
  EXPECT_NE(stats.find("early cbw 2, csw at once 1, csw on return 1, off 0"), std::string::npos) << stats;
}

TEST(UsbIpFast, WriteReadsTheStatusAheadWhileTheDataGoesOut) {
  Harness h;
  h.Open();
  std::string data(BlockBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(255 - i % 251);

  h.Client(Submit(30, DirOut, DiskOutEp, CbwBytes, Cbw(0xB1, false, 8, 1)));
  auto c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(LengthOf(c[0]), CbwBytes);
  ASSERT_EQ(h.toDevice.size(), 2u);  // the CBW and at once the read-ahead
  EXPECT_EQ(SeqOf(h.toDevice[1]), UsbIpFast::FirstOwnSeqnum);

  h.Client(Submit(31, DirOut, DiskOutEp, BlockBytes, Bytes(data.begin(), data.end())));
  h.Settle();
  c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(SeqOf(c[0]), 31u);
  EXPECT_EQ(LengthOf(c[0]), BlockBytes);
  EXPECT_EQ(h.Block(8, 1), data);

  h.Client(Submit(32, DirIn, DiskInEp, CswBytes));
  c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(IsCswFor(c[0], 0xB1));
  EXPECT_TRUE(h.toDevice.empty());
  EXPECT_TRUE(h.fast.FastOn());
}

TEST(UsbIpFast, StatusReadTooSmallForTheStatusIsAnOverflow) {
  Harness h;
  h.Open();
  h.Client(Submit(10, DirOut, DiskOutEp, CbwBytes, Cbw(0xC1, false, 0, 0)));  // no data phase
  h.Settle();
  h.TakeClient();
  h.Client(Submit(11, DirIn, DiskInEp, 8));
  auto c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(SeqOf(c[0]), 11u);
  EXPECT_EQ(StatusOf(c[0]), StatusOverflow);
  EXPECT_EQ(LengthOf(c[0]), 0u);
  EXPECT_FALSE(h.fast.FastOn());
}

// The device refuses a CBW the client was already told had succeeded. The write must not be
// reported as done: its data and status reads stall until the client resets the device, and
// the write that follows the reset lands.
TEST(UsbIpFast, RefusedCommandStallsUntilAResetAndTheRetriedWriteLands) {
  Harness h;
  h.Open();
  std::string data(BlockBytes, 'w');
  std::string before = h.Block(3, 1);
  h.disk.failNextCbw = true;

  h.Client(Submit(40, DirOut, DiskOutEp, CbwBytes, Cbw(0xD1, false, 3, 1)));
  h.Client(Submit(41, DirOut, DiskOutEp, BlockBytes, Bytes(data.begin(), data.end())));
  h.Client(Submit(42, DirIn, DiskInEp, CswBytes));  // waits for the read-ahead
  EXPECT_EQ(h.TakeClient().size(), 1u);             // the early CBW
  h.Settle();
  auto c = h.TakeClient();
  std::map<uint32_t, int32_t> status;
  for (const auto& pdu : c) status[SeqOf(pdu)] = StatusOf(pdu);
  EXPECT_EQ(status, (std::map<uint32_t, int32_t>{{41, StatusStall}, {42, StatusStall}}));
  EXPECT_FALSE(h.fast.FastOn());
  EXPECT_EQ(h.Block(3, 1), before);

  // Clearing the endpoint halts does not end the emulated stall; bulk URBs fail at once.
  h.Client(ControlOut(43, 0x02, 1, 0, DiskOutEp));
  h.Client(ControlOut(44, 0x02, 1, 0, 0x80 | DiskInEp));
  h.Settle();
  h.TakeClient();
  h.Client(Submit(45, DirIn, DiskInEp, CswBytes));
  c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(StatusOf(c[0]), StatusStall);
  EXPECT_TRUE(h.toDevice.empty());

  // The mass-storage reset ends it; the retried write goes through normally and lands.
  h.Client(ControlOut(46, 0x21, 0xFF, 0, 0));
  h.Settle();
  EXPECT_EQ(h.disk.resets, 1);
  h.TakeClient();
  h.Client(Submit(47, DirOut, DiskOutEp, CbwBytes, Cbw(0xD2, false, 3, 1)));
  h.Client(Submit(48, DirOut, DiskOutEp, BlockBytes, Bytes(data.begin(), data.end())));
  h.Client(Submit(49, DirIn, DiskInEp, CswBytes));
  h.Settle();
  c = h.TakeClient();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(StatusOf(c[1]), 0);
  EXPECT_TRUE(IsCswFor(c[2], 0xD2));
  EXPECT_EQ(h.Block(3, 1), data);
  EXPECT_TRUE(h.fast.FastOn());  // a good status turns it on again
}

TEST(UsbIpFast, UnlinkOfTheWaitingStatusReadIsAnsweredByTheRelay) {
  Harness h;
  h.Open();
  h.Client(Submit(50, DirOut, DiskOutEp, CbwBytes, Cbw(0xE1, true, 0, 1)));
  h.Client(Submit(51, DirIn, DiskInEp, BlockBytes));
  h.Client(Submit(52, DirIn, DiskInEp, CswBytes));
  h.TakeClient();
  h.Client(CmdUnlinkPdu(53, Devid, 52));
  auto c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(Be32(&c[0][OffCommand]), RetUnlink);
  EXPECT_EQ(SeqOf(c[0]), 53u);
  EXPECT_EQ(StatusOf(c[0]), StatusUnlinked);
  h.Settle();
  // The device saw the relay's unlink of its own read-ahead, never the client's.
  EXPECT_EQ(h.disk.unlinked, (std::vector<uint32_t>{UsbIpFast::FirstOwnSeqnum}));
  c = h.TakeClient();
  ASSERT_EQ(c.size(), 1u);  // the data; the read-ahead's answer is dropped
  EXPECT_EQ(SeqOf(c[0]), 51u);
  EXPECT_FALSE(h.fast.FastOn());
}

TEST(UsbIpFast, HeldBackPdusAreNotLostWhenTheStreamStopsParsing) {
  Harness h;
  h.Open();
  h.Client(Submit(50, DirOut, DiskOutEp, CbwBytes, Cbw(0xE2, true, 0, 1)));
  h.Client(Submit(51, DirIn, DiskInEp, BlockBytes));
  h.Client(Submit(52, DirIn, DiskInEp, CswBytes));
  h.Client(CmdUnlinkPdu(53, Devid, 52));  // the relay's own unlink is now outstanding
  h.toDevice.clear();
  h.Client(GetConfigDescriptor(54));
  EXPECT_TRUE(h.toDevice.empty()) << "held back behind the relay's own unlink";
  Bytes garbage = Header(9, 1, 0, 0, 0);
  std::vector<Bytes> s, c;
  h.fast.FromServer(garbage.data(), garbage.size(), s, c);
  EXPECT_TRUE(h.fast.PassThrough());
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], GetConfigDescriptor(54));
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), garbage);
}

TEST(UsbIpFast, DeviceWithoutAMassStorageInterfaceNeverGoesFast) {
  Harness h(false);
  h.Open();
  EXPECT_TRUE(h.fast.NotMassStorage());
  EXPECT_EQ(h.fast.BulkOutEp(), -1);
  EXPECT_FALSE(h.fast.FastOn());
  // Even traffic that looks like the Bulk-Only Transport goes through unchanged.
  for (uint32_t round = 0; round < 2; ++round) {
    uint32_t seq = 60 + 3 * round;
    h.Client(Submit(seq, DirOut, DiskOutEp, CbwBytes, Cbw(0xF0 + round, true, 1, 1)));
    EXPECT_TRUE(h.TakeClient().empty());  // not answered before the device
    h.Client(Submit(seq + 1, DirIn, DiskInEp, BlockBytes));
    h.Client(Submit(seq + 2, DirIn, DiskInEp, CswBytes));
    h.Settle();
    auto c = h.TakeClient();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_TRUE(IsCswFor(c[2], 0xF0 + round));
    EXPECT_FALSE(h.fast.FastOn());
  }
  for (uint32_t seq : h.disk.submittedSeqnums) EXPECT_LT(seq, UsbIpFast::FirstOwnSeqnum);
}

TEST(UsbIpFast, FastModeIsNeverOnWhenNotAllowedAndStaysOffAfterAnAlternateSetting) {
  {
    Harness h(true, false);
    h.Open();
    EXPECT_EQ(h.fast.BulkInEp(), DiskInEp);
    EXPECT_FALSE(h.fast.FastOn());
  }
  Harness h;
  h.Open();
  ASSERT_TRUE(h.fast.FastOn());
  h.Client(ControlOut(70, 0x01, 11, 1, 0));
  h.Settle();
  EXPECT_FALSE(h.fast.FastOn());
  h.Client(GetConfigDescriptor(71));
  h.Settle();
  EXPECT_FALSE(h.fast.FastOn());
}

}  // namespace
}  // namespace Pylonar::Usb
