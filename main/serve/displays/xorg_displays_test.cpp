// The display features on a private Xorg with the dummy driver (outputs DUMMY0..15 that take
// modes added at run time; DUMMY1 plays the virtual display, its monitor carrying the
// driver's tag), through the real stream library's topology and monitor calls, with a
// scripted service and, for the sound output, a private PulseAudio daemon.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <iostream>

#include "main/base/app.h"

#include "main/serve/displays/extended_monitor.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/displays/test_displays.h"
#include "main/serve/panels/pc_test_neighbours.h"
#include "main/serve/stream/screen_stream_native.h"
#include "service/displaytopo/qvv.h"
#include "service/displaytopo/randr_backend.h"
#include "service/displaytopo/xorg_dummy.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/pulse_daemon.h"

namespace Pylonar::Companion::Displays {
namespace {

using VM = VirtualMonitor;
namespace T = ::Pylonar::Tests;

class Xorg : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef PYLONAR_STREAM_LIBRARY
    ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
#else
    GTEST_SKIP() << "the stream library is not built";
#endif
    std::string why;
    if (!x_.Start(&why)) GTEST_SKIP() << why;
    std::filesystem::create_directories(Base::App::LogFolder());
    ::setenv("DISPLAY", x_.Name().c_str(), 1);
    ASSERT_TRUE(x_.Connect("DUMMY1"));
    ASSERT_TRUE(x_.SetEdid("DUMMY1", "TZR", 0x1337));
    ASSERT_TRUE(x_.Connect("DUMMY2", true, 1024));
    ASSERT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
    d_ = PcDisplays::Make();
    svc_ = Tests::UseScriptedService(d_->Env());
    // The driver is found by its monitor's tag, as the program finds it.
    d_->Env().driverId = [d = d_.get()] { return d->DriverId(); };
    // The service's own part of 'w' and 'v': the virtual output is taken out.
    svc_->onRequest = [](char op) {
      if (op == 'w' || op == 'v') qvv_hide(u"RANDR\\DUMMY1\\0");
    };
  }
  void TearDown() override {
    if (d_) {
      d_->DropParked();
      // The background restores of a close end before the process does.
      EXPECT_TRUE(T::WaitUntil([this] { return !d_->Sound().Running() && !d_->Layout().Running(); }, 10000));
    }
    if (HasFailure()) {
      std::ifstream log(Base::App::LogFolder() / Base::App::LogFileName());
      std::cout << log.rdbuf();
    }
  }
  std::shared_ptr<VM> OpenHd() { return d_->Open(1920, 1080, 60, [] { return true; }, 0, false); }
  std::unique_ptr<DisplaySettings> Settings() { return OpenRandrSettings(x_.Name()); }
  // Adds a mode to an output (and leaves the output at it).
  void AddMode(const std::string& output, uint32_t w, uint32_t h, uint32_t hz) {
    auto b = DisplayTopo::RandrBackend::Open(x_.Name());
    ASSERT_TRUE(b && b->ChangeMode(output, w, h, hz)) << output << " " << w << "x" << h << "@" << hz;
  }
  std::string Primary() {
    auto lit = Settings()->Arrangement();
    for (const auto& p : lit.value_or(std::vector<PlacedOutput>{}))
      if (p.primary) return p.name;
    return {};
  }
  int Count(const std::string& call) {
    auto c = svc_->Calls();
    return static_cast<int>(std::count(c.begin(), c.end(), call));
  }

  T::XorgDummyDisplay x_;
  T::ScopedFakeClock clock_;
  std::shared_ptr<PcDisplays> d_;
  std::shared_ptr<Tests::ScriptedService> svc_;
};

TEST_F(Xorg, TheDriverIsFoundByItsMonitorTag) {
  EXPECT_EQ(d_->DriverId(), "RANDR\\DUMMY1\\0");
  EXPECT_EQ(d_->Layout().VirtualMarker(), "RANDR#DUMMY1#0");
  EXPECT_TRUE(d_->IsAvailable());
  EXPECT_FALSE(d_->Layout().VirtualActive());
  EXPECT_EQ(d_->Layout().TopologyKey(), "0,0,1024x768;1024,0,1280x720");
}

