#include "service/usb_bind.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/nftables/nft.h"
#include "platform/usbip/usbip_tool.h"
#include "service/net_test_netns.h"
#include "service/parameters.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

// Replaces the whole content, since the stream truncates an existing file. A path that goes
// through a link under block/ writes the disk's file in the device tree.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Gives the first line without its newline, so "32\n" compares equal to "32"; a file that cannot
// be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// A sysfs of one machine: a USB stick 0781:5567 with two disks (sdb, sdc) behind a hub
// port, and a SATA disk sda that belongs to no USB device.
struct SysfsFixture {
  // Holds the root of the made tree, which the binder gets as its sysfs path.
  fs::path sys;
  explicit SysfsFixture(const fs::path& at) : sys(at) {
    // The tree of an earlier test is removed first: its links would make create_symlink throw, and
    // its raised values would be taken for starting values.
    fs::remove_all(sys);
    fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2";
    // The hub carries ids of its own, so a walk up from a disk passes 0781:5567 first and
    // 05e3:0610 above it.
    WriteFile(sys / "devices/pci0000:00/0000:00:14.0/usb1/1-1/idVendor", "05e3\n");  // the hub
    WriteFile(sys / "devices/pci0000:00/0000:00:14.0/usb1/1-1/idProduct", "0610\n");
    WriteFile(usb / "idVendor", "0781\n");
    WriteFile(usb / "idProduct", "5567\n");
    // Both disks are logical units of the same stick, 6:0:0:0 and 6:0:0:1, so one request for the
    // device has to change two queues.
    for (auto [disk, lun] : {std::pair{"sdb", "0"}, std::pair{"sdc", "1"}}) {
      fs::path blk = usb / "1-1.2:1.0/host6/target6:0:0" / (std::string("6:0:0:") + lun) / "block" / disk;
      WriteFile(blk / "queue/max_sectors_kb", "32\n");
      WriteFile(blk / "queue/max_hw_sectors_kb", "32767\n");
      fs::create_directories(sys / "block");
      // The link's target is relative to the directory that holds the link, as in a real sysfs,
      // and leads into devices/, where the ids of the parent devices are found.
      fs::create_symlink(fs::relative(blk, sys / "block"), sys / "block" / disk);
    }
    fs::path sata = sys / "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    WriteFile(sata / "queue/max_sectors_kb", "32\n");
    // Relies on the loop above having created the block directory.
    fs::create_symlink(fs::relative(sata, sys / "block"), sys / "block" / "sda");
  }
  fs::path Value(const std::string& disk) const { return sys / "block" / disk / "queue/max_sectors_kb"; }
};

struct Recorder {
  std::vector<std::vector<std::string>> runs;
  // A negative code stands for a run that hit its time limit. Each run takes one code from the
  // front, so {3} affects one run and the next exits with 0 again.
  std::vector<int> codes;  // exit codes to give, in order; then 0
  bool toolThere = true;
  bool portClosed = true;
  bool moduleLoads = true;
  std::vector<std::string> modules;
  std::vector<uid_t> listeners;  // the users holding the asked port
  std::vector<std::string> log;
};

