// The virtual display: the driver's settings and logs, the switch-on checks, the hide, watch
// and restore workers on a scripted topology and the fake clock, and the whole road through
// the Secure socket on a real Xorg with the dummy driver.
#include "service/virtual_display.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service/displaytopo/xorg_dummy.h"
#include "service/helper_test_sessions.h"
#include "service/parameters.h"
#include "service/secure_pipe.h"
#include "service/service_paths.h"
#include "service/test_screen.h"
#include "service/vdd_settings.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {

namespace fs = std::filesystem;

using Modes = std::vector<std::pair<int, int>>;

void UseServiceRoot() {
  fs::path root = Tests::TestRoot() / "root";
  fs::create_directories(root);
  ::chmod(root.c_str(), 0755);
  ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VddSettingsTest, TheMainModeOf1080pGivesEighteenResolutionsAndOneMoreRate) {
  UseServiceRoot();
  Tests::LogRecord log;
  ASSERT_TRUE(WriteVddSettings(1920, 1080, 60, false, {}, log.Fn()));
  VddSettings s = BuildVddSettings(1920, 1080, 60, {});
  EXPECT_EQ(s.extraRates, std::vector<int>{120});
  const Modes expected = {{1920, 1080}, {1080, 1920}, {1648, 928}, {1280, 720}, {852, 480}, {2560, 1440},
                          {2304, 1440}, {2160, 1440}, {1920, 1440}, {3120, 1440}, {3200, 1440}, {3360, 1440},
                          {1728, 1080}, {1620, 1080}, {1440, 1080}, {2340, 1080}, {2400, 1080}, {2520, 1080}};
  EXPECT_EQ(s.resolutions, expected);
  EXPECT_EQ(log.Count("vdd-modes 36"), 1u);

  std::string xml = ReadFile(VddDriverFolder() / "vdd_settings.xml");
  EXPECT_EQ(xml.rfind("<?xml version='1.0' encoding='utf-8'?>\r\n<vdd_settings>\r\n"
                      "  <monitors><count>1</count></monitors>\r\n  <gpu><friendlyname>default</friendlyname></gpu>\r\n"
                      "  <global><g_refresh_rate>120</g_refresh_rate></global>\r\n"
                      "  <resolutions><resolution><width>1920</width><height>1080</height><refresh_rate>60"
                      "</refresh_rate></resolution><resolution><width>1080</width>",
                      0),
            0u)
      << xml;
  EXPECT_NE(xml.find("<SDR10bit>false</SDR10bit><HDRPlus>false</HDRPlus><logging>true</logging>"), std::string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 17), "</vdd_settings>\r\n") << "ends the document";
}

TEST(VddSettingsTest, RatesShareNinetySlotsAndPortraitTurnsEveryMode) {
  // More extra modes than the slots can take.
  VddModeList many;
  for (uint16_t i = 0; i < 40; ++i) many.emplace_back(static_cast<uint16_t>(1000 + 40 * i), static_cast<uint16_t>(700 + 10 * i));
  struct Case {
    int rate;
    std::vector<int> extraRates;
    size_t cap;
  };
  for (const Case& c : {Case{60, {120}, 45}, Case{120, {60}, 45}, Case{144, {60, 120}, 30}}) {
    VddSettings s = BuildVddSettings(1920, 1080, c.rate, many);
    EXPECT_EQ(s.extraRates, c.extraRates) << c.rate;
    EXPECT_EQ(s.resolutions.size(), c.cap) << c.rate;
  }
  // A portrait main mode: the landscape extra mode (2560 × 1440) comes in portrait too.
  VddSettings s = BuildVddSettings(1080, 1920, 60, {{2560, 1440}});
  EXPECT_EQ(s.resolutions.front(), (std::pair<int, int>{1080, 1920}));
  EXPECT_NE(std::find(s.resolutions.begin(), s.resolutions.end(), std::pair<int, int>{1440, 2560}),
            s.resolutions.end());
  EXPECT_EQ(s.resolutions[1], (std::pair<int, int>{1920, 1080})) << "the main mode turned is added as it is";
  for (size_t i = 2; i < s.resolutions.size(); ++i) {
    EXPECT_LE(s.resolutions[i].first, s.resolutions[i].second) << s.resolutions[i].first << "x" << s.resolutions[i].second;
  }
  // Extra modes too small or out of range add nothing of their own.
  VddSettings bare = BuildVddSettings(1920, 1080, 60, {});
  EXPECT_EQ(BuildVddSettings(1920, 1080, 60, {{0, 0}, {400, 300}, {5000, 2000}}).resolutions.size(),
            bare.resolutions.size() + 3)
      << "5000 x 2000 is too long itself, but its 1440, 1080 and 720 lines fit; 400 x 300 is too small";
}