TEST_F(Xorg, ModeChangesOfAShownDisplay) {
  auto vm = OpenHd();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(x_.Lit(), "DUMMY1 1920x1080+0+0");
  EXPECT_TRUE(d_->Layout().VirtualActive());
  AddMode("DUMMY1", 2400, 1080, 60);
  AddMode("DUMMY1", 1600, 720, 60);
  AddMode("DUMMY1", 1920, 1080, 30);
  AddMode("DUMMY1", 1920, 1080, 60);
  std::string error;

  struct Case {
    int32_t w, h, hz;
    bool ok;
    const char* lit;
    int32_t hzAfter;
  } cases[] = {
      {1080, 2400, 0, true, "DUMMY1 2400x1080+0+0", 60},   // either orientation of a listed mode
      {1921, 1081, 0, true, "DUMMY1 1920x1080+0+0", 60},   // within 2 px
      {1925, 1080, 0, false, "DUMMY1 1920x1080+0+0", 60},  // no mode near enough
      {1920, 1080, 30, true, "DUMMY1 1920x1080+0+0", 30},  // a listed rate
      {1600, 720, 75, true, "DUMMY1 1600x720+0+0", 30},    // a refused rate still sets the size
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vm->ApplyMode(c.w, c.h, error, c.hz), c.ok) << c.w << "x" << c.h << "@" << c.hz << ": " << error;
    EXPECT_EQ(x_.Lit(), c.lit) << c.w << "x" << c.h;
    EXPECT_EQ(vm->Hz, c.hzAfter) << c.w << "x" << c.h;
    if (c.ok) {
      EXPECT_EQ(vm->Size(), std::make_pair(c.w, c.h));
    } else {
      EXPECT_NE(error.find("1925x1080"), std::string::npos) << error;
    }
  }

  // The nearest mode by aspect ratio, only when clearly closer than the current one.
  ASSERT_TRUE(vm->ApplyMode(1920, 1080, error, 0)) << error;
  EXPECT_FALSE(vm->ApplyNearestMode(1280, 720, 0)) << "the current mode has that ratio already";
  EXPECT_TRUE(vm->ApplyNearestMode(1800, 810, 0)) << "2.22: the closer short side of the two";
  EXPECT_EQ(x_.Lit(), "DUMMY1 1600x720+0+0");
  EXPECT_FALSE(vm->ApplyNearestMode(2200, 990, 0)) << "already the closest";

  // Turning to portrait and back. The dummy driver cannot rotate, so portrait is a mode of
  // the swapped size.
  ASSERT_TRUE(vm->ApplyMode(1920, 1080, error, 0)) << error;
  ASSERT_TRUE(vm->SetOrientation(1080, 1920, error)) << error;
  EXPECT_EQ(x_.Lit(), "DUMMY1 1080x1920+0+0");
  EXPECT_EQ(vm->Size(), std::make_pair(1080, 1920));
  ASSERT_TRUE(vm->SetOrientation(1080, 1920, error)) << "already portrait";
  ASSERT_TRUE(vm->SetOrientation(1920, 1080, error)) << error;
  EXPECT_EQ(x_.Lit(), "DUMMY1 1920x1080+0+0");
  EXPECT_EQ(Settings()->Current("DUMMY1")->orientation, 0);
  vm->Dispose();
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
}

TEST_F(Xorg, PrimaryAndCaptureIndex) {
  auto vm = OpenHd();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(Primary(), "DUMMY1");
  EXPECT_EQ(vm->MakePrimary(), std::nullopt) << "already the primary at 0,0";
  EXPECT_EQ(vm->CaptureIndex(), 0);
  // Another display to its left, primary: the virtual one is the second monitor.
  auto s = Settings();
  DisplayMode left{1024, 768, 0, 0, 0, 0};
  ASSERT_EQ(s->Change("DUMMY0", left, FieldSize | FieldPosition, ChangePrimary), 0);
  DisplayMode right{0, 0, 0, 1024, 0, 0};
  ASSERT_EQ(s->Change("DUMMY1", right, FieldPosition, 0), 0);
  ASSERT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY1 1920x1080+1024+0");
  ASSERT_EQ(Primary(), "DUMMY0");
  const int32_t index = vm->CaptureIndex();
  ASSERT_NE(index, VM::NoCapture);
  ScreenStreamNative::Rect r;
  ASSERT_TRUE(ScreenStreamNative::qvs_monitor_rect(index, &r));
  EXPECT_EQ(r.x, 1024);
  EXPECT_EQ(r.width, 1920);
  EXPECT_TRUE(vm->IsAt(1024, 0, 1920, 1080));
  EXPECT_FALSE(vm->IsAt(0, 0, 1920, 1080));

  EXPECT_EQ(vm->MakePrimary(), std::nullopt);
  EXPECT_EQ(Primary(), "DUMMY1");
  // X keeps no place left of 0: the arrangement stays as it was, shifted back to 0,0.
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY1 1920x1080+1024+0");

  // Gone from the monitors: no index, not the first monitor.
  vm->GdiName = "DUMMY5";
  EXPECT_EQ(vm->CaptureIndex(false), VM::NoCapture);
  vm->GdiName = "DUMMY1";
}

