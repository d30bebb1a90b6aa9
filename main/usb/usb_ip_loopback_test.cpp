// The relay stage between real sockets: the emulated disk served on loopback, a relay in
// front of it, and on the client side either a scripted client or Debian's usbip tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "main/usb/usb_ip_test_disk.h"
#include "main/usb/usb_recv_rules.h"
#include "platform/process.h"
#include "platform/usbip/usbip_tool.h"
#include "testsupport/helpers.h"

namespace Pylonar::Usb {
namespace {

using namespace Tests;

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(UsbIpLoopback, ScriptedClientReadsAndWritesThroughTheFastPath) {
  DiskServer disk;
  FastRelay relay(disk.Port());
  Client client(relay.Port());
  ASSERT_TRUE(client.Ok());
  ASSERT_TRUE(client.Send(ReqImport()));
  Bytes reply = client.ReadExactly(RepImportBytes);
  ASSERT_EQ(reply.size(), RepImportBytes);
  EXPECT_EQ(Be16(&reply[2]), OpRepImport);
  EXPECT_EQ(Be32(&reply[4]), 0u);
  ASSERT_EQ(StatusOf(client.Urb(GetConfigDescriptor(1))), 0);

  uint32_t seq = 2, tag = 100;
  auto command = [&](bool read, uint32_t lba, uint16_t count, const std::string& data = {}) {
    Bytes cbw = client.Urb(Submit(seq++, DirOut, DiskOutEp, CbwBytes, Cbw(tag, read, lba, count)));
    EXPECT_EQ(LengthOf(cbw), CbwBytes);
    Bytes moved = read ? client.Urb(Submit(seq++, DirIn, DiskInEp, count * BlockBytes))
                       : client.Urb(Submit(seq++, DirOut, DiskOutEp, count * BlockBytes, Bytes(data.begin(), data.end())));
    EXPECT_EQ(StatusOf(moved), 0);
    Bytes csw = client.Urb(Submit(seq++, DirIn, DiskInEp, CswBytes));
    EXPECT_EQ(LengthOf(csw), CswBytes);
    EXPECT_EQ(Le32(&csw[UrbHeaderBytes + 4]), tag);
    ++tag;
    return std::string(moved.begin() + UrbHeaderBytes, moved.end());
  };
  std::string stored = disk.Storage();
  EXPECT_EQ(command(true, 0, 4), stored.substr(0, 4 * BlockBytes));
  std::string data(2 * BlockBytes, 'z');
  command(false, 10, 2, data);
  EXPECT_EQ(command(true, 10, 2), data);
  EXPECT_EQ(disk.Storage().substr(10 * BlockBytes, 2 * BlockBytes), data);
  auto lines = relay.Lines();
  EXPECT_TRUE(Has(lines, "fast path on")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(Has(lines, "fast path off")) << ::testing::PrintToString(lines);
}

TEST(UsbIpLoopback, UsbipToolListsTheDiskThroughTheRelay) {
  auto program = Sys::FindUsbip();
  if (!program) GTEST_SKIP() << "needs usbip (root-owned in /usr/sbin), which is not installed";
  DiskServer disk;
  FastRelay relay(disk.Port());
  auto r = Sys::RunProcess({*program, "--tcp-port", std::to_string(relay.Port()), "list", "-r", "127.0.0.1"},
                           {.timeoutMs = Pylonar::Tests::Scaled(20000)});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2-1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1234:5678"), std::string::npos) << r.out;
  // The device list is not an import: the relay passes the rest through unchanged.
  EXPECT_TRUE(Has(relay.Lines(), "pass-through")) << ::testing::PrintToString(relay.Lines());
}

TEST(UsbIpLoopback, UsbipToolAttachesTheDiskThroughTheRelay) {
  auto program = Sys::FindUsbip();
  if (!program) GTEST_SKIP() << "needs usbip (root-owned in /usr/sbin), which is not installed";
  if (!std::filesystem::exists("/sys/devices/platform/vhci_hcd.0")) {
    GTEST_SKIP() << "the vhci-hcd kernel module is not loaded and cannot be loaded here (this kernel has no "
                    "module tree); attaching is covered by the recording runner and the scripted client";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "attaching needs root";
  DiskServer disk;
  FastRelay relay(disk.Port());
  Sys::UsbipTool tool(*program);
  ASSERT_TRUE(tool.Attach(relay.Port(), DiskBusId));
  auto ports = tool.Ports();
  ASSERT_TRUE(ports);
  std::string needle = ":" + std::to_string(relay.Port()) + "/" + DiskBusId;
  ASSERT_NE(ports->find(needle), std::string::npos) << *ports;
  UsbRecvRules::Record("1234:5678", "Disk", "pc-1", "Test");
  UsbRecvRules::NoteNames("1234:5678", "pc-1", DiskBusId, *ports);
  // The kernel reads the disk as a mass-storage device: the relay goes fast.
  EXPECT_TRUE(relay.logged.WaitUntil([&] { return Has(relay.Lines(), "fast path on"); }, 10000));
  size_t at = ports->rfind("Port ", ports->find(needle));
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(tool.Detach(std::stoi(ports->substr(at + 5, 2))));
}

}  // namespace
}  // namespace Pylonar::Usb
