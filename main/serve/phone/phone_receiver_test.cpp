#include "main/serve/phone/phone_receiver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/link/rdp_peers.h"
#include "main/link/requests.h"
#include "main/link/rtc_services.h"
#include "main/link/test_util.h"
#include "main/network/this_pc.h"
#include "testsupport/test_env.h"

namespace Pylonar::Link {
namespace {

namespace fs = std::filesystem;
namespace PL = PylonarLink;
using Note = PhoneLink::Note;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A receiver behind the request server on one end of a loopback link; the test is the phone
// on the other end.
class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    downloads_ = fs::path(Tests::TestRoot()) / "downloads" / "inbox";
    fs::create_directories(downloads_);
    host_.downloads = [this] { return downloads_; };
    host_.post = [this](const Note& n) {
      std::lock_guard lock(mu_);
      if (n.kind != Note::Kind::Receiving) notes_.push_back(n);
    };
    host_.lastText = [this](const std::string& t) {
      std::lock_guard lock(mu_);
      lastText_ = t;
    };
    Base::Platform::SetWriteClipboardText([this](const std::string& t) {
      std::lock_guard lock(mu_);
      clipboard_.push_back(t);
    });
    Base::Platform::SetWriteClipboardImage([this](const std::vector<uint8_t>& b) {
      std::lock_guard lock(mu_);
      pictures_.push_back(b);
    });
  }
  void TearDown() override {
    if (pair_.Client) pair_.Client->Dispose();
    if (served_.valid()) served_.wait();
    Base::Platform::SetWriteClipboardText(nullptr);
    Base::Platform::SetWriteClipboardImage(nullptr);
  }
  // Starts the request server with a fresh receiver and gives the phone's end.
  PL::Channel& Phone() {
    if (pair_.Client) {
      pair_.Client->Dispose();
      served_.wait();
    }
    pair_ = Tests::Link::Handshake("link-id", "Pixel", "Desk PC");
    auto server = pair_.Server;
    served_ = std::async(std::launch::async, [this, server] {
      PhoneReceiver receiver(host_);
      try {
        PL::Serve(server, receiver);
      } catch (...) {
      }
    });
    return *pair_.Client;
  }
  std::vector<Note> Notes() {
    std::lock_guard lock(mu_);
    return notes_;
  }
  static PL::Outgoing Memory(const std::string& name, const std::string& folder, std::string content) {
    PL::Outgoing o;
    o.Name = name;
    o.Folder = folder;
    o.Size = static_cast<int64_t>(content.size());
    o.Open = [content] { return MemoryReadStream(std::vector<uint8_t>(content.begin(), content.end())); };
    return o;
  }

  fs::path downloads_;
  PhoneReceiver::Host host_;
  Tests::Link::LinkedPair pair_;
  std::future<void> served_;
  std::mutex mu_;
  std::vector<Note> notes_;
  std::vector<std::string> clipboard_;
  std::vector<std::vector<uint8_t>> pictures_;
  std::string lastText_;
};

TEST_F(ReceiverTest, FilesTakeFreeNamesAndHostilePathsStayInTheDownloadFolder) {
  { std::ofstream(downloads_ / "a.txt") << "old"; }
  auto& phone = Phone();
  const auto count = PL::SendFiles(phone,
                                   {Memory("a.txt", "", "new"), Memory("../../evil.txt", "../../up", "bad"),
                                    Memory("/etc/passwd", "/abs/../x", "root")},
                                   [](size_t, int64_t) { return true; }, false, {});
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Read(downloads_ / "a.txt"), "old") << "an existing file is never replaced";
  EXPECT_EQ(Read(downloads_ / "a (1).txt"), "new");
  // Nothing lands beside or above the download folder.
  for (const auto& e : fs::recursive_directory_iterator(downloads_.parent_path())) {
    const auto rel = fs::relative(e.path(), downloads_);
    if (e.is_regular_file()) {
      EXPECT_NE(rel.begin()->string(), "..") << e.path();
    }
  }
  auto notes = Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, Note::Kind::Files);
  EXPECT_EQ(notes[0].Device, "Pixel");
  EXPECT_EQ(notes[0].Folder, downloads_.string());
  ASSERT_EQ(notes[0].Names.size(), 3u);
  EXPECT_EQ(notes[0].Names[0], "a (1).txt") << "the note names the file as stored";
}