TEST_F(Xorg, LayoutIsSavedAndPutBackOnlyWhenItDiffers) {
  d_->Layout().Save();
  ASSERT_TRUE(d_->Layout().IsPending());
  // Equal to the current arrangement: not applied, pending cleared.
  EXPECT_FALSE(d_->Layout().RestoreSaved("test"));
  EXPECT_FALSE(d_->Layout().IsPending());

  d_->Layout().Save();
  auto s = Settings();
  ASSERT_EQ(s->Arrange({{"DUMMY2", "", 1280, 720, 60, 0, 0, 0, true}}), 0);
  ASSERT_EQ(x_.Lit(), "DUMMY2 1280x720+0+0");
  EXPECT_TRUE(d_->Layout().RestoreSaved("test"));
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
  EXPECT_FALSE(d_->Layout().IsPending());

  // While the virtual display is lit the earlier layout stays, marked pending.
  ASSERT_EQ(qvv_show(u"RANDR\\DUMMY1\\0", 1920, 1080, 60, nullptr, 0), 1);
  d_->Layout().Save();
  EXPECT_TRUE(d_->Layout().IsPending());
  EXPECT_EQ(d_->Layout().TopologyKey(), "") << "only the virtual display is lit";
  ASSERT_EQ(s->Arrange({{"DUMMY0", "", 1024, 768, 60, 0, 0, 0, true}}), 0);
  EXPECT_TRUE(d_->Layout().RestoreSaved("test"));
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");

  // Damaged or foreign contents and a display that is gone clear pending, changing nothing.
  for (const char* text : {R"({"pending": true, "outputs": [{"name": 7}]})", R"({"pending": true, "outputs": "x"})",
                           R"({"pending": true, "outputs": [{"name": "DUMMY99", "width": 800, "height": 600, "x": 0, "y": 0}]})"}) {
    {
      std::ofstream out(DisplayLayout::File());
      out << text;
    }
    ASSERT_EQ(s->Arrange({{"DUMMY0", "", 1024, 768, 60, 0, 0, 0, true}}), 0);
    EXPECT_FALSE(d_->Layout().RestoreSaved("test")) << text;
    EXPECT_FALSE(d_->Layout().IsPending()) << text;
    EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0") << text;
  }
}

TEST_F(Xorg, TheStartUpCheckRepairsALeftOverVirtualDisplay) {
  d_->Layout().Save();
  ASSERT_EQ(qvv_show(u"RANDR\\DUMMY1\\0", 1920, 1080, 60, nullptr, 0), 1);
  d_->Env().background = [](std::function<void()> fn) { fn(); };
  d_->Layout().Start("start");
  EXPECT_EQ(Count("v"), 1) << "the service was asked to switch it off";
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
  EXPECT_FALSE(d_->Layout().IsPending());
}

// A restore that finds the displays unreadable waits for them in the background and, once they
// answer, puts the saved arrangement back and uncovers the monitors of the same displays.
TEST_F(Xorg, ADelayedRestoreUncoversTheMonitorsOfItsOwnDisplays) {
  // The monitors panel reads its monitors of a plain X server beside the dummy one.
  T::XvfbDisplay screen;
  std::string why;
  if (!screen.Start("640x480x24", &why)) GTEST_SKIP() << why;
  auto monitors = std::make_shared<PcMonitors>(screen.Name());
  const auto all = monitors->All();
  ASSERT_FALSE(all.empty());
  const std::string shown = all.front().id;
  PcDisplays::Parts parts;
  parts.monitors = monitors;
  auto d = PcDisplays::Make(std::move(parts));
  std::atomic<int> reads{0};
  d->Env().settings = [&]() -> std::unique_ptr<DisplaySettings> {
    return ++reads <= 2 ? nullptr : OpenRandrSettings(x_.Name());
  };
  PcTestNeighbours neighbours;
  std::vector<std::string> covers;
  neighbours->showCover = [&](const std::string& id, const PcMonitorRect&) { covers.push_back("show " + id); };
  neighbours->hideCover = [&](const std::string& id) { covers.push_back("hide " + id); };
  ASSERT_EQ(monitors->Act(neighbours, {{"id", shown}, {"action", "cover"}}, "Phone")["type"], "ok");
  ASSERT_EQ(monitors->Covered(), std::set<std::string>{shown});

  reads = 2;  // readable: the arrangement is saved, then changed
  d->Layout().Save();
  ASSERT_EQ(Settings()->Arrange({{"DUMMY2", "", 1280, 720, 60, 0, 0, 0, true}}), 0);
  reads = 0;
  EXPECT_FALSE(d->Layout().RestoreSaved("test")) << "not readable yet: left to the delayed loop";
  ASSERT_TRUE(T::WaitUntil([&] { return !d->Layout().Running(); }, 10000));
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
  EXPECT_FALSE(d->Layout().IsPending());
  EXPECT_TRUE(monitors->Covered().empty());
  EXPECT_EQ(covers, (std::vector<std::string>{"show " + shown, "hide " + shown}));
  EXPECT_FALSE(d_->Layout().Running()) << "the fixture's displays ran nothing";
}