// Builds a new sysfs tree and a new binder for every test and clears both stored records, which
// are kept outside the binder and would otherwise carry over from one test to the next.
class UsbBindTest : public testing::Test {
 protected:
  // The program's service root is set for every test (parameters_test.cpp).
  void SetUp() override {
    WriteUsbBound({});
    WriteUsbXfer({});
    // Must come before Make, which reads the tree's root from it.
    sysfs_ = std::make_unique<SysfsFixture>(Tests::TestRoot() / "usb-sys");
    binder_ = Make();
  }
  // Each call gives a further binder on the same Recorder, the same tree and the same stored
  // records; a second one therefore plays the next helper process.
  std::shared_ptr<UsbBinder> Make() {
    UsbBindConfig c;
    c.findUsbip = [this]() -> std::optional<std::string> {
      if (!rec_.toolThere) return std::nullopt;
      return "/usr/sbin/usbip";
    };
    c.run = [this](const std::vector<std::string>& argv, const Sys::ProcessOptions& o) {
      // Every run of the tool through this fixture must carry the 30 second limit, whatever the
      // verb.
      EXPECT_EQ(o.timeoutMs, 30000);
      rec_.runs.push_back(argv);
      Sys::ProcessResult r;
      r.started = true;
      r.exitCode = 0;
      if (!rec_.codes.empty()) {
        r.exitCode = rec_.codes.front();
        rec_.codes.erase(rec_.codes.begin());
      }
      // The code stays negative as well, so the binder sees both signs of a run that did not end
      // by itself.
      if (r.exitCode < 0) r.timedOut = true;
      return r;
    };
    c.closePort = [this](std::string* why) {
      if (!rec_.portClosed) *why = "no packet filter";
      return rec_.portClosed;
    };
    c.sysfs = sysfs_->sys;
    c.loadModule = [this](const std::string& m) {
      rec_.modules.push_back(m);
      return rec_.moduleLoads;
    };
    // The port is ignored: the same list answers for whichever port is asked, so a port refused in
    // spite of a matching owner was refused for its number.
    c.listenerUsers = [this](uint16_t) -> std::optional<std::vector<uid_t>> { return rec_.listeners; };
    return std::make_shared<UsbBinder>(c, [this](const char* w, const char* d, uint32_t n) {
      // A line is the word, the detail if there is one, and the number: "usb-unbind 1-2 3" with a
      // detail, "usb-leftover 2" without.
      rec_.log.push_back(std::string(w) + (d && *d ? std::string(" ") + d : "") + " " + std::to_string(n));
    });
  }
  bool Logged(const std::string& line) const {
    return std::find(rec_.log.begin(), rec_.log.end(), line) != rec_.log.end();
  }
  // Declared before the binder and so destroyed after it, because the binder's callbacks reach it
  // through the fixture.
  Recorder rec_;
  std::unique_ptr<SysfsFixture> sysfs_;
  std::shared_ptr<UsbBinder> binder_;
};

// The limits shown by the table: numbers of up to three digits without a leading zero (999-999
// passes, 1-1234 does not), and up to six port numbers after the bus (2-1.4.2.1.3.7 has six,
// 1-1.2.3.4.5.6.7 has seven).
TEST_F(UsbBindTest, BusIdTableGuardsTheArgumentVector) {
  struct Case {
    const char* busId;
    bool valid;
  } cases[] = {
      {"1-1", true},          {"3-12", true},        {"999-999", true},      {"1-1.2.3", true},
      {"2-1.4.2.1.3.7", true}, {"1-1234", false},    {"1-a", false},         {"1-", false},
      {"1-2.", false},        {"0-1", false},         {"01-1", false},        {"1-1.2.3.4.5.6.7", false},
      {"1-1 -r", false},      {"-b", false},          {"1-1;reboot", false},  {"", false},
  };
  for (const auto& c : cases) {
    rec_.runs.clear();
    auto res = binder_->Bind(c.busId);
    if (c.valid) {
      EXPECT_EQ(res, (std::pair<char, uint32_t>{'k', 0})) << c.busId;
      ASSERT_EQ(rec_.runs.size(), 1u) << c.busId;
      EXPECT_EQ(rec_.runs[0], (std::vector<std::string>{"/usr/sbin/usbip", "bind", "-b", c.busId}));
    } else {
      // A refused id gives 'b' before any process is started, for Unbind as well as for Bind.
      EXPECT_EQ(res, (std::pair<char, uint32_t>{'b', 0})) << c.busId;
      EXPECT_TRUE(rec_.runs.empty()) << c.busId;
      EXPECT_EQ(binder_->Unbind(c.busId).first, 'b') << c.busId;
    }
  }
  // The five valid ids in the order they were bound; the refused ones left no trace.
  EXPECT_EQ(ReadUsbBound(), (std::vector<std::string>{"1-1", "3-12", "999-999", "1-1.2.3", "2-1.4.2.1.3.7"}));
  binder_->Bind("1-1");
  EXPECT_EQ(ReadUsbBound().size(), 5u) << "a bus id is recorded once";
}

