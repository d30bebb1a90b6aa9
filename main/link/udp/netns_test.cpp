// The UDP video path between network namespaces made by the test: the host sits behind a
// router namespace that translates its addresses with nftables (masquerade, nothing let in
// unasked), the viewer and a STUN server sit outside. The path must open by STUN and
// punching, and video frames must survive the loss that the router adds up to what their
// parity covers.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "main/link/udp/raw_path.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/udp_test_util.h"
#include "main/link/udp/video_assembler.h"
#include "main/link/udp/watch_queue.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests::Udp {
namespace {

Sys::ProcessResult Run(const std::vector<std::string>& argv, const std::string& input = {}) {
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(10'000);
  o.input = input;
  return Sys::RunProcess(argv, o);
}

// Three namespaces: host (10.77.1.2) - router (10.77.1.1 | 198.18.0.1, masquerade) - viewer
// (198.18.0.2). Removed by the destructor whatever happened.
class NatLab {
 public:
  NatLab() {
    const std::string tag = "pyu" + std::to_string(::getpid());
    Host = tag + "h";
    Router = tag + "r";
    Viewer = tag + "v";
  }
  ~NatLab() {
    for (const auto& ns : created_) Run({"ip", "netns", "del", ns});
  }
  // Empty on success, else why the lab cannot be built here.
  std::string Build() {
    for (const auto& ns : {Host, Router, Viewer}) {
      auto r = Run({"ip", "netns", "add", ns});
      if (r.exitCode != 0) return "cannot create network namespaces: " + r.err + r.error;
      created_.push_back(ns);
      if (auto e = In(ns, {"ip", "link", "set", "lo", "up"}); !e.empty()) return e;
    }
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "-n", Host, "link", "add", "eh", "type", "veth", "peer", "name", "rh", "netns", Router},
        {"ip", "-n", Router, "link", "add", "rv", "type", "veth", "peer", "name", "ev", "netns", Viewer},
        {"ip", "-n", Host, "addr", "add", "10.77.1.2/24", "dev", "eh"},
        {"ip", "-n", Router, "addr", "add", "10.77.1.1/24", "dev", "rh"},
        {"ip", "-n", Router, "addr", "add", "198.18.0.1/24", "dev", "rv"},
        {"ip", "-n", Viewer, "addr", "add", "198.18.0.2/24", "dev", "ev"},
        // The host's datagrams leave it one by one, as from a network card: a segmented send
        // is cut by the system before the router sees it (a link between namespaces would
        // otherwise carry it whole, and the router's loss would take it whole).
        {"ip", "-n", Host, "link", "set", "eh", "gso_max_segs", "1"},
        {"ip", "-n", Host, "link", "set", "eh", "up"},
        {"ip", "-n", Router, "link", "set", "rh", "up"},
        {"ip", "-n", Router, "link", "set", "rv", "up"},
        {"ip", "-n", Viewer, "link", "set", "ev", "up"},
        {"ip", "-n", Host, "route", "add", "default", "via", "10.77.1.1"},
        {"ip", "netns", "exec", Router, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"},
    };
    for (const auto& s : steps) {
      auto r = Run(s);
      if (r.exitCode != 0) return "network set-up failed (" + s[4] + "): " + r.err + r.error;
    }
    auto nft = Run({"ip", "netns", "exec", Router, "nft", "-f", "-"},
                   "table ip nat {\n"
                   "  chain outward { type nat hook postrouting priority 100; oifname \"rv\" masquerade; }\n"
                   "}\n"
                   "table ip filt {\n"
                   "  chain through { type filter hook forward priority 0; policy drop;\n"
                   "    ct state established,related accept\n"
                   "    iifname \"rh\" accept\n"
                   "  }\n"
                   "}\n");
    if (nft.exitCode != 0) return "nftables is not usable here: " + nft.err + nft.error;
    return {};
  }
  // Drops the given share of the host's large datagrams (the frame datagrams) on the way out.
  void Loss(int percent) {
    Run({"ip", "netns", "exec", Router, "nft", "flush", "chain", "ip", "filt", "dropper"});
    auto r = Run({"ip", "netns", "exec", Router, "nft", "-f", "-"},
                 "table ip filt {\n"
                 "  chain dropper { type filter hook forward priority -10; policy accept;\n"
                 "    iifname \"rh\" udp length > 500 numgen random mod 100 < " +
                     std::to_string(percent) + " drop\n  }\n}\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::string In(const std::string& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    auto r = Run(argv);
    return r.exitCode == 0 ? std::string() : "set-up in " + ns + " failed: " + r.err + r.error;
  }
  // Runs fn on a thread that has entered the namespace (sockets made there stay there).
  void InNs(const std::string& ns, const std::function<void()>& fn) {
    std::string failure;
    std::thread t([&] {
      const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        failure = "cannot enter " + ns;
      } else {
        fn();
      }
      if (fd >= 0) ::close(fd);
    });
    t.join();
    ASSERT_TRUE(failure.empty()) << failure;
  }

  std::string Host, Router, Viewer;

 private:
  std::vector<std::string> created_;
};

class NatPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!FindTool("ip") || !FindTool("nft")) GTEST_SKIP() << "needs ip and nft";
    if (!FindTool("turnserver")) GTEST_SKIP() << "needs turnserver (coturn) for STUN";
    const std::string why = lab.Build();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string dir = MakeTempDir("turn").string();
    stun = ChildProcess({"ip", "netns", "exec", lab.Viewer, *FindTool("turnserver"), "-n", "--stun-only", "-L",
                         "198.18.0.2", "-p", "3478", "--no-tls", "--no-dtls", "--no-cli", "--simple-log",
                         "--log-file=stdout", "--pidfile=" + dir + "/pid", "--userdb=" + dir + "/turndb"});
    ASSERT_TRUE(stun.Started());
    LocalStunOnly("198.18.0.2:3478");
  }
  void TearDown() override {
    viewer.reset();
    host.reset();
  }

  // Sets the path up the way the stream host and its viewer do over their device link.
  void OpenPath() {
    lab.InNs(lab.Host, [&] {
      host = std::make_unique<RawVideo>(log.Sink(), false, UdpNeighbours{});
      offer = RawPath::Offer(*host);
    });
    auto accepted = RawPath::ParseOffer(offer);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->Candidates.front(), "10.77.1.2") << "the host offers its private address";
    lab.InNs(lab.Viewer, [&] {
      viewer = std::make_unique<RawVideoClient>(
          accepted->Candidates, accepted->Port, accepted->Key,
          [this](std::vector<uint8_t> d) { assembler.Push(d); }, log.Sink());
      viewerCandidates = RawVideo::Candidates();
    });
    auto toViewer = [this](const nlohmann::json& m) {
      if (auto e = RawPath::ParsePublicEndpoint(m)) viewer->AddCandidate(*e);
    };
    auto toHost = [this, toViewer](const nlohmann::json& answer) { RawPath::HandleAnswer(*host, answer, toViewer, log.Sink()); };
    announce = RawPath::AnnouncePublic(*host, toViewer);
    viewerStun = viewer->StunFound.connect([this, toHost](const Endpoint4& e) {
      toHost(RawPath::Answer(viewer->LocalPort(), viewerCandidates, e));
    });
    toHost(RawPath::Answer(viewer->LocalPort(), viewerCandidates, viewer->StunEndpoint()));
    ASSERT_TRUE(log.written.WaitUntil([&] { return host->IsAlive() && viewer->IsAlive(); }, 10'000)) << stun.Log();
  }

  NatLab lab;
  ChildProcess stun;
  LogLines log;
  nlohmann::json offer;
  std::vector<std::string> viewerCandidates;
  std::mutex framesLock;
  std::vector<VideoAssembler::Frame> frames;
  std::atomic<int> keyRequests{0};
  Pylonar::Tests::EventCount framed;  // raised after each frame the assembler hands on
  VideoAssembler assembler{[this](const VideoAssembler::Frame& f) {
                             {
                               std::lock_guard l(framesLock);
                               frames.push_back(f);
                             }
                             framed.Add();
                           },
                           [this] { ++keyRequests; }};
  std::unique_ptr<RawVideo> host;
  std::unique_ptr<RawVideoClient> viewer;
  boost::signals2::scoped_connection announce, viewerStun;

  size_t FrameCount() {
    std::lock_guard l(framesLock);
    return frames.size();
  }
  // Sends frames of 20 chunks each, with as much parity as data.
  std::vector<std::vector<uint8_t>> SendFrames(int count, int percent, uint32_t firstId) {
    std::vector<std::vector<uint8_t>> sent;
    std::mt19937 r(firstId);
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> frame(20 * 1024);
      for (auto& b : frame) b = static_cast<uint8_t>(r());
      // As the host sends them: sealed in batches, segmented by the system where it can.
      EXPECT_GT(host->SendFrame(frame.data(), frame.size(), i == 0, 1, firstId + static_cast<uint32_t>(i), 0, percent), 0);
      sent.push_back(std::move(frame));
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return sent;
  }
};