TEST_F(Xorg, AStreamDisplayOpensIsParkedAndClosedWithLayoutAndSoundPutBack) {
  T::PulseDaemon pulse;
  std::string why;
  if (!pulse.Start({"sink_name=speakers", "sink_name=vspk sink_properties='device.description=\"Virtual Speaker\"'"},
                   &why))
    GTEST_SKIP() << why;
  std::string id;
  ASSERT_TRUE(T::WaitUntil([&] { return ScreenStreamNative::qva_default_out(&id) && id == "speakers"; }, 10000));

  auto vm = OpenHd();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(x_.Lit(), "DUMMY1 1920x1080+0+0");
  EXPECT_TRUE(d_->Layout().IsPending());
  // The stream's sound goes to a virtual speaker meanwhile.
  ASSERT_TRUE(pulse.Pactl({"set-default-sink", "vspk"}));

  vm->Watch();
  clock_->Advance(VM::ParkMs);
  EXPECT_FALSE(d_->HasParked());
  EXPECT_EQ(Count("w"), 1);
  EXPECT_EQ(d_->OpenCount.load(), 0);
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
  EXPECT_FALSE(d_->Layout().IsPending());
  EXPECT_TRUE(T::WaitUntil([&] { return !d_->Sound().Running(); }, 10000));
  ASSERT_TRUE(ScreenStreamNative::qva_default_out(&id));
  EXPECT_EQ(id, "speakers");
}

TEST_F(Xorg, ExtendedMonitorIsPlacedRightAndComesBackWhereItWasMoved) {
  std::string error;
  auto em = ExtendedMonitor::Open(d_, 500, 5000, 0, "phone-1", error);
  ASSERT_NE(em, nullptr) << error;
  EXPECT_EQ(Count("V 640x3840@60"), 1) << "clamped";
  em->Dispose();

  em = ExtendedMonitor::Open(d_, 1600, 900, 0, "phone-1", error);
  ASSERT_NE(em, nullptr) << error;
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY1 1600x900+2304+0 DUMMY2 1280x720+1024+0");
  ScreenStreamNative::Rect r;
  ASSERT_TRUE(ScreenStreamNative::qvs_monitor_rect(em->CaptureIndex, &r));
  EXPECT_EQ(r.x, 2304);
  EXPECT_EQ(r.width, 1600);
  std::string busy;
  EXPECT_EQ(ExtendedMonitor::Open(d_, 1600, 900, 0, "phone-2", busy), nullptr);
  EXPECT_EQ(busy, ExtendedMonitor::BusyText());
  EXPECT_EQ(d_->Open(1920, 1080, 60, [] { return true; }, 0, false), nullptr) << "no virtual display beside it";

  // The person moves it below the others; the viewer leaves.
  DisplayMode below{0, 0, 0, 0, 768, 0};
  ASSERT_EQ(Settings()->Change("DUMMY1", below, FieldPosition, 0), 0);
  em->Dispose();
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
  EXPECT_FALSE(d_->ExtendedActive());

  em = ExtendedMonitor::Open(d_, 1600, 900, 0, "phone-1", error);
  ASSERT_NE(em, nullptr) << error;
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY1 1600x900+0+768 DUMMY2 1280x720+1024+0");
  em->Dispose();
  em = ExtendedMonitor::Open(d_, 1600, 900, 0, "phone-2", error);
  ASSERT_NE(em, nullptr) << error;
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY1 1600x900+2304+0 DUMMY2 1280x720+1024+0") << "another viewer";
  em->Dispose();

  svc_->onReplies = {'x'};
  EXPECT_EQ(ExtendedMonitor::Open(d_, 1600, 900, 0, "phone-1", error), nullptr);
  EXPECT_EQ(error, ExtendedMonitor::NotAvailableText());
  svc_->reachable = false;
  EXPECT_EQ(ExtendedMonitor::Open(d_, 1600, 900, 0, "phone-1", error), nullptr);
  EXPECT_EQ(error, ExtendedMonitor::UnreachableText());
  EXPECT_FALSE(d_->ExtendedActive());
}

}  // namespace
}  // namespace Pylonar::Companion::Displays