TEST(VddSettingsTest, OldDriverLogsGoAndTheNewestTailIsCopied) {
  UseServiceRoot();
  Tests::LogRecord log;
  ASSERT_TRUE(PrepareVddLogFolder(log.Fn()));
  fs::path logs = VddDriverFolder() / "Logs";
  std::ofstream(logs / "old.log") << "old";
  std::ofstream(logs / "recent.log") << std::string(VddLogTailBytes + 10, 'a') << "END";
  struct timespec times[2] = {{::time(nullptr) - 8 * 24 * 3600, 0}, {::time(nullptr) - 8 * 24 * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (logs / "old.log").c_str(), times, 0), 0);
  ASSERT_TRUE(PrepareVddLogFolder(log.Fn()));
  EXPECT_FALSE(fs::exists(logs / "old.log"));
  EXPECT_TRUE(fs::exists(logs / "recent.log"));

  CopyDriverLog(log.Fn());
  std::string copy = ReadFile(ServiceFolder() / "vdd-driver.log");
  EXPECT_EQ(copy.size(), VddLogTailBytes);
  EXPECT_EQ(copy.substr(copy.size() - 3), "END");
  EXPECT_EQ(log.Count("vdd-log-copied " + std::to_string(VddLogTailBytes)), 1u);
}

// A device whose state the test sets.
class ScriptedDevice final : public VddDevice {
 public:
  std::string id = "RANDR\\DUMMY1\\0";
  bool running = false;
  std::vector<int> requests;
  std::string InstanceId() override { return id; }
  VddStatus Status() override {
    VddStatus s;
    s.located = !id.empty();
    s.flags = running ? DnStarted : DnHasProblem;
    s.problem = running ? 0 : ProblemDisabled;
    return s;
  }
  bool SetState(int state) override {
    requests.push_back(state);
    running = state != DicsDisable;
    return true;
  }
};

class VddFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    UseServiceRoot();
    auto device = std::make_unique<ScriptedDevice>();
    device_ = device.get();
    VddTopology t;
    t.show = [this](const std::string&, int w, int h, int r, std::string* name) {
      calls_.push_back("show " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(r));
      if (name != nullptr) *name = "DUMMY1";
      return showResult_;
    };
    t.hide = [this](const std::string&) {
      calls_.push_back("hide");
      return hideResult_;
    };
    t.shown = [this](const std::string&) { return shownResult_; };
    t.dump = [](const std::string&) { return std::string("A v DUMMY0 [- t1]"); };
    t.activeCount = [this] { return activeCount_; };
    t.applyDatabase = [this] {
      calls_.push_back("database");
      return true;
    };
    t.applyExtend = [] { return 0; };
    vdd_ = std::make_shared<VirtualDisplay>(std::move(device), t, log_.Fn());
    vdd_->Bind({[this] { return off_.load(); }, [this] { return show_.load(); }, [this] { off_.fetch_add(1); },
                [] { return 999005u; }, [this](std::function<void()> fn) { Spawn(std::move(fn)); }});
  }
  // Workers run in place unless the test keeps them for later.
  void Spawn(std::function<void()> fn) {
    if (holdWorkers_) held_.push_back(std::move(fn));
    else fn();
  }

  Tests::ScopedFakeClock clock_;
  Tests::LogRecord log_;
  ScriptedDevice* device_ = nullptr;
  std::shared_ptr<VirtualDisplay> vdd_;
  std::vector<std::string> calls_;
  int showResult_ = 1, hideResult_ = 1, shownResult_ = 1, activeCount_ = 1;
  std::atomic<uint32_t> off_{0}, show_{0};
  bool holdWorkers_ = false;
  std::vector<std::function<void()>> held_;
};