// Attaching a received device: only from a relay the asker holds, with a bus id of the right
// shape, the module loaded first; every argument has its fixed place.
TEST_F(UsbBindTest, AttachTakesOnlyTheAskersRelayAndAValidBusId) {
  const uid_t me = 1000, other = 1001;
  struct Case {
    const char* what;
    uint16_t port;
    const char* busId;
    // Every holder of the port must be the asker: {me, me} passes, while {me, other} and an empty
    // list are refused.
    std::vector<uid_t> listeners;
    bool tool, module;
    char reply;
  } cases[] = {
      {"the asker's relay", 40123, "1-1.2", {me}, true, true, 'k'},
      {"the asker's relay on IPv4 and IPv6", 40123, "3-4", {me, me}, true, true, 'k'},
      {"another user's listener", 40123, "1-1", {other}, true, true, 'p'},
      {"a port shared with another user", 40123, "1-1", {me, other}, true, true, 'p'},
      {"no listener", 40123, "1-1", {}, true, true, 'p'},
      {"usbipd's own port", 3240, "1-1", {me}, true, true, 'p'},
      {"a system port", 80, "1-1", {me}, true, true, 'p'},
      {"an option for a bus id", 40123, "-h", {me}, true, true, 'b'},
      {"a second command", 40123, "1-1;reboot", {me}, true, true, 'b'},
      {"an option after the bus id", 40123, "1-1 --remote=10.0.0.9", {me}, true, true, 'b'},
      {"an empty bus id", 40123, "", {me}, true, true, 'b'},
      {"no tool", 40123, "1-1", {me}, false, true, 'n'},
      {"no vhci-hcd", 40123, "1-1", {me}, true, false, 'm'},
  };
  for (const auto& c : cases) {
    // Runs and modules are cleared for each row, so the checks below see what this one Attach did.
    rec_.runs.clear();
    rec_.modules.clear();
    rec_.listeners = c.listeners;
    rec_.toolThere = c.tool;
    rec_.moduleLoads = c.module;
    auto res = binder_->Attach(me, c.port, c.busId);
    EXPECT_EQ(res.first, c.reply) << c.what;
    if (c.reply == 'k') {
      ASSERT_EQ(rec_.runs.size(), 1u) << c.what;
      // The remote address is fixed to loopback, and the port and the bus id are each one whole
      // argument, so no text from the asker is split into further words.
      EXPECT_EQ(rec_.runs[0], (std::vector<std::string>{"/usr/sbin/usbip", "--tcp-port", std::to_string(c.port), "attach",
                                                        "-r", "127.0.0.1", "-b", c.busId}))
          << c.what;
      EXPECT_EQ(rec_.modules, std::vector<std::string>{"vhci-hcd"}) << c.what;
    } else {
      EXPECT_TRUE(rec_.runs.empty()) << c.what;
    }
  }
  // The tool's failure is told with its exit code.
  rec_.listeners = {me};
  // The last row of the table left moduleLoads false, which would turn the next reply into 'm'.
  rec_.toolThere = true;
  rec_.moduleLoads = true;
  rec_.codes = {1};
  EXPECT_EQ(binder_->Attach(me, 40123, "1-1"), (std::pair<char, uint32_t>{'e', 1}));
  // A bind loads usbip-host first.
  rec_.modules.clear();
  // The list was emptied just before, since the attach above had added vhci-hcd to it.
  binder_->Bind("1-1");
  EXPECT_EQ(rec_.modules, std::vector<std::string>{"usbip-host"});
}

// A listener on a free loopback port: (descriptor, port), -1 when none could be made.
std::pair<int, uint16_t> LoopbackListener() {
  // The port in the address stays 0, so the kernel picks a free one and getsockname writes it back
  // into the same structure. The caller owns the descriptor and has to close it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(a.sin_port)};
}