TEST_F(ReceiverTest, AnInterruptedTransferResumesFromItsPartialFile) {
  std::string content(700'000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  auto& phone = Phone();
  auto file = Memory("b.bin", "trip", content);
  // The phone gives up after its first frame: the partial copy stays.
  EXPECT_THROW(PL::SendFiles(phone, {file}, [](size_t, int64_t sent) { return sent == 0; }, true, {}), std::exception);
  PL::ReceiveJson(phone);  // the batch's answer
  PL::SendText(phone, "sync");  // answered once the server has finished the batch
  EXPECT_FALSE(fs::exists(downloads_ / "trip" / "b.bin"));
  PhoneReceiver probe(host_);
  const int64_t held = probe.ResumeOffset(file.Id(), "b.bin", file.Size);
  EXPECT_GT(held, 0);
  EXPECT_LT(held, file.Size);
  // The same transfer again goes on from there and ends with the whole file.
  auto& again = Phone();
  int64_t resent = 0;
  PL::SendFiles(again, {file}, [](size_t, int64_t) { return true; }, true, [&](int64_t n) { resent += n; });
  EXPECT_EQ(resent, file.Size - held) << "only the rest was sent";
  EXPECT_EQ(Read(downloads_ / "trip" / "b.bin"), content);
  EXPECT_EQ(probe.ResumeOffset(file.Id(), "b.bin", file.Size), 0) << "no partial copy is left";
}

// An unfinished file is removed from the folder it was created in, as that folder was opened:
// a later open that fails, a folder name that is a link, or a folder moved and replaced by a
// link meanwhile never makes the clean-up remove anything else.
TEST_F(ReceiverTest, CleanUpRemovesOnlyTheFilesTheBatchCreated) {
  const fs::path outside = downloads_.parent_path() / "outside";
  fs::create_directories(outside);
  for (const char* n : {"secret.txt", "moved.txt"}) std::ofstream(outside / n) << "keep";
  fs::create_directory_symlink(outside, downloads_ / "dl-link");
  PhoneReceiver receiver(host_);
  auto write = [](const std::unique_ptr<IWriteStream>& s) { s->Write(reinterpret_cast<const uint8_t*>("x"), 1); };

  write(receiver.OpenFile("secret.txt", 1, "", "", 0));
  receiver.CloseFile("secret.txt", true);
  EXPECT_THROW(receiver.OpenFile("secret.txt", 1, "dl-link", "", 0), std::exception);
  receiver.CloseFile("secret.txt", false);
  EXPECT_EQ(Read(outside / "secret.txt"), "keep");
  EXPECT_EQ(Read(downloads_ / "secret.txt"), "x");

  fs::create_directory(downloads_ / "sub");
  write(receiver.OpenFile("moved.txt", 2, "sub", "", 0));
  fs::rename(downloads_ / "sub", downloads_ / "sub-was");
  fs::create_directory_symlink(outside, downloads_ / "sub");
  receiver.CloseFile("moved.txt", false);
  EXPECT_EQ(Read(outside / "moved.txt"), "keep");
  EXPECT_FALSE(fs::exists(downloads_ / "sub-was" / "moved.txt")) << "the unfinished file itself is gone";

  { std::ofstream(downloads_ / "cut.txt") << "mine"; }
  write(receiver.OpenFile("cut.txt", 5, "", "", 0));
  receiver.CloseFile("cut.txt", false);
  EXPECT_EQ(Read(downloads_ / "cut.txt"), "mine");
  EXPECT_FALSE(fs::exists(downloads_ / "cut (1).txt"));
}

TEST_F(ReceiverTest, ClipboardWritesFollowTheSettings) {
  struct Case {
    const char* key;
    bool on;
    std::function<void(PL::Channel&)> send;
    Note::Kind kind;
    bool written;
  };
  const std::vector<Case> cases = {
      {PhoneReceiver::TextToClipboardKey, true, [](PL::Channel& c) { PL::SendText(c, "hello"); }, Note::Kind::Text, true},
      {PhoneReceiver::TextToClipboardKey, false, [](PL::Channel& c) { PL::SendText(c, "hello"); }, Note::Kind::Text, false},
      {PhoneReceiver::ClipboardSyncKey, true, [](PL::Channel& c) { PL::SendClipboard(c, "copied"); }, Note::Kind::Clip, true},
      {PhoneReceiver::ClipboardSyncKey, false, [](PL::Channel& c) { PL::SendClipboard(c, "copied"); }, Note::Kind::Clip, false},
      {PhoneReceiver::ClipboardSyncKey, true, [](PL::Channel& c) { PL::SendClipboard(c, ""); }, Note::Kind::Clip, false},
      {PhoneReceiver::PictureToClipboardKey, true, [](PL::Channel& c) { PL::SendPicture(c, {1, 2, 3, 4}, "p.png"); },
       Note::Kind::Picture, true},
      {PhoneReceiver::PictureToClipboardKey, false, [](PL::Channel& c) { PL::SendPicture(c, {1, 2, 3, 4}, "p.png"); },
       Note::Kind::Picture, false},
  };
  auto& phone = Phone();
  for (const auto& c : cases) {
    Base::Prefs::SetBool(c.key, c.on);
    {
      std::lock_guard lock(mu_);
      notes_.clear();
      clipboard_.clear();
      pictures_.clear();
    }
    c.send(phone);
    std::lock_guard lock(mu_);
    const bool written = !clipboard_.empty() || !pictures_.empty();
    EXPECT_EQ(written, c.written) << c.key << " " << c.on;
    EXPECT_EQ(notes_.size(), c.written ? 1u : 0u) << c.key << " " << c.on;
    if (c.written) {
      EXPECT_EQ(notes_[0].kind, c.kind);
    }
  }
  std::lock_guard lock(mu_);
  EXPECT_EQ(lastText_, "hello") << "a text is remembered even when it is not put on the clipboard";
}

TEST(PhoneReceiverWake, HardwareAddressesPortsAndTargets) {
  struct Case {
    std::string mac;
    bool ok;
  };
  for (const auto& c : std::vector<Case>{{"aa-bb-cc-dd-ee-ff", true}, {"aabb.ccdd.eeff", true},
                                         {"AA:BB:CC:DD:EE:FF", true}, {"aa:bb:cc", false}, {"", false},
                                         {"aa:bb:cc:dd:ee:ff:00", false}}) {
    auto packet = PhoneReceiver::WakePacket(c.mac);
    ASSERT_EQ(packet.has_value(), c.ok) << c.mac;
    if (!packet) continue;
    ASSERT_EQ(packet->size(), 102u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ((*packet)[i], 0xFF);
    EXPECT_EQ((*packet)[6], 0xAA);
    EXPECT_EQ((*packet)[101], 0xFF);
    EXPECT_EQ((*packet)[96], 0xAA) << "the address 16 times";
  }

  std::vector<std::string> sent;
  PhoneReceiver::Host host;
  host.sendDatagram = [&](const std::vector<uint8_t>& p, const std::string& to, int port) {
    EXPECT_EQ(p.size(), 102u);
    sent.push_back(to + ":" + std::to_string(port));
  };
  PhoneReceiver r(host);
  EXPECT_TRUE(r.WakeDevice("aa-bb-cc-dd-ee-ff", 0, {"8.8.8.8", "192.168.1.9", "192.168.1.9", "host.name"}));
  EXPECT_EQ(sent, (std::vector<std::string>{"255.255.255.255:9", "255.255.255.255:9", "255.255.255.255:9",
                                            "192.168.1.9:9", "192.168.1.9:9", "192.168.1.9:9"}))
      << "port 0 goes to 9; public and unparsed targets are left out";
  sent.clear();
  EXPECT_TRUE(r.WakeDevice("aabbccddeeff", 7, {}));
  EXPECT_EQ(sent.front(), "255.255.255.255:7");
  sent.clear();
  EXPECT_FALSE(r.WakeDevice("aa:bb:cc", 9, {}));
  Base::Prefs::SetBool(PhoneReceiver::LocalServicesKey, false);
  EXPECT_FALSE(r.WakeDevice("aabbccddeeff", 9, {}));
  EXPECT_TRUE(sent.empty());
}

TEST(PhoneReceiverTcp, OnlyHostsOfTheLocalNetworkAreConnected) {
  Tests::Link::Listener local;
  std::vector<std::string> asked;
  PhoneReceiver::Host host;
  host.resolve = [&](const std::string& name) {
    asked.push_back(name);
    if (name == "nas.lan") return std::vector<IpAddress>{boost::asio::ip::make_address("93.184.216.34"),
                                                         boost::asio::ip::make_address("127.0.0.1")};
    return std::vector<IpAddress>{boost::asio::ip::make_address("93.184.216.34"),
                                  boost::asio::ip::make_address("2606:2800:220:1::1")};
  };
  PhoneReceiver r(host);
  EXPECT_EQ(r.OpenTcp("example.com", 443), nullptr) << "a host whose addresses are all public";
  EXPECT_EQ(r.OpenTcp("93.184.216.34", 443), nullptr);
  EXPECT_EQ(r.OpenTcp("127.0.0.1", 0), nullptr);
  EXPECT_EQ(r.OpenTcp("127.0.0.1", 70000), nullptr);
  auto client = r.OpenTcp("nas.lan", local.Port());
  ASSERT_NE(client, nullptr) << "the first local address is taken";
  EXPECT_EQ(client->Remote()->address.to_string(), "127.0.0.1");
  Base::Prefs::SetBool(PhoneReceiver::LocalServicesKey, false);
  EXPECT_EQ(r.OpenTcp("127.0.0.1", local.Port()), nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"example.com", "nas.lan"}));
}