TEST_F(VddFlowTest, SwitchOnChecksTheModeOnlyWithADevice) {
  struct Case {
    uint16_t w, h, rate;
    char reply;
  };
  for (const Case& c : {Case{640, 480, 24, 'Y'}, Case{639, 480, 24, 'n'}, Case{640, 4321, 60, 'n'},
                        Case{7680, 4320, 240, 'Y'}, Case{1920, 1080, 241, 'n'}, Case{1920, 1080, 23, 'n'}}) {
    EXPECT_EQ(vdd_->On(c.w, c.h, c.rate, {}).reply, c.reply) << c.w << "x" << c.h << "@" << c.rate;
  }
  EXPECT_EQ(log_.Count("vdd-on 6400480"), 1u);
  EXPECT_EQ(device_->requests.front(), DicsEnable);
  EXPECT_EQ(device_->requests.back(), DicsPropChange) << "a running device is restarted";

  // 60 Hz with the HDR bit.
  ASSERT_EQ(vdd_->On(1920, 1080, 0x803C, {}).reply, 'Y');
  std::string xml = ReadFile(VddDriverFolder() / "vdd_settings.xml");
  EXPECT_NE(xml.find("<refresh_rate>60</refresh_rate>"), std::string::npos);
  EXPECT_NE(xml.find("<SDR10bit>true</SDR10bit><HDRPlus>true</HDRPlus>"), std::string::npos);

  device_->id.clear();
  EXPECT_EQ(vdd_->On(100, 100, 0, {}).reply, 'x') << "no driver: 'x' even for a bad mode";
}

TEST_F(VddFlowTest, TheWatcherShowsAgainAndStopsAtTheThirdFallOut) {
  shownResult_ = 0;  // the monitor keeps falling out
  NamedResult r = vdd_->ShowMode("RANDR\\DUMMY1\\0", 1920, 1080, 60);
  EXPECT_EQ(r.reply, 'Y');
  EXPECT_EQ(r.name, "DUMMY1");
  EXPECT_EQ(log_.Count("vdd-fell-out A v DUMMY0 [- t1] 999005"), 3u);
  EXPECT_EQ(log_.Count("vdd-shown-again 1"), 2u);
  EXPECT_EQ(log_.Count("vdd-now A v DUMMY0 [- t1] 999005"), 2u);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "show 1920x1080@60"), 3) << "the layout and two re-shows";

  // A monitor that stays: the watch ends after its 3000 ms without a line.
  log_.Clear();
  shownResult_ = 1;
  int64_t start = Sys::TickMs();
  ASSERT_EQ(vdd_->ShowMode("RANDR\\DUMMY1\\0", 1280, 720, 60).reply, 'Y');
  EXPECT_EQ(Sys::TickMs() - start, VddWatchMs);
  EXPECT_EQ(log_.CountPrefix("vdd-fell-out"), 0u);

  // An off while it watches ends it at once.
  holdWorkers_ = true;
  ASSERT_EQ(vdd_->ShowMode("RANDR\\DUMMY1\\0", 1280, 720, 60).reply, 'Y');
  shownResult_ = 0;
  off_.fetch_add(1);
  held_.at(0)();
  EXPECT_EQ(log_.CountPrefix("vdd-fell-out"), 0u);
}

