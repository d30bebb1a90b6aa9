#include "main/companion/components/components.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/paths.h"

namespace Pylonar::Tests {
namespace {

using namespace ::Pylonar::Companion;
using Id = Components::Id;
using State = Components::State;
namespace fs = std::filesystem;

struct FakeService : SecureService {
  bool installed = false, outdated = false, answers = true;
  std::vector<std::string> calls;
  bool IsInstalled() override { return installed; }
  bool IsOutdated() override { return outdated; }
  bool Answers() override { return answers; }
  bool Install(bool install, bool) override {
    calls.push_back(install ? "install" : "remove");
    installed = install;
    return true;
  }
};
struct FakeMonitor : VirtualMonitor {
  bool available = false;
  bool IsAvailable() override { return available; }
  std::optional<std::string> InstallDriver(bool install) override {
    available = install;
    return std::nullopt;
  }
};
struct FakePads : VirtualPads {
  std::optional<int> problem = 1;
  std::optional<int> Problem(bool) override { return problem; }
  std::optional<std::string> InstallBus() override { return RestartNeededText(); }
  std::string RestartNeededText() override { return "restart"; }
};
struct FakeUsb : UsbIpTools {
  bool client = false, daemon = false;
  bool FindClient() override { return client; }
  bool FindUsbipd() override { return daemon; }
};

// Records what would run elevated and plays the programs' effects and exit codes.
struct RecordingRunner : ElevatedRunner {
  std::vector<std::vector<std::string>> ran;
  std::map<std::string, int> codes;  // by the program's first argument
  bool declined = false;
  std::function<void(const std::vector<std::string>&)> effect;
  ElevatedRun Run(const std::vector<ElevatedStep>& steps) override {
    ElevatedRun run;
    if (declined) {
      run.declined = true;
      return run;
    }
    run.started = true;
    for (const auto& s : steps) {
      ran.push_back(s.argv);
      if (effect) effect(s.argv);
      run.codes[s.key] = codes.count(s.argv[1]) ? codes[s.argv[1]] : 0;
    }
    return run;
  }
};

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = Sys::DataHome() / "program";
    fs::create_directories(folder / "display");
    std::ofstream(folder / Components::ServiceProgram) << "service program";
    std::ofstream(folder / "display" / Components::DriverFile) << "driver";
    Apply();
  }
  void Apply() {
    Components::Neighbours p;
    p.service = service;
    p.monitor = monitor;
    p.pads = pads;
    p.usb = usb;
    p.runner = runner;
    p.programFolder = folder.string();
    p.serviceSha256 = sha;
    p.machineRequestFile = (folder / "machine-request").string();
    p.nowMs = [this] { return now; };
    p.uptimeMs = [this] { return uptime; };
    Components::SetNeighbours(p);
  }
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
  std::shared_ptr<FakePads> pads = std::make_shared<FakePads>();
  std::shared_ptr<FakeUsb> usb = std::make_shared<FakeUsb>();
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  fs::path folder;
  std::string sha;
  int64_t now = 1'000'000'000;
  int64_t uptime = 60'000;
};