// A phone names this PC's own network address: a service that listens on loopback only is
// reached there for the Remote Desktop port, and for no other port.
TEST(PhoneReceiverTcp, ThisPcsOwnAddressFallsBackToLoopbackForTheRdpPortOnly) {
  Tests::Link::Namespaces ns;
  const std::string name = "pyl-" + std::to_string(::getpid()) + "-rcv";
  if (auto why = ns.Add(name); !why.empty()) GTEST_SKIP() << "ip netns is not permitted here: " << why;
  ASSERT_EQ(ns.Dummy(name, "10.66.0.1/24"), "");
  Tests::Link::Namespaces::In(name, [&] {
    Tests::Link::Listener rdp, other;  // bound to 127.0.0.1 only
    const auto ini = Tests::MakeTempDir("xrdp") / "xrdp.ini";
    std::ofstream(ini) << "[Globals]\nport=" << rdp.Port() << "\n";
    PhoneReceiver::Host host;
    host.rdpConfig = ini.string();
    PhoneReceiver r{std::move(host)};
    EXPECT_EQ(r.ReachableServices().rdpPort, rdp.Port());
    auto client = r.OpenTcp("10.66.0.1", rdp.Port());
    EXPECT_NE(client, nullptr);
    if (client) {
      EXPECT_TRUE(client->Remote()->address.is_loopback());
    }
    EXPECT_EQ(r.OpenTcp("10.66.0.1", other.Port()), nullptr);
    return 0;
  }).get();
}

