// USB sharing end to end: the service requests against a scripted Secure socket, the
// sender's relay (UsbIpShare::Serve) and the receiver (UsbIpHost::Handle) over a real device
// link pair, from the emulated disk to a scripted USB/IP client, and the lending and
// automatic sharing on the fake clock.
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/link/test_util.h"
#include "platform/usbip/tcp_table.h"
#include "main/usb/usb_auto.h"
#include "main/usb/usb_ip_host.h"
#include "main/usb/usb_ip_share.h"
#include "main/usb/usb_ip_test_disk.h"
#include "main/usb/usb_lend.h"
#include "main/usb/usb_recv_rules.h"
#include "main/usb/usb_share_service.h"
#include "main/usb/usb_test_service.h"
#include "platform/clock.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Usb {
namespace {

namespace fs = std::filesystem;
namespace PL = Link::PylonarLink;
using Json = nlohmann::json;
using Answer = UsbShareService::Answer;


// Takes numbers rather than a literal, because requests and replies hold zero bytes, at which a
// string built from a C literal would end.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Checks how five-byte replies become answers, code first and then the value with its low byte
// first, and which bytes a bind sends.
TEST(UsbShareService, RequestsAndAnswers) {
  ScriptedService svc;
  struct Case {
    std::string reply;
    Answer answer;
  } cases[] = {
      {B({'k', 0, 0, 0, 0}), {'k', 0}},       {B({'e', 1, 0, 0, 0}), {'e', 1}},
      {B({'e', 255, 255, 255, 255}), {'e', -1}}, {B({'n', 0, 0, 0, 0}), {'n', 0}},
      {B({'f', 0, 0, 0, 0}), {'f', 0}},       {"", {'-', 0}},  // the stream ended
      {B({'k', 0}), {'-', 0}},                 // a short reply is none
  };
  for (const auto& c : cases) {
    // One reply per case, so that a reply left over from one case cannot answer the next.
    svc.replies = {c.reply};
    EXPECT_EQ(svc.service.Request('X', "1-1.2"), c.answer) << c.answer.Text();
  }
  // The id "1-1.2" has five characters, so the length is 5 0, and a zero byte follows each
  // character.
  EXPECT_EQ(svc.Requests().front(), B({'X', 5, 0, '1', 0, '-', 0, '1', 0, '.', 0, '2', 0}));
  EXPECT_TRUE(Answer({'k', 0}).Ok());
  EXPECT_EQ(Answer({'k', 0}).Text(), "Answer { Code = k, Value = 0, Ok = True }");

  // The count is taken first because 'b' alone would not show whether the request had been sent.
  size_t before = svc.Requests().size();
  EXPECT_EQ(svc.service.Request('X', "1-1;reboot"), (Answer{'b', 0}));
  EXPECT_EQ(svc.Requests().size(), before) << "a malformed bus id never reaches the service";

  // The first call is answered with "k"; the second gets an empty reply, which must count as a
  // failure.
  svc.replies = {"k", ""};
  EXPECT_TRUE(svc.service.UnbindAll());
  EXPECT_FALSE(svc.service.UnbindAll());
  EXPECT_EQ(svc.Requests().back(), "Z");
}

// A person who is not root has the service run the attach: the request carries the relay's
// port and the bus id; the answer ends the run, and a refusal says why.
TEST(UsbShareService, TheServiceAttachesForAPersonWhoIsNotRoot) {
  ScriptedService svc;
  svc.replies = {B({'k', 0, 0, 0, 0})};
  // The two bytes of port 0x9C41 differ, so a swapped order would show in the request checked
  // below.
  UsbIpHost::ClientRun run = UsbIpHost::ServiceClient(svc.service, 0x9C41, "1-1.2");
  EXPECT_EQ(run.pid, 0) << "the attach's socket is root's, held by no process seen here";
  // The run ends with code 0 for a 'k' answer, just as a client tool that succeeded would.
  auto ended = run.wait(10000);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->first, 0);
  EXPECT_TRUE(run.ended());
  EXPECT_EQ(svc.Requests().front(), B({'J', 0x41, 0x9C, 5, 0, '1', 0, '-', 0, '1', 0, '.', 0, '2', 0}));

  // For 'e' the tool's own exit code becomes the run's code and is named in the text, here 2. The
  // other refusals, and no reply at all, end with 1 and words of their own.
  struct Case {
    std::string reply;
    int code;
    const char* words;
  } refusals[] = {
      {B({'p', 0, 0, 0, 0}), 1, "port"},
      {B({'m', 0, 0, 0, 0}), 1, "vhci-hcd"},
      {B({'e', 2, 0, 0, 0}), 2, "(2)"},
      {"", 1, "did not answer"},
  };
  for (const auto& c : refusals) {
    svc.replies = {c.reply};
    UsbIpHost::ClientRun r = UsbIpHost::ServiceClient(svc.service, 40000, "3-4");
    auto e = r.wait(10000);
    ASSERT_TRUE(e) << c.words;
    EXPECT_EQ(e->first, c.code) << c.words;
    EXPECT_NE(r.errorText().find(c.words), std::string::npos) << r.errorText();
  }
  // Attach has its own check of the bus id, so it is tested apart from Request's. An id that
  // starts with a dash is malformed too.
  size_t before = svc.Requests().size();
  EXPECT_EQ(svc.service.Attach(40000, "-b"), (Answer{'b', 0}));
  EXPECT_EQ(svc.Requests().size(), before) << "a malformed bus id never reaches the service";
}

TEST(UsbShareService, UnbindRetriesAfterHalfOneTwoAndThreeSeconds) {
  Pylonar::Tests::ScopedFakeClock clock;
  ScriptedService svc;
  std::string failed = B({'e', 1, 0, 0, 0});
  // Five failures use up the first request and one retry for each of the four delays, so the last
  // failure is what Unbind returns.
  svc.replies = {failed, failed, failed, failed, failed};
  EXPECT_EQ(svc.service.Unbind("3-1"), (Answer{'e', 1}));
  ASSERT_EQ(svc.ticks.size(), 5u) << "one request and four retries";
  std::vector<int64_t> gaps;
  // The test does not advance the clock itself, so the differences between requests are the waits
  // made inside Unbind.
  for (size_t i = 1; i < svc.ticks.size(); ++i) gaps.push_back(svc.ticks[i] - svc.ticks[i - 1]);
  EXPECT_EQ(gaps, (std::vector<int64_t>{500, 1000, 2000, 3000}));

  svc.requests.clear();
  // A success on the second request ends the retries: two requests in all, after one wait.
  svc.replies = {failed, B({'k', 0, 0, 0, 0})};
  EXPECT_EQ(svc.service.Unbind("3-1"), (Answer{'k', 0}));
  EXPECT_EQ(svc.Requests().size(), 2u);
  svc.requests.clear();
  svc.replies = {B({'n', 0, 0, 0, 0})};
  EXPECT_EQ(svc.service.Unbind("3-1").Code, 'n');
  EXPECT_EQ(svc.Requests().size(), 1u) << "only a failing tool is asked again";
}