// The kernel's socket table decides whose relay a port is.
TEST_F(UsbBindTest, AttachReadsTheListenersOwnerFromTheKernel) {
  auto [fd, port] = LoopbackListener();
  ASSERT_GE(fd, 0);
  // listenerUsers is left unset on purpose, so the default lookup runs; the tool and the module
  // are replaced, and the reply then depends on who holds the port.
  UsbBindConfig c;
  c.findUsbip = [] { return std::optional<std::string>("/usr/sbin/usbip"); };
  c.run = [](const std::vector<std::string>&, const Sys::ProcessOptions&) {
    Sys::ProcessResult r;
    r.started = true;
    r.exitCode = 0;
    return r;
  };
  c.loadModule = [](const std::string&) { return true; };
  UsbBinder binder(c, [](const char*, const char*, uint32_t) {});
  EXPECT_EQ(binder.Attach(::getuid(), port, "1-1").first, 'k');
  // The listener is the same and only the asker differs, so this 'p' comes from comparing the user
  // ids.
  EXPECT_EQ(binder.Attach(::getuid() + 1, port, "1-1").first, 'p');
  ::close(fd);
  EXPECT_EQ(binder.Attach(::getuid(), port, "1-1").first, 'p') << "no listener any more";
}

// The real modules and tool: an attach of a device nothing serves fails in the tool, not
// before it, where vhci-hcd can be loaded.
TEST(UsbAttachHere, TheModuleLoadsOrTheTestSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "loading vhci-hcd needs root";
  if (!Sys::FindUsbip()) GTEST_SKIP() << "no root-owned usbip here (package usbip)";
  if (!LoadKernelModule("vhci-hcd"))
    GTEST_SKIP() << "vhci-hcd cannot be loaded here (no module for this kernel, or no modprobe); the request and "
                    "its refusals are checked by AttachTakesOnlyTheAskersRelayAndAValidBusId";
  auto [fd, port] = LoopbackListener();
  ASSERT_GE(fd, 0);
  // Nothing is set, so the real tool, module loader and listener lookup are used.
  UsbBindConfig c;
  UsbBinder binder(c, [](const char*, const char*, uint32_t) {});
  // The listener answers nothing and closes: the tool runs and fails.
  std::thread closer([fd = fd] {
    // Waits until the tool connects and then hangs up, so the tool meets the end of the connection
    // instead of waiting for an answer.
    int conn = ::accept(fd, nullptr, nullptr);
    if (conn >= 0) ::close(conn);
  });
  auto res = binder.Attach(::getuid(), port, "1-1");
  ::shutdown(fd, SHUT_RDWR);
  // If the tool never connected, the shutdown has woken the waiting accept, so the join returns.
  // The descriptor is closed after the join, so the thread cannot use a number that has been given
  // to something else.
  closer.join();
  ::close(fd);
  // 'e' means that the tool ran and failed; a refusal before it would have been 'p', 'n' or 'm'.
  EXPECT_EQ(res.first, 'e');
}

TEST_F(UsbBindTest, FailuresRecordNothingAndAnUnbindAlwaysDropsTheRecord) {
  rec_.codes = {1};
  EXPECT_EQ(binder_->Bind("1-2"), (std::pair<char, uint32_t>{'e', 1}));
  rec_.codes = {-1};
  EXPECT_EQ(binder_->Bind("1-2"), (std::pair<char, uint32_t>{'e', 0xFFFFFFFFu})) << "no end in time";
  EXPECT_TRUE(ReadUsbBound().empty());

  rec_.portClosed = false;
  rec_.runs.clear();
  EXPECT_EQ(binder_->Bind("1-2"), (std::pair<char, uint32_t>{'e', 0xFFFFFFFFu}));
  EXPECT_TRUE(rec_.runs.empty()) << "nothing is bound while 3240 is open to the network";
  // The guard's own reason becomes the detail of the log line, so the cause of the refused bind
  // can be read there.
  EXPECT_TRUE(Logged("usb-port-closed no packet filter 1"));
  rec_.portClosed = true;

  rec_.toolThere = false;
  EXPECT_EQ(binder_->Bind("1-2"), (std::pair<char, uint32_t>{'n', 0}));
  EXPECT_EQ(binder_->Unbind("1-2"), (std::pair<char, uint32_t>{'n', 0}));
  rec_.toolThere = true;

  // A bind that works is needed first, so that there is a record for the failing unbind to drop.
  ASSERT_EQ(binder_->Bind("1-2").first, 'k');
  // The exit code 3 reaches both the reply and the log, and the record goes all the same.
  rec_.codes = {3};
  EXPECT_EQ(binder_->Unbind("1-2"), (std::pair<char, uint32_t>{'e', 3}));
  EXPECT_TRUE(ReadUsbBound().empty());
  EXPECT_TRUE(Logged("usb-unbind 1-2 3"));
}