TEST_F(VddFlowTest, TheLayoutGivesUpAndReportsItsLastResult) {
  showResult_ = -1;
  NamedResult r = vdd_->ShowMode("RANDR\\DUMMY1\\0", 1920, 1080, 60);
  EXPECT_EQ(r.reply, 'n');
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "show 1920x1080@60"), 17) << "gives up at the 17th refusal";
  EXPECT_EQ(log_.Count("vdd-show-fail 1"), 1u);
  EXPECT_EQ(log_.Count("vdd-fail-problem-22 1024"), 1u);

  calls_.clear();
  showResult_ = 0;  // never found: the whole 10000 ms, 250 ms apart
  EXPECT_EQ(vdd_->ShowMode("RANDR\\DUMMY1\\0", 1920, 1080, 60).status, 0);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "show 1920x1080@60"), 41);
}

TEST_F(VddFlowTest, HideLogsItsOutcome) {
  device_->running = true;
  struct Case {
    int hide;
    int shown;
    bool hold;
    std::string line;
  };
  for (const Case& c : {Case{1, 0, false, "vdd-hidden 0"}, Case{-3, 0, false, "vdd-hide 103"},
                        Case{0, 0, false, "vdd-hide 0"}, Case{1, 1, true, "vdd-hide 109"}}) {
    log_.Clear();
    hideResult_ = c.hide;
    shownResult_ = c.shown;
    holdWorkers_ = c.hold;
    uint32_t off = off_.load();
    vdd_->Hide();
    EXPECT_EQ(off_.load(), off + 1) << "every hide stops a watcher";
    EXPECT_EQ(log_.Count(c.line), 1u) << c.line;
  }
  EXPECT_EQ(log_.CountPrefix("vdd-hide-absent"), 0u);
  holdWorkers_ = false;
  hideResult_ = 0;
  log_.Clear();
  vdd_->Hide();
  EXPECT_EQ(log_.Count("vdd-hide-absent A v DUMMY0 [- t1] 999005"), 1u);

  device_->running = false;
  log_.Clear();
  vdd_->Hide();
  EXPECT_TRUE(log_.Lines().empty()) << "a device that does not run is left alone";
}

TEST_F(VddFlowTest, ARestoreWaitsForTheOffAndIsSkippedByANewSwitchOn) {
  device_->running = true;
  ASSERT_TRUE(WriteParamDword("MovedSession", 5));
  holdWorkers_ = true;
  activeCount_ = 2;
  vdd_->HideAndRestore();
  EXPECT_TRUE(LoadParams().contains("VddRestoreUntil"));
  EXPECT_EQ(device_->requests.back(), DicsDisable);
  ASSERT_EQ(held_.size(), 2u);  // the hide, then the restore

  // A V meanwhile: the device runs again and the show counter moved.
  show_.fetch_add(1);
  device_->running = true;
  held_[1]();
  EXPECT_EQ(log_.Count("vdd-restore-skipped 0"), 1u);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "database"), 0);
  EXPECT_EQ(ReadParamDword("MovedDisplays"), 1u);
  EXPECT_FALSE(LoadParams().contains("VddRestoreUntil"));

  // Without a new V the stored topology comes back and its count is recorded.
  held_.clear();
  vdd_->HideAndRestore();
  held_.at(1)();
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "database"), 1);
  EXPECT_EQ(log_.Count("vdd-restore 2"), 1u);
  EXPECT_EQ(log_.Count("vdd-after-off A v DUMMY0 [- t1] 999005"), 1u);
  EXPECT_EQ(ReadParamDword("MovedDisplays"), 2u);
}

TEST_F(VddFlowTest, OverlappingRestoresKeepTheLaterDeadline) {
  device_->running = true;
  holdWorkers_ = true;
  vdd_->HideAndRestore();
  clock_->Advance(1000);
  device_->running = true;
  vdd_->HideAndRestore();
  uint64_t later = LoadParams()["VddRestoreUntil"].get<uint64_t>();
  ASSERT_EQ(held_.size(), 4u);
  held_[1]();  // the first release's restore ends first
  ASSERT_TRUE(LoadParams().contains("VddRestoreUntil")) << "the second restore is still pending";
  EXPECT_EQ(LoadParams()["VddRestoreUntil"].get<uint64_t>(), later);
  held_[3]();
  EXPECT_FALSE(LoadParams().contains("VddRestoreUntil"));
}