TEST(UsbShareService, TuneCountsPerDevice) {
  ScriptedService svc;
  svc.fallback = "k";
  // The calls on, on and off take the count to 1, 2 and back to 1, so one request is expected so
  // far.
  EXPECT_TRUE(svc.service.Tune(0x0781, 0x5567, true, 0x100000));
  EXPECT_TRUE(svc.service.Tune(0x0781, 0x5567, true, 0x100000));
  EXPECT_TRUE(svc.service.Tune(0x0781, 0x5567, false, 0));
  ASSERT_EQ(svc.Requests().size(), 1u);
  // Vendor 0x0781 is sent as 81 07, product 0x5567 as 67 55 and size 0x100000 as 00 00 10 00.
  EXPECT_EQ(svc.Requests()[0], B({'T', 0x81, 0x07, 0x67, 0x55, 0, 0, 0x10, 0}));
  // The count goes from 1 to 0, which is the off that is sent. It carries the ids but no size.
  EXPECT_TRUE(svc.service.Tune(0x0781, 0x5567, false, 0));
  ASSERT_EQ(svc.Requests().size(), 2u);
  EXPECT_EQ(svc.Requests()[1], B({'t', 0x81, 0x07, 0x67, 0x55}));
  EXPECT_TRUE(svc.service.Tune(0x0781, 0x5567, false, 0)) << "off with nothing counted";
  EXPECT_EQ(svc.Requests().size(), 2u);

  // A refusal for a new device: its count stays at none, so the second on has to reach the
  // service.
  svc.replies = {"e"};
  EXPECT_FALSE(svc.service.Tune(0x1234, 0x0001, true, 0x100000));
  EXPECT_TRUE(svc.service.Tune(0x1234, 0x0001, true, 0x100000)) << "a failed on is not counted";
  // One on for the first device, the refused one and its repeat.
  EXPECT_EQ(svc.Count('T'), 3u);
  svc.service.Tune(0x1234, 0x0001, false, 0);
}

// ---- The sender's device list and port check --------------------------------------------