TEST_F(UsbBindTest, HelperStartUnbindsLeftoversAfterTheDisplayCleanUp) {
  WriteUsbBound({"1-1", "2-3.1"});
  // Written straight into the parameters, past WriteUsbBound, so that it is the reading that has
  // to drop it.
  UpdateParams([](ParamsDoc& doc) { doc["UsbBound"].push_back("1-1;x"); });  // a damaged entry is dropped
  std::vector<std::string> order;
  SecureFeatures f;
  // Set before AddUsbFeatures, which must keep a clean-up that is already there and add its own to
  // it; the check of `order` shows that it still ran.
  f.clearLeftovers = [&] { order.push_back("display"); };
  AddUsbFeatures(f, binder_);
  f.clearLeftovers();
  EXPECT_EQ(order, std::vector<std::string>{"display"});
  // Two and not three: the damaged entry is not counted, and no run is made for it.
  EXPECT_TRUE(Logged("usb-leftover 2"));
  ASSERT_EQ(rec_.runs.size(), 2u);
  EXPECT_EQ(rec_.runs[1], (std::vector<std::string>{"/usr/sbin/usbip", "unbind", "-b", "2-3.1"}));
  EXPECT_TRUE(ReadUsbBound().empty());

  rec_.log.clear();
  EXPECT_TRUE(f.usbUnbindAll()) << "Z answers k with nothing recorded";
  EXPECT_TRUE(rec_.log.empty());
}

// The asked bytes are clamped, then divided by 1024 and rounded down: 4096 becomes 65535 and gives
// 63, 1048576 gives 1024, and 16777216 becomes 2097120 and gives 2047.
TEST_F(UsbBindTest, RaiseIsClampedAndRestored) {
  struct Case {
    uint32_t asked;
    uint32_t kb;
  } cases[] = {{4096, 63}, {0, 63}, {1048576, 1024}, {16777216, 2047}};
  for (const auto& c : cases) {
    EXPECT_EQ(binder_->XferOn(0x0781, 0x5567, c.asked), 'k') << c.asked;
    EXPECT_EQ(ReadFile(sysfs_->Value("sdb")), std::to_string(c.kb)) << c.asked;
    EXPECT_EQ(ReadFile(sysfs_->Value("sdc")), std::to_string(c.kb)) << c.asked;
    EXPECT_EQ(ReadFile(sysfs_->Value("sda")), "32") << "another disk is never touched";
    // The second request must not replace the record: the value to go back to is still 32, which
    // the checks after XferOff rely on.
    EXPECT_EQ(binder_->XferOn(0x0781, 0x5567, 4096), 'k') << "already recorded: nothing changes";
    EXPECT_EQ(ReadFile(sysfs_->Value("sdb")), std::to_string(c.kb));
    binder_->XferOff(0x0781, 0x5567);
    EXPECT_EQ(ReadFile(sysfs_->Value("sdb")), "32") << c.asked;
    EXPECT_EQ(ReadFile(sysfs_->Value("sdc")), "32") << c.asked;
    EXPECT_TRUE(ReadUsbXfer().empty());
  }
  EXPECT_EQ(binder_->XferOn(0x0781, 0x0001, 1048576), 'e') << "no disk of that device";
  // The id in the log is the vendor and the product as four hex digits each, 0x0781 and 0x0001.
  EXPECT_TRUE(Logged("usb-xfer-key 07810001 2"));
}