TEST_F(NatPath, PunchingOpensThePathThroughTheAddressTranslation) {
  OpenPath();
  // The path may open before the host's own STUN answer is in (the host's punching alone
  // reaches a viewer that is not behind a translation).
  ASSERT_TRUE(log.written.WaitUntil([&] { return host->StunEndpoint().has_value(); }, 5000));
  EXPECT_EQ(host->StunEndpoint()->AddressText(), "198.18.0.1") << "STUN saw the router's outside address";
  EXPECT_EQ(host->Remote()->AddressText(), "198.18.0.2");
  EXPECT_EQ(viewer->Remote()->AddressText(), "198.18.0.1") << "the viewer reaches the host through the router";
  EXPECT_TRUE(log.Has("punching toward"));
  const uint8_t b[3] = {1, 2, 3};
  EXPECT_TRUE(host->Send(b, 3));
}

TEST_F(NatPath, FramesSurviveLossUpToTheParityAndAreGivenUpBeyondIt) {
  OpenPath();
  lab.Loss(10);
  const auto sent = SendFrames(40, 100, 1);
  ASSERT_TRUE(framed.WaitUntil([&] { return FrameCount() == sent.size(); }, 5000))
      << FrameCount() << " of " << sent.size() << " frames; " << assembler.Describe();
  {
    std::lock_guard l(framesLock);
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(frames[i].Data, sent[i]) << "frame " << i;
  }
  EXPECT_GT(assembler.RebuiltBlocks(), 0) << "the router did drop datagrams";

  // Far more loss than the parity covers: the frames cannot be rebuilt and are given up
  // after 150 ms, and the viewer asks for a key frame.
  lab.Loss(80);
  SendFrames(10, 100, 100);
  EXPECT_TRUE(WaitUntil([&] {
    assembler.Tick();
    return assembler.LostFrames() > 0;
  }, 5000));
  EXPECT_LE(FrameCount(), sent.size() + 1);
  EXPECT_TRUE(host->IsAlive()) << "the small keep-alive datagrams still pass";
}

}  // namespace
}  // namespace Pylonar::Tests::Udp