TEST_F(VddFlowTest, LeftoversOfAnEarlierHelperAreClearedAtStart) {
  device_->running = true;
  vdd_->ClearLeftovers();
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "database"}));
  EXPECT_EQ(log_.Count("vdd-off 0"), 1u);
  calls_.clear();
  log_.Clear();
  vdd_->ClearLeftovers();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(log_.Count("vdd-off 0"), 0u) << "already disabled";
}

}  // namespace
}  // namespace Pylonar::Service

namespace Pylonar::Service {
namespace {

std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

std::string Units(const std::string& ascii) {
  std::string s = U16(static_cast<uint16_t>(ascii.size()));
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}

// The road of a client: the Secure socket of a privileged helper, the virtual display over
// the real topology of an Xorg with the dummy driver, DUMMY1 as the virtual output.
class VddSocketTest : public testing::Test {
 protected:
  static constexpr uint32_t App = 5;
  const std::string Id = "RANDR\\DUMMY1\\0";

  void SetUp() override {
    std::string why;
    if (!x_.Start(&why)) GTEST_SKIP() << why;
    ::setenv("DISPLAY", x_.Name().c_str(), 1);
    ASSERT_TRUE(x_.Connect("DUMMY1"));
    UseServiceRoot();
    ASSERT_TRUE(WriteParam("VddInstance", Id));

    sessions_.sessions[App] = {SessionActive, "root", 0};
    sessions_.console = App;
    sessions_.SetProcessSession(::getpid(), App);
    sockDir_ = Tests::MakeTempDir("sock");
    SecurePipeConfig c;
    c.appSession = App;
    c.privileged = true;
    c.appPath = OwnExePath();
    c.sessionUid = 0;
    c.installingUid = 0;
    c.socketPath = (sockDir_ / SecurePipeName).string();
    c.socketOwner = 0;
    input_ = std::make_unique<SecureInput>(target_, log_.Fn());
    moves_ = std::make_unique<ConsoleMoves>(sessions_, log_.Fn());
    vdd_ = std::make_shared<VirtualDisplay>(MakeRandrVddDevice(log_.Fn()), RandrTopology(), log_.Fn());
    SecureFeatures f;
    AddVirtualDisplayFeatures(f, vdd_);
    server_ = std::make_unique<SecurePipeServer>(c, sessions_, *input_, *moves_, f, log_.Fn());
    // The workers run in place, so each reply comes after what its request started.
    vdd_->Bind({[this] { return server_->OffCounter(); }, [this] { return server_->ShowCounter(); },
                [this] { server_->RaiseOffCounter(); }, [] { return 999005u; },
                [](std::function<void()> fn) { fn(); }});
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override {
    // The workers reach the server's counters: it stops while it still stands.
    if (server_) server_->Stop();
    server_.reset();
  }

  Sys::UnixStream Connect() {
    auto s = Sys::UnixStream::Connect((sockDir_ / SecurePipeName).string(), 2000);
    EXPECT_TRUE(s.Valid());
    return s;
  }
  static std::string Ask(Sys::UnixStream& s, const std::string& request, size_t replyBytes) {
    if (!s.WriteAll(request, 2000)) return "write-failed";
    std::string got(replyBytes, '\0');
    if (!s.ReadExact(got.data(), replyBytes, 30000)) return "closed";
    return got;
  }
  std::string SwitchOn(Sys::UnixStream& s) {
    return Ask(s, "V" + U16(1920) + U16(1080) + U16(60), 1 + 2 + 2 * Id.size());
  }
  std::string ShowMode(Sys::UnixStream& s) {
    return Ask(s, "G" + U16(1920) + U16(1080) + U16(60), 1 + 2 + 2 * 6);
  }

  Tests::ScopedFakeClock clock_;
  Tests::XorgDummyDisplay x_;
  Tests::TableSessions sessions_;
  Tests::LogRecord log_;
  Tests::RecordingInput target_;
  fs::path sockDir_;
  std::unique_ptr<SecureInput> input_;
  std::unique_ptr<ConsoleMoves> moves_;
  std::shared_ptr<VirtualDisplay> vdd_;
  std::unique_ptr<SecurePipeServer> server_;
};

TEST_F(VddSocketTest, OnShowReleaseBringsTheUsersTopologyBack) {
  ASSERT_TRUE(x_.Connect("DUMMY2", true, 1024));
  const std::string users = "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0";
  ASSERT_EQ(x_.Lit(), users);
  auto s = Connect();
  EXPECT_EQ(Ask(s, "G" + U16(1920) + U16(1080) + U16(60), 5), "n" + std::string("\xfd\xff\xff\xff", 4))
      << "G before this connection's V";
  EXPECT_EQ(SwitchOn(s), "Y" + Units(Id));
  EXPECT_EQ(ReadParamDword("VddState"), static_cast<uint32_t>(DicsEnable));
  EXPECT_EQ(ShowMode(s), "Y" + Units("DUMMY1"));
  EXPECT_EQ(x_.Lit(), "DUMMY1 1920x1080+0+0");
  EXPECT_EQ(log_.Count("vdd-layout 1"), 1u);
  EXPECT_EQ(log_.Count("vdd-shown 1"), 1u);
  EXPECT_EQ(log_.CountPrefix("vdd-fell-out"), 0u) << "watched for 3 s, stayed";

  EXPECT_EQ(Ask(s, "w", 1), "k");
  EXPECT_EQ(x_.Lit(), users);
  EXPECT_EQ(ReadParamDword("VddState"), static_cast<uint32_t>(DicsDisable));
  EXPECT_EQ(log_.Count("vdd-hidden 0"), 1u);
  EXPECT_EQ(log_.Count("vdd-restore 2"), 1u);
  EXPECT_FALSE(LoadParams().contains("VddRestoreUntil")) << "the restore has ended";
  EXPECT_EQ(server_->ShownBy(), 0);
}

TEST_F(VddSocketTest, TheLastSwitchOnOwnsTheDisplayButAnyOffEndsIt) {
  auto first = Connect();
  auto second = Connect();
  ASSERT_EQ(SwitchOn(first).substr(0, 1), "Y");
  ASSERT_EQ(ShowMode(first).substr(0, 1), "Y");
  ASSERT_EQ(SwitchOn(second).substr(0, 1), "Y");
  ASSERT_EQ(ShowMode(second).substr(0, 1), "Y");
  ASSERT_EQ(x_.Lit(), "DUMMY1 1920x1080+0+0");

  // The first connection's release leaves the second's display alone.
  EXPECT_EQ(Ask(first, "w", 1), "k");
  EXPECT_EQ(x_.Lit(), "DUMMY1 1920x1080+0+0");
  EXPECT_FALSE(LoadParams().contains("VddRestoreUntil"));
  EXPECT_EQ(log_.CountPrefix("vdd-restore"), 0u);

  // Its v still hides and disables it, and restores nothing.
  ASSERT_EQ(SwitchOn(first).substr(0, 1), "Y");
  EXPECT_EQ(Ask(first, "v", 1), "k");
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0") << "the first other connected output";
  EXPECT_EQ(ReadParamDword("VddState"), static_cast<uint32_t>(DicsDisable));
  EXPECT_EQ(log_.CountPrefix("vdd-restore"), 0u);
  EXPECT_FALSE(LoadParams().contains("VddRestoreUntil"));

  // A v from a connection that never switched it on disables it without a hide.
  auto third = Connect();
  ASSERT_EQ(SwitchOn(second).substr(0, 1), "Y");
  log_.Clear();
  EXPECT_EQ(Ask(third, "v", 1), "k");
  EXPECT_EQ(log_.Count("vdd-off 0"), 1u);
  EXPECT_EQ(log_.CountPrefix("vdd-hid"), 0u);
  EXPECT_EQ(ReadParamDword("VddState"), static_cast<uint32_t>(DicsDisable));
}

}  // namespace
}  // namespace Pylonar::Service