TEST_F(UsbBindTest, ValuesSetByOthersAreNeverChanged) {
  WriteFile(sysfs_->Value("sdb"), "2048\n");  // set before, above the asked size
  // The request is for 1024 KiB: sdb at 2048 is kept and logged, while sdc goes from 32 to 1024
  // and is recorded.
  EXPECT_EQ(binder_->XferOn(0x0781, 0x5567, 1048576), 'k');
  EXPECT_TRUE(Logged("usb-xfer-kept sdb 2048"));
  EXPECT_EQ(ReadFile(sysfs_->Value("sdc")), "1024");
  ASSERT_EQ(ReadUsbXfer().size(), 1u) << "only the raised disk is recorded";

  // The record says 1024 was written but the disk now holds 512, so XferOff leaves it alone and
  // logs the value it found.
  WriteFile(sysfs_->Value("sdc"), "512\n");  // changed by someone after the raise
  binder_->XferOff(0x0781, 0x5567);
  EXPECT_EQ(ReadFile(sysfs_->Value("sdb")), "2048");
  EXPECT_EQ(ReadFile(sysfs_->Value("sdc")), "512");
  EXPECT_TRUE(Logged("usb-xfer-changed sdc 512"));

  // The stick was pulled and its disk name now belongs to another disk with the same value.
  WriteFile(sysfs_->Value("sdb"), "32\n");
  ASSERT_EQ(binder_->XferOn(0x0781, 0x5567, 1048576), 'k');
  // The link is resolved to the real directory first, so that the new sdb link points straight at
  // the SATA disk and does not depend on the sda link.
  fs::path other = fs::canonical(sysfs_->sys / "block/sda");
  fs::remove(sysfs_->sys / "block/sdb");
  fs::create_symlink(other, sysfs_->sys / "block/sdb");
  // This writes the SATA disk's file through the new link. The value now equals the recorded 1024,
  // so comparing values cannot tell the disks apart; only the device above the disk can.
  WriteFile(sysfs_->Value("sdb"), "1024\n");
  binder_->XferOff(0x0781, 0x5567);
  EXPECT_EQ(ReadFile(sysfs_->Value("sdb")), "1024") << "another device's disk is never touched";
}

TEST_F(UsbBindTest, HelperStartRestoresRaisedDisks) {
  ASSERT_EQ(binder_->XferOn(0x0781, 0x5567, 1048576), 'k');
  // The first binder does no clean-up, so the new one has nothing but the stored records to work
  // from.
  auto next = Make();  // a helper started after a crash
  SecureFeatures f;
  AddUsbFeatures(f, next);
  f.clearLeftovers();
  // The number counts disks, not devices: sdb and sdc belong to one stick.
  EXPECT_TRUE(Logged("usb-xfer-leftover 2"));
  EXPECT_EQ(ReadFile(sysfs_->Value("sdb")), "32");
  EXPECT_EQ(ReadFile(sysfs_->Value("sdc")), "32");
  EXPECT_TRUE(ReadUsbXfer().empty());
}

// A connection to `to`:3240 from `from`, waited for at most 1500 ms.
bool Reaches(const char* from, const char* to) {
  // Non-blocking, so that a connection whose packets are dropped ends at the poll's limit and not
  // at the kernel's much longer one.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &a.sin_addr);
  // Port 0 leaves the source port to the kernel; the bind is there to fix the source address,
  // which the input rule looks at.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return false;
  }
  // The same structure is reused, now for the destination.
  a.sin_port = htons(3240);
  ::inet_pton(AF_INET, to, &a.sin_addr);
  int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  bool ok = rc == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection makes the socket ready too, so SO_ERROR has to be 0 before it counts as
    // reached; a poll that times out returns 0 and gives false.
    ok = ::poll(&p, 1, 1500) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(s);
  return ok;
}