TEST(ComponentsParse, KeysAndTheAllWord) {
  const std::vector<std::pair<std::string, std::vector<Id>>> cases{
      {"gamepad, display;GAMEPAD  unknown", {Id::GamepadBus, Id::DisplayDriver}},
      {"usbipd ALL", {Id::Service, Id::DisplayDriver, Id::GamepadBus, Id::UsbClient}},
      {"usbip;usbipd", {Id::UsbClient, Id::UsbShare}},
      {" ,; ", {}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(Components::Parse(text), ids) << text;
}

TEST_F(ComponentsTest, ServiceAndDriverTogetherRunTheDriverStepAndJudgeTheServiceAfterwards) {
  runner->effect = [this](const std::vector<std::string>& argv) {
    if (argv[1] == "vdd-install") service->installed = monitor->available = true;
  };
  auto results = Components::Install({Id::Service, Id::DisplayDriver, Id::Service}).get();
  ASSERT_EQ(runner->ran.size(), 1u);
  EXPECT_EQ(runner->ran[0][0], fs::canonical(folder / Components::ServiceProgram).string());
  EXPECT_EQ(runner->ran[0][1], "vdd-install");
  EXPECT_EQ(results, (Components::InstallResult{{Id::Service, std::nullopt}, {Id::DisplayDriver, std::nullopt}}));
  EXPECT_EQ(Components::StateOf(Id::Service), State::Ready);
}

TEST_F(ComponentsTest, EveryStepRunsThroughTheRunnerAndEachGetsItsOutcome) {
  runner->codes = {{"vigem-install", 3010}, {"install", 7}};
  auto results = Components::Many({Id::GamepadBus, Id::UsbClient, Id::UsbShare});
  ASSERT_EQ(runner->ran.size(), 3u);
  EXPECT_EQ(runner->ran[1], (std::vector<std::string>{"/usr/bin/apt-get", "install", "-y", "usbip"}));
  EXPECT_EQ(results[Id::GamepadBus], std::nullopt);  // a restart finishes it
  EXPECT_EQ(results[Id::UsbClient], Base::Lang::TrFormat("설치하지 못했습니다 (코드 {0}).", "7"));
  EXPECT_EQ(Components::StateOf(Id::GamepadBus), State::RestartPending);
  // After the next system start the mark no longer counts, and the next mark drops it.
  now += 120'000;
  uptime = 1'000;
  EXPECT_EQ(Components::StateOf(Id::GamepadBus), State::Missing);
  Components::MarkInstalled(Id::UsbClient);
  EXPECT_EQ(Base::Prefs::GetString(Components::MarksKey, ""), "usbip=" + std::to_string(now));
}

TEST_F(ComponentsTest, ADeclinedApprovalOrABadServiceProgramInstallsNothing) {
  runner->declined = true;
  auto declined = Components::Many({Id::Service, Id::UsbShare});
  EXPECT_EQ(declined[Id::UsbShare], Base::Lang::Tr("관리자 승인이 거부되었습니다."));
  EXPECT_EQ(declined[Id::Service], declined[Id::UsbShare]);
  EXPECT_TRUE(Base::Prefs::GetString(Components::MarksKey, "").empty());

  // A service program that does not have the expected digest never runs; USB still installs.
  runner->declined = false;
  sha = std::string(64, 'a');
  Apply();
  auto damaged = Components::Many({Id::GamepadBus, Id::DisplayDriver, Id::UsbShare});
  ASSERT_EQ(runner->ran.size(), 1u);
  EXPECT_EQ(runner->ran[0][3], "usbip");
  EXPECT_EQ(damaged[Id::GamepadBus], Base::Lang::Tr("서비스 프로그램이 손상되었습니다. Pylonar를 다시 설치하세요."));
  EXPECT_EQ(damaged[Id::DisplayDriver], damaged[Id::GamepadBus]);
  EXPECT_EQ(damaged[Id::UsbShare], std::nullopt);

  fs::remove(folder / Components::ServiceProgram);
  sha.clear();
  Apply();
  EXPECT_EQ(Components::Many({Id::Service})[Id::Service], Base::Lang::Tr("서비스 프로그램이 없습니다. Pylonar를 다시 설치하세요."));
}

TEST_F(ComponentsTest, RemovingTheServiceKeepsItForTheDisplayDriver) {
  service->installed = monitor->available = true;
  EXPECT_EQ(Components::Remove(Id::Service), std::nullopt);
  EXPECT_TRUE(service->calls.empty());
  EXPECT_EQ(Components::StateOf(Id::Service), State::Missing);  // switched off
  // Installing it again only switches it on.
  EXPECT_EQ(Components::Install({Id::Service}).get(), (Components::InstallResult{{Id::Service, std::nullopt}}));
  EXPECT_TRUE(runner->ran.empty() && service->calls.empty());
  EXPECT_EQ(Components::Remove(Id::DisplayDriver), std::nullopt);
  EXPECT_EQ(Base::Prefs::GetString(Components::DisplayDriverKey, ""), Components::DisplayDriverOff);
  EXPECT_EQ(Components::Remove(Id::Service), std::nullopt);
  EXPECT_EQ(service->calls, std::vector<std::string>{"remove"});
}

TEST_F(ComponentsTest, RequestsAreTakenOncePerUser) {
  std::ofstream(folder / "machine-request") << "gamepad,usbip\n";
  EXPECT_EQ(Components::Requested(), (std::vector<Id>{Id::GamepadBus, Id::UsbClient}));
  EXPECT_TRUE(Components::Requested().empty());
  // The user's own request is consumed.
  fs::create_directories(Sys::ConfigHome() / "pylonar");
  std::ofstream(Sys::ConfigHome() / "pylonar" / Components::RequestFileName) << "display";
  EXPECT_EQ(Components::Requested(), std::vector<Id>{Id::DisplayDriver});
  EXPECT_TRUE(Components::Requested().empty());
}

}  // namespace
}  // namespace Pylonar::Tests