// UDP flows reach this PC's remote desktop host by its name, or the first local IPv4 address of
// a host; the datagram arrives at a real socket on loopback.
TEST(PhoneReceiverUdp, OnlyTheRdpHostAndLocalHostsGetAFlow) {
  // Settings live on in the process when its tests run in one: local services start on.
  Base::Prefs::SetBool(PhoneReceiver::LocalServicesKey, true);
  UdpSocket target;
  ASSERT_TRUE(target.Bind(0, *ParseIpv4("127.0.0.1")));
  const int port = target.LocalPort();
  auto arrives = [&](const std::shared_ptr<UdpSocket>& flow, const std::string& text) {
    if (!flow || !flow->Send(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return false;
    uint8_t buf[64];
    const int n = target.Receive(buf, sizeof buf, nullptr, 2000);
    return n > 0 && std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) == text;
  };
  PhoneReceiver::Host host;
  host.resolve = [](const std::string& name) {
    if (name == "nas.lan")
      return std::vector<IpAddress>{boost::asio::ip::make_address("93.184.216.34"), boost::asio::ip::make_address("127.0.0.1")};
    return std::vector<IpAddress>{boost::asio::ip::make_address("::1"), boost::asio::ip::make_address("93.184.216.34")};
  };
  std::function<std::optional<int>()> rdpPort;
  host.rdpUdpPort = [&] { return rdpPort ? rdpPort() : std::nullopt; };
  PhoneReceiver r(host);
  EXPECT_TRUE(arrives(r.OpenUdp("nas.lan", port), "to the nas")) << "the first local address is taken";
  EXPECT_TRUE(arrives(r.OpenUdp("127.0.0.1", port), "literal"));
  for (auto [name, p] : std::vector<std::pair<std::string, int>>{
           {"93.184.216.34", port}, {"v6only.lan", port}, {"127.0.0.1", 0}, {"127.0.0.1", 65536}})
    EXPECT_EQ(r.OpenUdp(name, p), nullptr) << name << ":" << p;

  // The remote desktop host's name opens its own UDP port on loopback, whatever port was asked.
  EXPECT_EQ(r.OpenUdp(PhoneReceiver::RdpHostName, port), nullptr) << "no host running";
  rdpPort = [] { return std::optional<int>(0); };
  EXPECT_EQ(r.OpenUdp(PhoneReceiver::RdpHostName, port), nullptr) << "a host without a UDP port";
  rdpPort = [port] { return std::optional<int>(port); };
  EXPECT_TRUE(arrives(r.OpenUdp(PhoneReceiver::RdpHostName, 1), "to the rdp host"));

  Base::Prefs::SetBool(PhoneReceiver::LocalServicesKey, false);
  EXPECT_EQ(r.OpenUdp("127.0.0.1", port), nullptr) << "local network services are off";
}

}  // namespace
}  // namespace Pylonar::Link