// A listener on tcp/3240 of every address, standing in for usbipd; -1 when it cannot be made.
int ListenOnUsbipPort() {
  // Nobody accepts on this socket: the kernel completes connections into the queue of 16, which is
  // enough for Reaches to succeed.
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address is the wildcard, so the listener takes connections on the LAN address as
  // well as on loopback.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(3240);
  if (::bind(l, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(l, 16) != 0) {
    ::close(l);
    return -1;
  }
  return l;
}

TEST(UsbPortGuard, DropsEveryoneButLoopbackInANamespace) {
  PYLONAR_ENTER_NETNS();
  Tests::Ip({"link", "add", "lan0", "type", "veth", "peer", "name", "lan0p"});
  Tests::Ip({"addr", "add", "10.77.0.1/24", "dev", "lan0"});
  Tests::Ip({"link", "set", "lan0", "up"});
  Tests::Ip({"link", "set", "lan0p", "up"});
  int l = ListenOnUsbipPort();
  ASSERT_GE(l, 0);
  // Without this check a false result further down could come from a broken set-up and not from
  // the rules.
  ASSERT_TRUE(Reaches("10.77.0.1", "10.77.0.1")) << "reachable from the LAN address before";

  std::string why;
  if (!Sys::Nft().Usable()) GTEST_SKIP() << "no nftables here";
  // The relay's user is the user running the test, so the output rule lets the loopback check
  // below through.
  ASSERT_TRUE(NftUsbPortGuard(::getuid())(&why)) << why;
  ASSERT_TRUE(NftUsbPortGuard(::getuid())(&why)) << "again: " << why;
  EXPECT_TRUE(Reaches("127.0.0.1", "127.0.0.1"));
  // The packet stays inside the machine, but its source is not a loopback address, and the rule
  // goes by the source.
  EXPECT_FALSE(Reaches("10.77.0.1", "10.77.0.1"));
  Sys::Nft nft;
  auto list = nft.Run(nlohmann::json::array(
      {{{"list", {{"chain", {{"family", "inet"}, {"table", "pylonar"}, {"name", "usbip"}}}}}}}));
  ASSERT_TRUE(list.ok) << list.error;
  int rules = 0;
  // The listing also holds items that are not rules; contains gives 0 for those and 1 for each
  // rule.
  for (const auto& item : list.output) rules += item.contains("rule");
  EXPECT_EQ(rules, 2) << "a second call does not add more rules";
  ::close(l);
}

// Whether a process of `uid` reaches 127.0.0.1:3240 (a child that takes the uid and connects).
bool ReachesAs(uid_t uid) {
  pid_t child = ::fork();
  // The group is changed first, because setgid would fail once setuid has given up root. The exit
  // code carries the answer: 0 reached, 1 not reached, 90 the ids could not be taken. _exit keeps
  // the child from running the parent's exit handlers.
  if (child == 0) {
    // Only calls that are safe after fork in a threaded process.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    ::_exit(Reaches("127.0.0.1", "127.0.0.1") ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 90 is reported as a failure, since a child that kept the old user would otherwise
  // read as a port that is closed to `uid`.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 90) << "the child could not take uid " << uid;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Over loopback only the relay's user reaches usbipd: any other local user, root too, does not.
TEST(UsbPortGuard, OnLoopbackOnlyTheRelaysUserReachesThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking other uids needs root";
  PYLONAR_ENTER_NETNS();
  int l = ListenOnUsbipPort();
  ASSERT_GE(l, 0);
  // Plain numbers are enough: setuid and the rule work on ids and need no account with that name.
  const uid_t relay = 64101, other = 64102;
  ASSERT_TRUE(ReachesAs(other)) << "every user reaches the port before";
  if (!Sys::Nft().Usable()) GTEST_SKIP() << "no nftables here";
  std::string why;
  ASSERT_TRUE(NftUsbPortGuard(relay)(&why)) << why;
  ASSERT_TRUE(NftUsbPortGuard(relay)(&why)) << "again: " << why;
  EXPECT_TRUE(ReachesAs(relay));
  EXPECT_FALSE(ReachesAs(other));
  // This runs in the test process itself, still as root, so the rule has no exception for user 0.
  EXPECT_FALSE(Reaches("127.0.0.1", "127.0.0.1")) << "root is another user too";
  Sys::Nft nft;
  auto list = nft.Run(nlohmann::json::array(
      {{{"list", {{"chain", {{"family", "inet"}, {"table", "pylonar"}, {"name", UsbOutChain}}}}}}}));
  ASSERT_TRUE(list.ok) << list.error;
  int rules = 0;
  for (const auto& item : list.output) rules += item.contains("rule");
  // One rule in the output chain covers every user but the relay's, and the repeated call must
  // leave it at one.
  EXPECT_EQ(rules, 1) << "a second call does not add more rules";
  ::close(l);
}

}  // namespace
}  // namespace Pylonar::Service