TEST(UsbIpShare, DevicesFromTheListAndSysfs) {
  // A made-up sysfs tree under the test root takes the place of /sys. Leftovers go first, because
  // create_symlink fails when the link exists.
  fs::path sys = Pylonar::Tests::TestRoot() / "usb-share-sys";
  fs::remove_all(sys);
  fs::path dev = sys / "bus/usb/devices";
  fs::create_directories(dev / "1-1.2");
  fs::create_directories(dev / "3-4");
  fs::create_directories(sys / "bus/usb/drivers/usbip-host");
  // The names end in a line break as sysfs files do, and the expected description has them trimmed
  // and joined by a space.
  std::ofstream(dev / "1-1.2/manufacturer") << "SanDisk\n";
  std::ofstream(dev / "1-1.2/product") << "Cruzer Blade\n";
  // This file and the driver link below are what 3-4 lacks. The first device must therefore come
  // out flagged and with a client, the second with neither.
  std::ofstream(dev / "1-1.2/usbip_status") << "2\n";
  fs::create_symlink(sys / "bus/usb/drivers/usbip-host", dev / "1-1.2/driver");
  std::ofstream(dev / "3-4/product") << "USB Receiver\n";
  // Three entries go in and two come out: "1-1;x" is not a valid bus id. The ids of the second are
  // in upper case and must come back in lower case.
  auto list = UsbIpShare(UsbIpShare::Sources{sys.string()})
                  .Parse("busid=1-1.2#usbid=0781:5567#\nbusid=3-4#usbid=046D:C52B#\nbusid=1-1;x#usbid=1:2#\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Description, "SanDisk Cruzer Blade");
  EXPECT_EQ(list[0].VidPid(), "0781:5567");
  EXPECT_TRUE(list[0].Flagged);
  EXPECT_EQ(list[0].Client, std::optional<std::string>("usbip"));
  EXPECT_FALSE(list[0].HasWordsB());
  EXPECT_EQ(list[1].VidPid(), "046d:c52b");
  EXPECT_FALSE(list[1].Flagged);
  EXPECT_FALSE(list[1].Client);
  EXPECT_TRUE(list[1].HasWordsB()) << "a receiver is never lent without asking";
  // The two devices differ in the result of HasWordsB, and the one for which it is true must not
  // be shared automatically.
  EXPECT_FALSE(UsbAuto::IsEligible(list[1]));
  EXPECT_TRUE(UsbAuto::IsEligible(list[0]));

  // Spaces around either part are allowed. A missing colon, a digit that is not hexadecimal, a
  // third part, empty parts and more than four digits give no ids.
  struct Split {
    const char* text;
    std::optional<std::pair<uint16_t, uint16_t>> ids;
  } splits[] = {{"0781:5567", std::pair<uint16_t, uint16_t>{0x0781, 0x5567}},
                {" 0781 : 5567 ", std::pair<uint16_t, uint16_t>{0x0781, 0x5567}},
                {"07815567", std::nullopt},
                {"0781:55g7", std::nullopt},
                {"1:2:3", std::nullopt},
                {":", std::nullopt},
                {"12345:1", std::nullopt}};
  for (const auto& s : splits) EXPECT_EQ(UsbIpShare::SplitVidPid(s.text), s.ids) << s.text;
}

// Opens a TCP listener on one address and returns its socket, which the caller closes, or -1 if
// the address cannot be bound or listened on.
int ListenOn(int family, const char* address, uint16_t port, bool v6only) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Zeroed so that the IPv6 fields not set below, such as the scope id, hold no stray values when
  // bind reads them.
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET6) {
    // Has to be set before bind. With 1 the socket takes no IPv4 connections, with 0 it may take
    // both.
    int only = v6only ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// In a network namespace of its own, so that port 3240 is the test's.
TEST(UsbIpShare, PortConflictNamesAnotherListenerFromTheSocketTable) {
  // Moves the calling thread into the new namespace for good. Threads and processes it starts
  // afterwards inherit it, which is why the ip command below acts on the same one.
  if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here (needs CAP_SYS_ADMIN)";
  // The loopback interface of a new namespace is down, and without this the connections to it
  // further below would fail.
  ASSERT_EQ(std::system("/usr/sbin/ip link set lo up"), 0);
  // Builds a share that sees the daemon in a fixed state, so no real service has to run or stop.
  const auto withDaemon = [](bool running, pid_t pid) {
    UsbIpShare::Sources sources;
    sources.serviceState = [running, pid] { return std::pair<bool, pid_t>{running, pid}; };
    return UsbIpShare(sources);
  };
  // PortConflict has three results: none when the port is free for the daemon, an empty text when
  // the daemon does not run, and otherwise the path of the program that listens there.
  EXPECT_EQ(withDaemon(true, 999999).PortConflict(), std::nullopt) << "the daemon runs and no one else listens";
  EXPECT_EQ(withDaemon(false, 0).PortConflict(), std::optional<std::string>("")) << "the daemon is stopped";

  // Takes no IPv4 connections, so a check that looked at IPv4 listeners alone would miss it.
  int l = ListenOn(AF_INET6, "::1", 3240, true);  // IPv6 only
  ASSERT_GE(l, 0);
  // This process holds the listener, so the path expected is that of the test program itself.
  EXPECT_EQ(withDaemon(true, 999999).PortConflict(), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(withDaemon(true, ::getpid()).PortConflict(), std::nullopt) << "the listener is the daemon itself";

  // The owner of a connection, as the receiving side checks the client tool.
  uint16_t port = 0;
  int listener = Tests::Listen(&port);
  int c = Tests::Connect(port);
  // The client's end got its port from the system, so it has to be asked for before the owner can
  // be looked up.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(c, reinterpret_cast<sockaddr*>(&local), &len);
  EXPECT_EQ(UsbIpHost::ConnOwner(ntohs(local.sin_port), port), (std::pair<bool, pid_t>{true, ::getpid()}));
  // No connection has this pair of ports, so the first value is false even though the client's
  // port exists.
  EXPECT_FALSE(UsbIpHost::ConnOwner(ntohs(local.sin_port), static_cast<uint16_t>(port + 1)).first);
  ::close(c);
  ::close(listener);
  ::close(l);
}

// ---- Serve and Handle over a device link ----------------------------------------------

// The receiving side's environment: the policy, the client tool and its start.
struct Receiver {
  // Guards the fields that the callbacks change, as they run on the threads of Serve while the
  // test's own thread goes on.
  std::mutex mu;
  std::optional<std::string> policy;  // a refusal when set
  bool toolThere = true;
  std::vector<std::pair<int, std::string>> starts;  // (port, bus id)
  std::vector<std::thread> clients;
  // Runs on a thread of its own for each start and must return by itself, because the destructor
  // joins it.
  std::function<void(uint16_t port)> client;        // what connects to the listener
  // This process by default, since the scripted clients connect from it and the host compares the
  // owner of the connection with the tool it started.
  pid_t clientPid = ::getpid();
  int kills = 0;
  std::vector<std::tuple<int, int, bool>> tunes;

  // Declared last and so destroyed first, which keeps the members used by its callbacks alive for
  // as long as it exists.
  UsbIpHost host{Neighbours()};

  Receiver() {
    UsbIpHost::Policy policy;
    policy.check = [this](const UsbIpHost::ChannelPtr&) {
      std::lock_guard lock(mu);
      // The member has to be named through this, because the constructor's local variable of the
      // same name hides it.
      return this->policy;
    };
    policy.tune = [this](int v, int p, bool on) {
      std::lock_guard lock(mu);
      tunes.emplace_back(v, p, on);
      return true;
    };
    host.SetPolicy(std::move(policy));
  }
  UsbIpHost::Neighbours Neighbours() {
    UsbIpHost::Neighbours n;
    n.findClientTool = [this]() -> std::optional<std::string> {
      if (!toolThere) return std::nullopt;
      return "/usr/sbin/usbip";
    };
    n.startClient = [this](const std::string&, int port, const std::string& busId) {
      std::lock_guard lock(mu);
      starts.emplace_back(port, busId);
      // The thread gets its own copy of the function and the port, so it does not depend on
      // variables of this call.
      if (client) clients.emplace_back([f = client, port] { f(static_cast<uint16_t>(port)); });
      UsbIpHost::ClientRun run;
      run.pid = clientPid;
      // The pretended tool does not end by itself, so a relay ends through its connection, its
      // link or the host.
      run.ended = [] { return false; };
      run.errorText = [] { return std::string(); };
      run.kill = [this] {
        std::lock_guard l(mu);
        ++kills;
      };
      return std::optional<UsbIpHost::ClientRun>(run);
    };
    return n;
  }
  ~Receiver() {
    // Joined before the members go: destroying a std::thread that is still joinable ends the
    // process.
    for (auto& t : clients) t.join();
  }
  // The request dispatcher's part: one attach request, handed to Handle.
  std::future<bool> Serve(const PL::ChannelPtr& channel) {
    // Handle returns when the relay is over, so it needs a thread of its own while the test plays
    // the sender. The future gives its result, or false if the first message is not an attach
    // request.
    return std::async(std::launch::async, [this, channel] {
      auto request = PL::ReceiveJson(*channel);
      if (!request || request->value("type", "") != UsbMsg::AttachType) return false;
      return host.Handle(channel, *request);
    });
  }
};

// The scripted client: import, read the configuration, then READ(10) four blocks.
std::string ImportAndRead(uint16_t port, std::string* failure) {
  Tests::Client client(port);
  // The comma expression stores the reason and then yields an empty string, so the caller has to
  // look at failure to tell an error from empty data.
  if (!client.Ok() || !client.Send(Tests::ReqImport())) return *failure = "no connection", std::string();
  Bytes reply = client.ReadExactly(Tests::RepImportBytes);
  // The four bytes from offset 4 are the status of the import, high byte first, and 0 means
  // success.
  if (reply.size() != Tests::RepImportBytes || Tests::Be32(&reply[4]) != 0) return *failure = "no import", std::string();
  if (Tests::StatusOf(client.Urb(Tests::GetConfigDescriptor(1))) != 0) return *failure = "no configuration", std::string();
  // A disk read takes three transfers in this order: the command out, the data in and the status
  // in. Block 0 and a count of 4 match the first four blocks the test compares.
  Bytes cbw = client.Urb(Tests::Submit(2, Tests::DirOut, Tests::DiskOutEp, Tests::CbwBytes, Tests::Cbw(7, true, 0, 4)));
  Bytes data = client.Urb(Tests::Submit(3, Tests::DirIn, Tests::DiskInEp, 4 * Tests::BlockBytes));
  Bytes csw = client.Urb(Tests::Submit(4, Tests::DirIn, Tests::DiskInEp, Tests::CswBytes));
  // Short data passes here as long as its header is there, as the caller compares the contents;
  // the status block has to be complete.
  if (data.size() < Tests::UrbHeaderBytes || csw.size() != Tests::UrbHeaderBytes + Tests::CswBytes) {
    return *failure = "no data", std::string();
  }
  // Cuts off the header of the URB reply, leaving the blocks.
  return std::string(data.begin() + Tests::UrbHeaderBytes, data.end());
}

TEST(UsbShareEndToEnd, EmulatedDiskReachesTheScriptedClientOverTheLink) {
  Tests::DiskServer disk;
  // The disk server's port stands where the usbipd port goes, so the sender's relay connects to
  // the emulated disk.
  const UsbIpShare sharing(UsbIpShare::Sources{"/sys", {}, disk.Port(), {}});
  Receiver rx;
  // Carries the result from the client's thread. A failure travels in the same string, so the
  // comparison below prints its reason.
  std::promise<std::string> read;
  rx.client = [&read](uint16_t port) {
    std::string failure;
    std::string data = ImportAndRead(port, &failure);
    read.set_value(failure.empty() ? data : "failed: " + failure);
  };
  auto pair = Pylonar::Tests::Link::Handshake();
  // The receiver has to be waiting on another thread first, because the sender's Serve below
  // blocks until the share is over.
  auto handled = rx.Serve(pair.Server);
  std::string longName(100, 'n');
  bool started = false;
  auto reason = sharing.Serve(pair.Client, Tests::DiskBusId, longName, [&] { started = true; }, "1234:5678");
  // No reason means that the share ran and ended, rather than being refused.
  EXPECT_EQ(reason, std::nullopt);
  EXPECT_TRUE(started);
  EXPECT_TRUE(handled.get());
  std::string data = read.get_future().get();
  // Compared with the disk's own storage, so the blocks have crossed both relays and the link
  // unchanged.
  EXPECT_EQ(data, disk.Storage().substr(0, 4 * Tests::BlockBytes));
  ASSERT_EQ(rx.starts.size(), 1u);
  EXPECT_EQ(rx.starts[0].second, Tests::DiskBusId);
  EXPECT_GT(rx.starts[0].first, 0);
  EXPECT_TRUE(rx.tunes.empty()) << "the sender asks for no fast path, so nothing is tuned";
  auto seen = UsbRecvRules::All();
  ASSERT_FALSE(seen.empty());
  // The newest entry comes first, so entries that other tests left in the settings do not matter.
  EXPECT_EQ(seen[0].DeviceKey, "1234:5678");
  EXPECT_EQ(seen[0].Name, std::string(80, 'n')) << "the name arrives cut to 80 characters";
  // Looked at after handled.get(), when Handle has returned and must have taken back both the
  // relay and the in-use mark.
  EXPECT_FALSE(rx.host.IsReceiving());
  EXPECT_FALSE(UsbRecvRules::IsInUse("1234:5678", "client-id"));
}

TEST(UsbShareEndToEnd, RefusalsReachTheSender) {
  // The three cases are refused for different causes, and the sender must receive the matching
  // reason word for word.
  struct Case {
    const char* what;
    std::function<void(Receiver&)> set;
    const char* reason;
  } cases[] = {
      {"policy", [](Receiver& r) { r.policy = "receiving is off"; }, UsbMsg::NotAllowed},
      {"blocked", [](Receiver&) { UsbRecvRules::SetDeviceBlocked("1234:5678", true); }, UsbMsg::DeviceBlocked},
      {"tool missing", [](Receiver& r) { r.toolThere = false; }, UsbMsg::ClientMissing},
  };
  for (const auto& c : cases) {
    // A new receiver for each case, so a policy or a missing tool does not carry over to the next.
    Receiver rx;
    c.set(rx);
    auto pair = Pylonar::Tests::Link::Handshake();
    auto handled = rx.Serve(pair.Server);
    bool started = false;
    auto reason = UsbIpShare().Serve(pair.Client, "2-1", "Disk", [&] { started = true; }, "1234:5678");
    EXPECT_EQ(reason, std::optional<std::string>(c.reason)) << c.what;
    EXPECT_FALSE(handled.get()) << c.what;
    // The callback belongs to a running share, so a refusal must not call it, and the client tool
    // must not be started either.
    EXPECT_FALSE(started) << c.what;
    EXPECT_TRUE(rx.starts.empty()) << c.what;
    // The block list is in the settings and outlives the receiver. Left in place, it would refuse
    // this key in later tests.
    UsbRecvRules::SetDeviceBlocked("1234:5678", false);
  }

  // A request that the sender's own check would stop, sent as it is.
  Receiver rx;
  auto pair = Pylonar::Tests::Link::Handshake();
  auto handled = rx.Serve(pair.Server);
  // Written to the link by hand, past UsbIpShare. The bus id carries a space and an option for the
  // tool, so the receiver has to judge it by itself and must not pass it on.
  PL::SendJson(*pair.Client, {{"type", UsbMsg::AttachType}, {UsbMsg::BusId, "2-1 -r 10.0.0.1"}, {UsbMsg::Name, "x"}});
  auto reply = PL::ReceiveJson(*pair.Client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value(UsbMsg::Reason, ""), UsbMsg::Malformed);
  EXPECT_FALSE(handled.get());
}

TEST(UsbShareEndToEnd, AFifthDeviceFromOneSenderIsRefusedUntilOneEnds) {
  Receiver rx;
  // Keeps the client sockets open until the end, because a closed one would end its relay and free
  // a place too early.
  std::vector<int> held;
  std::mutex heldMu;
  rx.client = [&](uint16_t port) {
    int fd = Tests::Connect(port);
    std::lock_guard lock(heldMu);
    held.push_back(fd);
  };
  // All from one sender: every pair's client has the id "client-id".
  struct Lent {
    Pylonar::Tests::Link::LinkedPair pair;
    std::future<bool> handled;
  };
  auto attach = [&](const char* busId) {
    Lent l{Pylonar::Tests::Link::Handshake(), {}};
    l.handled = rx.Serve(l.pair.Server);
    // Asks for the fast path, so that the missing tune calls further down are due to vendor 0 and
    // not to the request.
    PL::SendJson(*l.pair.Client, {{"type", UsbMsg::AttachType}, {UsbMsg::BusId, busId}, {UsbMsg::Name, busId}, {UsbMsg::Fast, 1},
                                  {UsbMsg::Vendor, 0}, {UsbMsg::Product, 1}});
    auto reply = PL::ReceiveJson(*l.pair.Client);
    // Joins the reply's type and reason with a space. An acceptance has no reason, which is why
    // the text expected for it ends in a space.
    return std::pair{std::move(l), reply ? reply->value("type", "") + " " + reply->value(UsbMsg::Reason, "") : "none"};
  };
  std::vector<Lent> running;
  // The changes are checked as differences from this value, so its start does not matter.
  const uint32_t changes = rx.host.RelayChanges();
  // Four relays from the same sender id are accepted, which is the limit the fifth request then
  // meets.
  for (const char* id : {"1-1", "1-2", "1-3", "1-4"}) {
    auto [l, answer] = attach(id);
    EXPECT_EQ(answer, std::string(UsbMsg::AcceptType) + " ") << id;
    running.push_back(std::move(l));
  }
  EXPECT_TRUE(rx.host.IsReceiving());
  EXPECT_EQ(rx.host.RelayChanges(), changes + 4) << "each relay registered moves the count";
  auto [fifth, refused] = attach("1-5");
  EXPECT_EQ(refused, std::string(UsbMsg::RefuseType) + " " + UsbMsg::TooMany);
  EXPECT_FALSE(fifth.handled.get());
  EXPECT_EQ(rx.host.RelayChanges(), changes + 4) << "a refused device registers no relay";
  EXPECT_TRUE(rx.tunes.empty()) << "vendor 0 is never tuned";

  running[0].pair.Client->Dispose();  // the first lending ends
  // Waits until Handle has returned. Without this the next request could arrive while the place of
  // the first relay is still taken.
  EXPECT_TRUE(running[0].handled.get());
  auto [again, accepted] = attach("1-5");
  EXPECT_EQ(accepted, std::string(UsbMsg::AcceptType) + " ");
  running.push_back(std::move(again));

  rx.host.DropSender("client-id");
  // Starts at 1 because the result of the first was already taken, and a std::future gives its
  // result once.
  for (size_t i = 1; i < running.size(); ++i) EXPECT_TRUE(running[i].handled.get());
  EXPECT_FALSE(rx.host.IsReceiving());
  // One ended, one more registered, the drop, and the four relays it ended.
  EXPECT_EQ(rx.host.RelayChanges(), changes + 11);
  for (int fd : held) ::close(fd);
}

TEST(UsbShareEndToEnd, AForeignClientOfTheListenerIsRejected) {
  Receiver rx;
  // Forked before this test starts a thread, so the child is a plain process that waits to be
  // killed.
  pid_t other = ::fork();  // the started client tool, which never connects
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  // The host is told that the tool is the child, while the connection comes from this process. The
  // owner therefore does not match.
  rx.clientPid = other;
  int fd = -1;
  rx.client = [&fd](uint16_t port) { fd = Tests::Connect(port); };  // this process comes first
  auto pair = Pylonar::Tests::Link::Handshake();
  auto handled = rx.Serve(pair.Server);
  auto reason = UsbIpShare().Serve(pair.Client, "2-1", "Disk", nullptr, "");
  // The sender learns that the attach failed, not that a stranger connected.
  EXPECT_EQ(reason, std::optional<std::string>(UsbMsg::AttachFailed));
  EXPECT_FALSE(handled.get());
  EXPECT_EQ(rx.kills, 1) << "the started tool is stopped";
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  if (fd >= 0) ::close(fd);
}

// The lending side hands usbipd nothing but the import of the lent device: a device list or
// the import of another bus id usbip-host holds ends the share before usbipd sees a byte.
TEST(UsbShareEndToEnd, APeerMayImportOnlyTheLentDevice) {
  struct Case {
    const char* what;
    Bytes request;
  };
  // The lent device is "3-1". The last request names "3-11", which a comparison of the first three
  // characters alone would let through.
  const Case cases[] = {
      {"device list", Tests::ReqDevlist()},
      {"another bound device", Tests::ReqImport("2-1")},
      {"a bus id the lent one begins", Tests::ReqImport("3-11")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Atomic because the server's thread adds to it while the test's thread reads it.
    std::atomic<size_t> seen{0};
    Tests::LoopbackServer usbipd([&seen](int fd) {
      uint8_t buf[4096];
      // Counts what arrives until the connection closes, so even a single byte passed on would
      // show.
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) seen += static_cast<size_t>(n);
    });
    const UsbIpShare sharing(UsbIpShare::Sources{"/sys", {}, usbipd.Port(), {}});
    Receiver rx;
    std::promise<size_t> answered;
    rx.client = [&](uint16_t port) {
      Tests::Client client(port);
      client.Send(c.request);
      // Reads up to a reply header. A count of 0 says that the connection ended without an answer.
      answered.set_value(client.ReadExactly(Tests::OpHeaderBytes).size());
    };
    auto pair = Pylonar::Tests::Link::Handshake();
    auto handled = rx.Serve(pair.Server);
    auto reason = sharing.Serve(pair.Client, "3-1", "Disk", nullptr, "");
    EXPECT_EQ(reason, std::optional<std::string>(UsbIpShare::FailedReason));
    // Waits for the receiver to finish before the counts are compared; its result does not matter
    // here.
    handled.get();
    EXPECT_EQ(answered.get_future().get(), 0u) << "no answer reaches the peer";
    EXPECT_EQ(seen.load(), 0u) << "usbipd saw the request";
  }
}

TEST(UsbIpShare, FirstRequestIsTheImportOfTheLentBusId) {
  using R = UsbIpShare::FirstRequest;
  Bytes import = Tests::ReqImport("3-1"), list = Tests::ReqDevlist();
  // A full-length request with the USB/IP import code 0x8003 in bytes 2 and 3. The bus id field
  // after the eight header bytes has no zero to end it.
  Bytes full(Tests::ReqImportBytes, 0);
  full[2] = 0x80, full[3] = 0x03;
  std::fill(full.begin() + 8, full.end(), '1');  // a bus id field with no end
  struct Case {
    const char* what;
    Bytes bytes;
    R result;
  };
  // The verdict is Incomplete while the bytes could still become the import of "3-1", and Refused
  // once they cannot, which for a device list is after four bytes. A complete import is Allowed
  // even when more data has arrived with it.
  const Case cases[] = {
      {"nothing yet", {}, R::Incomplete},
      {"the header begun", Bytes(import.begin(), import.begin() + 3), R::Incomplete},
      {"the bus id begun", Bytes(import.begin(), import.end() - 1), R::Incomplete},
      {"the import", import, R::Allowed},
      {"the import and the first URB", Tests::Concat(import, Tests::GetConfigDescriptor(1)), R::Allowed},
      {"a device list's code", Bytes(list.begin(), list.begin() + 4), R::Refused},
      {"a URB first", Tests::GetConfigDescriptor(1), R::Refused},
      {"another bus id", Tests::ReqImport("3-2"), R::Refused},
      {"a longer bus id", Tests::ReqImport("3-1.1"), R::Refused},
      {"a bus id without its end", full, R::Refused},
  };
  for (const Case& c : cases) EXPECT_EQ(UsbIpShare::CheckFirstRequest(c.bytes.data(), c.bytes.size(), "3-1"), c.result) << c.what;
}

// ---- Lending --------------------------------------------------------------------------

struct Lender {
  // Guards opens and pairs, which the callback of openChannel fills while the test may be reading
  // them.
  std::mutex mu;
  // With openAtOnce false the completion callbacks wait here, and a test calls one when its
  // channel is to open.
  std::vector<std::function<void(UsbLend::ChannelPtr)>> opens;
  Pylonar::Tests::EventCount asked;  // raised after each open that waits is kept
  std::optional<std::string> conflict;
  bool openAtOnce = true;
  std::vector<Pylonar::Tests::Link::LinkedPair> pairs;
  std::function<std::optional<std::string>(const UsbLend::ChannelPtr&, const std::function<void()>&)> serve;

  ScriptedService svc;
  UsbIpShare share;
  // Comes after share and svc because it is built from both; being destroyed before them, it does
  // not outlive what it refers to.
  UsbLend lend{share, svc.service, Neighbours()};

  UsbLend::Neighbours Neighbours() {
    UsbLend::Neighbours n;
    n.portConflict = [this] { return conflict; };
    n.openChannel = [this](const Link::Peer&, int kind, std::function<void(UsbLend::ChannelPtr)> done) {
      EXPECT_EQ(kind, 1);
      if (openAtOnce) {
        auto pair = Pylonar::Tests::Link::Handshake();
        {
          std::lock_guard lock(mu);
          // Keeps both ends of the link, so the peer's end does not go away when this callback
          // returns.
          pairs.push_back(pair);
        }
        // Called with the mutex released, so that what the lending does next may use the lender's
        // lock.
        done(pair.Client);
        return;
      }
      {
        std::lock_guard lock(mu);
        opens.push_back(std::move(done));
      }
      // Raised after the callback is stored, so a waiter that wakes up finds it in opens.
      asked.Add();
    };
    n.serve = [this](const UsbLend::ChannelPtr& ch, const std::string&, const std::string&,
                     const std::function<void()>& started, const std::string&) {
      // Without a script the share ends at once, with no reason given.
      return serve ? serve(ch, started) : std::nullopt;
    };
    return n;
  }
  // The lending asked for its channel.
  bool WaitForOpen() {
    return asked.WaitUntil([this] {
      std::lock_guard lock(mu);
      return !opens.empty();
    });
  }
  // Waits for the lendings to end before the members go, as they still call the scripted service
  // and the callbacks.
  ~Lender() { lend.JoinAll(); }
};

// Waits on the link until it closes, as a relay does.
std::optional<std::string> UntilClosed(const UsbLend::ChannelPtr& ch) {
  // Receive throws once the link is closed, and that is the one way out of the loop. The empty
  // result stands for an ordinary end.
  try {
    for (;;) PL::Receive(*ch);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Unless flagged, the device must be bound before it is lent. The instance id is the bus id, a
// slash and the ids, and the ids after the slash are what the lending shows as VidPid.
UsbIpShare::Device Stick(bool flagged = false) {
  UsbIpShare::Device d;
  d.BusId = "1-1.2";
  d.Description = "Stick";
  d.InstanceId = "1-1.2/0781:5567";
  d.Flagged = flagged;
  return d;
}

Link::Peer PeerNamed(const std::string& id) {
  Link::Peer p;
  p.Id = id;
  p.Name = "PC " + id;
  return p;
}

TEST(UsbLend, AttachedLendingRunsUntilReturnedAndUnbinds) {
  Lender lender;
  ScriptedService& svc = lender.svc;
  // Reports the attach first and then holds the link, so the lending stays in its running state
  // until it is returned.
  lender.serve = [](const UsbLend::ChannelPtr& ch, const std::function<void()>& started) {
    started();
    return UntilClosed(ch);
  };
  auto result = lender.lend.Lend(PeerNamed("pc-2"), Stick(), false);
  // The result is there as soon as the device is attached, while serve is still waiting on the
  // link.
  EXPECT_EQ(result.get(), (UsbLend::Result{std::nullopt, 0}));
  auto lending = lender.lend.Snapshot("1-1.2");
  ASSERT_TRUE(lending);
  // The tests here see state 1 while the channel opens, 2 while the peer has yet to attach and 3
  // once it has.
  EXPECT_EQ(lending->State, 3);
  EXPECT_EQ(lending->VidPid, "0781:5567");
  EXPECT_TRUE(lender.lend.IsLending("pc-2"));
  // One device has one lending at a time, so a second peer is refused. It must not cause a second
  // bind either, as the count of 'X' below shows.
  EXPECT_EQ(lender.lend.Lend(PeerNamed("pc-3"), Stick(), false).get(), (UsbLend::Result{UsbLend::AlreadyLent, 0}));

  lender.lend.ReturnAll("pc-2");
  // The unbind happens while the lending winds up, so the counts are final only after this.
  lender.lend.JoinAll();
  EXPECT_FALSE(lender.lend.Find("1-1.2"));
  EXPECT_EQ(svc.Count('X'), 1u);
  EXPECT_EQ(svc.Count('x'), 1u) << "the binding of the lending is undone";
}

TEST(UsbLend, FailuresBeforeTheChannel) {
  // A conflict stops the lending before the bind, so it has 0 binds. The number in the result is
  // the value of the bind's answer, such as 2 for 'e' with 2. In the last case 'e' with 1 on a
  // flagged device counts as already bound: the lending goes on, but leaves that binding in place.
  struct Case {
    const char* what;
    std::optional<std::string> conflict;
    std::string bindReply;
    bool flagged;
    UsbLend::Result result;
    size_t binds, unbinds;
  } cases[] = {
      {"port taken", std::string("/usr/bin/other"), "", false, {std::string(UsbLend::PortTaken) + "/usr/bin/other", 0}, 0, 0},
      {"daemon stopped", std::string(), "", false, {std::string(UsbLend::UsbipdStopped), 0}, 0, 0},
      {"bind failed", std::nullopt, B({'e', 2, 0, 0, 0}), false, {std::string(UsbLend::BindFailed), 2}, 1, 0},
      {"tool missing", std::nullopt, B({'n', 0, 0, 0, 0}), false, {std::string(UsbLend::ToolMissing), 0}, 1, 0},
      {"not privileged", std::nullopt, B({'f', 0, 0, 0, 0}), false, {std::string(UsbLend::ServiceUnusable), 0}, 1, 0},
      {"no service", std::nullopt, "", false, {std::string(UsbLend::ServiceUnusable), 0}, 1, 0},
      {"already shared", std::nullopt, B({'e', 1, 0, 0, 0}), true, {std::nullopt, 0}, 1, 0},
  };
  for (const auto& c : cases) {
    Lender lender;
    ScriptedService& svc = lender.svc;
    lender.conflict = c.conflict;
    // Reached by the last case alone: it attaches and closes the link at once, so the lending ends
    // by itself.
    lender.serve = [](const UsbLend::ChannelPtr& ch, const std::function<void()>& started) {
      started();
      ch->Dispose();
      return std::nullopt;
    };
    svc.replies = {c.bindReply};
    EXPECT_EQ(lender.lend.Lend(PeerNamed("pc-2"), Stick(c.flagged), false).get(), c.result) << c.what;
    lender.lend.JoinAll();
    EXPECT_EQ(svc.Count('X'), c.binds) << c.what;
    EXPECT_EQ(svc.Count('x'), c.unbinds) << c.what << ": only an owned binding is undone";
    EXPECT_FALSE(lender.lend.Find("1-1.2")) << c.what;
  }
}

TEST(UsbLend, TimeOutsOnTheFakeClock) {
  Pylonar::Tests::ScopedFakeClock clock;
  {
    // The channel does not open within 25 s; when it opens later it is closed at once.
    Lender lender;
    ScriptedService& svc = lender.svc;
    lender.openAtOnce = false;
    auto result = lender.lend.Lend(PeerNamed("pc-2"), Stick(), false);
    // The clock may move only after the lending has asked for its channel; otherwise the time
    // could pass before the wait has begun.
    ASSERT_TRUE(lender.WaitForOpen());
    // Stopping 1 ms short and then adding that one shows that the limit is 25000 ms exactly.
    clock->Advance(24999);
    // This wait runs on real time, not on the fake clock. It gives a wrong early result 50 ms to
    // show up.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock->Advance(1);
    EXPECT_EQ(result.get(), (UsbLend::Result{UsbLend::TimedOut, 0}));
    auto late = Pylonar::Tests::Link::Handshake();
    // The channel opens after the lending has given up. Nobody would use it, so it has to be
    // closed here instead of leaking.
    lender.opens[0](late.Client);
    EXPECT_TRUE(PL::IsClosed(*late.Client));
    lender.lend.JoinAll();
    // The device was bound before the channel was asked for, so giving up has to undo that too.
    EXPECT_EQ(svc.Count('x'), 1u);
  }
  {
    // The peer accepts the channel but never attaches: closed after 40 000 ms.
    Lender lender;
    ScriptedService& svc = lender.svc;
    // Does not call started, so the lending stays in state 2 until its time runs out and the link
    // is closed.
    lender.serve = [](const UsbLend::ChannelPtr& ch, const std::function<void()>&) { return UntilClosed(ch); };
    auto result = lender.lend.Lend(PeerNamed("pc-2"), Stick(), false);
    // Waits for both the state and a pending timer. If the clock moved before the timer was set,
    // the limit would count from a later time.
    ASSERT_TRUE(clock->WaitForTimers([&] {
      auto l = lender.lend.Snapshot("1-1.2");
      return l && l->State == 2 && clock->PendingTimers() > 0;
    }));
    clock->Advance(39999);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock->Advance(1);
    EXPECT_EQ(result.get(), (UsbLend::Result{UsbLend::TimedOut, 0}));
    lender.lend.JoinAll();
    EXPECT_EQ(svc.Count('x'), 1u);
  }
}

TEST(UsbLend, ReturnWhileOpeningClosesTheChannelOnceItOpens) {
  Lender lender;
  ScriptedService& svc = lender.svc;
  lender.openAtOnce = false;
  auto result = lender.lend.Lend(PeerNamed("pc-2"), Stick(), false);
  ASSERT_TRUE(lender.WaitForOpen());
  EXPECT_EQ(lender.lend.Snapshot("1-1.2")->State, 1);
  // There is no channel to close yet, so the return has to be remembered until the open completes.
  lender.lend.Return("1-1.2");
  auto pair = Pylonar::Tests::Link::Handshake();
  lender.opens[0](pair.Client);
  // The caller is told Returned rather than success or a time-out, although the channel did open
  // in the end.
  EXPECT_EQ(result.get(), (UsbLend::Result{UsbLend::Returned, 0}));
  lender.lend.JoinAll();
  EXPECT_TRUE(PL::IsClosed(*pair.Client));
  EXPECT_EQ(svc.Count('x'), 1u);
}

// ---- Automatic sharing ------------------------------------------------------------------

struct AutoRig {
  // Guards what the callbacks share with the test, because the rounds of UsbAuto may run on
  // another thread.
  std::mutex mu;
  std::vector<std::string> lentTo;
  std::vector<std::pair<std::string, bool>> notices;
  std::vector<UsbIpShare::Device> devices;
  // The tests alter this number to make the next tick look at the devices again; the 7 is just a
  // start.
  int32_t size = 7;
  UsbLend::Result answer{std::nullopt, 0};
  // Their addresses tell the viewers apart; the values are not used.
  int owner1 = 0, owner2 = 0;
  std::atomic<bool> usable{true};

  UsbIpShare sharing;
  UsbShareService service;
  // Has no neighbours of its own, because lend is replaced below and no device is really lent.
  UsbLend lending{sharing, service, {}};
  std::unique_ptr<UsbAuto> share;

  AutoRig() {
    // Marks the ids of Stick for automatic sharing. The setting is global, so the destructor
    // clears it again.
    Base::Prefs::SetListC({"0781:5567"});
    UsbAuto::Neighbours n;
    n.usable = [this] { return usable.load(); };
    n.list = [this] {
      std::lock_guard lock(mu);
      return std::optional<std::vector<UsbIpShare::Device>>(devices);
    };
    n.usbIdListSize = [this] {
      std::lock_guard lock(mu);
      return size;
    };
    n.lend = [this](const Link::Peer& peer, const UsbIpShare::Device&, bool autoShared) {
      EXPECT_TRUE(autoShared);
      std::promise<UsbLend::Result> p;
      std::lock_guard lock(mu);
      lentTo.push_back(peer.Id);
      // The result is set before the future is handed back, so a round does not wait for an
      // answer.
      p.set_value(answer);
      return p.get_future().share();
    };
    n.notify = [this](const std::string& text, bool ok) {
      std::lock_guard lock(mu);
      notices.emplace_back(text, ok);
    };
    share = std::make_unique<UsbAuto>(std::move(n), lending, sharing);
  }
  ~AutoRig() {
    // Ends the sharing first, while the members its callbacks use and the marked list are still
    // there.
    share.reset();
    Base::Prefs::SetListC({});
  }
  std::vector<std::string> Lent() {
    std::lock_guard lock(mu);
    return lentTo;
  }
};

TEST(UsbAuto, LendsToTheLatestViewerOnce) {
  Pylonar::Tests::ScopedFakeClock clock;
  AutoRig rig;
  // Has the marked ids but also a client, so it is taken and must be passed over.
  UsbIpShare::Device used = Stick();
  used.BusId = "2-1";
  used.Client = "usbip";  // attached by a client already
  UsbIpShare::Device other = Stick();
  other.BusId = "2-2";
  other.InstanceId = "2-2/1234:0001";  // not marked
  rig.devices = {used, other, Stick()};
  // Makes both viewers' first rounds come to nothing, so the lending seen later must come from a
  // tick.
  rig.usable = false;  // the service is not ready while the viewers connect
  rig.share->Begin(&rig.owner1, PeerNamed("pc-a"), "A");
  // Waits for the round to finish, so that an empty list means nothing was lent and not that
  // nothing has run yet.
  rig.share->Join();
  rig.share->Begin(&rig.owner2, PeerNamed("pc-b"), "B");
  rig.share->Join();
  EXPECT_TRUE(rig.Lent().empty());
  rig.usable = true;
  // The service is ready now, but this viewer is known already, so Begin alone must not lend.
  rig.share->Begin(&rig.owner2, PeerNamed("pc-b"), "B");  // once per viewer: no new round
  rig.share->Join();
  EXPECT_TRUE(rig.Lent().empty());
  {
    std::lock_guard lock(rig.mu);
    rig.size = 9;  // a device came: the next tick checks
  }
  clock->Advance(2000);
  rig.share->Join();
  EXPECT_EQ(rig.Lent(), std::vector<std::string>{"pc-b"}) << "to the viewer that began last, the marked free device only";
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_TRUE(rig.notices[0].second);
  EXPECT_NE(rig.notices[0].first.find("Stick"), std::string::npos) << rig.notices[0].first;

  {
    std::lock_guard lock(rig.mu);
    // Another change of the list makes the next tick check again, yet the device was lent before
    // and is still there.
    rig.size = 10;
  }
  clock->Advance(2000);
  rig.share->Join();
  EXPECT_EQ(rig.Lent().size(), 1u) << "lent once while it stays present";
  // The viewer that began first remains. The device must not move on to it while it stays plugged
  // in.
  rig.share->End(&rig.owner2);
  {
    std::lock_guard lock(rig.mu);
    rig.size = 11;
  }
  clock->Advance(2000);
  rig.share->Join();
  EXPECT_EQ(rig.Lent().size(), 1u);
}

TEST(UsbAuto, APluggedDeviceFollowsAfterTheNextTick) {
  Pylonar::Tests::ScopedFakeClock clock;
  AutoRig rig;
  rig.share->Begin(&rig.owner1, PeerNamed("pc-a"), "A");
  rig.share->Join();
  // There is no device yet when the viewer connects, so its first round has nothing to lend.
  EXPECT_TRUE(rig.Lent().empty());
  {
    std::lock_guard lock(rig.mu);
    rig.devices = {Stick()};
    rig.size = 8;
  }
  // The ticks are 2000 ms apart: the new device is not noticed after 1999 ms, but is 1 ms later.
  clock->Advance(1999);
  rig.share->Join();
  EXPECT_TRUE(rig.Lent().empty());
  clock->Advance(1);
  rig.share->Join();
  EXPECT_EQ(rig.Lent(), std::vector<std::string>{"pc-a"});
}

TEST(UsbAuto, PolicyRefusalsAreRetriedFourTimesThenShownOnce) {
  Pylonar::Tests::ScopedFakeClock clock;
  AutoRig rig;
  rig.devices = {Stick()};
  // A refusal by the peer's policy may be lifted shortly, which is why it is tried again instead
  // of shown at once.
  rig.answer = {std::string(UsbMsg::NotAllowed), 0};
  rig.share->Begin(&rig.owner1, PeerNamed("pc-a"), "A");
  rig.share->Join();
  // Tries fall at 0, 3000, 6000, 9000 and 12000 ms. Pass number n starts with n tries made and
  // ends by setting off the next, so the four passes lead to five tries.
  for (int retry = 1; retry <= 4; ++retry) {
    EXPECT_EQ(rig.Lent().size(), static_cast<size_t>(retry));
    EXPECT_TRUE(rig.notices.empty());
    clock->Advance(2999);
    rig.share->Join();
    EXPECT_EQ(rig.Lent().size(), static_cast<size_t>(retry)) << "3000 ms apart";
    clock->Advance(1);
    rig.share->Join();
  }
  EXPECT_EQ(rig.Lent().size(), 5u);
  // The one notice comes with the last refusal; the loop has checked that none was shown before
  // it.
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_FALSE(rig.notices[0].second);
  // Ten more retry intervals pass without a try, so the device is given up while it stays plugged
  // in.
  clock->Advance(30000);
  rig.share->Join();
  EXPECT_EQ(rig.Lent().size(), 5u) << "no more tries in this presence";
}

}  // namespace
}  // namespace Pylonar::Usb
