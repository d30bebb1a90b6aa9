// The virtual display's sizes and life cycle against a scripted service, scripted display
// calls and an in-memory desktop, on the fake clock.
#include "main/serve/displays/virtual_monitor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include <fstream>

#include "main/base/prefs.h"
#include "main/serve/displays/monitor_component.h"
#include "main/serve/input/elevated.h"
#include "main/service_link/secure_service.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/displays/test_displays.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion::Displays {
namespace {

using VM = VirtualMonitor;

// An in-memory desktop: the lit outputs and one mode list for all of them.
struct Desk {
  // DeskSettings and the Env functions take this lock because a close runs its restores in the
  // background while the test goes on. It is not recursive, so a method holding it must not call
  // another that takes it.
  std::mutex mu;
  std::map<std::string, DisplayMode> lit;
  std::vector<DisplayMode> modes;
  // One entry per Change, in call order, with the name and the size the output ended up with, such
  // as "DUMMY1 1600x720".
  std::vector<std::string> changes;
};

// Holds a share of the Desk rather than a copy, so settings objects opened at different moments
// read and change the same outputs.
class DeskSettings final : public DisplaySettings {
 public:
  explicit DeskSettings(std::shared_ptr<Desk> d) : d_(std::move(d)) {}
  std::optional<DisplayMode> Current(const std::string& name) override {
    std::lock_guard lock(d_->mu);
    auto it = d_->lit.find(name);
    // An output that is not in the map is not lit and so has no current mode. That is DUMMY1's
    // state once a hide has taken it out.
    if (it == d_->lit.end()) return std::nullopt;
    return it->second;
  }
  std::vector<DisplayMode> Modes(const std::string&) override {
    std::lock_guard lock(d_->mu);
    return d_->modes;
  }
  // Only the size and the rate are applied, each when its bit is in fields. A change of position
  // or orientation alone still returns 0 and leaves the desk as it was. The flags argument is
  // ignored.
  int Change(const std::string& name, const DisplayMode& m, uint32_t fields, uint32_t) override {
    std::lock_guard lock(d_->mu);
    // The lookup creates a missing entry, so changing an output that is not lit lights it, with
    // zeros in whatever fields does not name.
    auto& cur = d_->lit[name];
    if (fields & FieldSize) cur.width = m.width, cur.height = m.height;
    if (fields & FieldRate) cur.hz = m.hz;
    d_->changes.push_back(name + " " + std::to_string(cur.width) + "x" + std::to_string(cur.height));
    return 0;
  }
  int SetSize(const std::string& name, int32_t w, int32_t h, int32_t) override {
    // Takes no lock itself, since Change locks the same mutex and would deadlock. Passing
    // FieldSize alone keeps the present rate, so the zero hz given here is not stored.
    return Change(name, {w, h, 0, 0, 0, 0}, FieldSize, 0);
  }
  int Commit() override { return 0; }
  std::vector<DisplayDevice> Devices() override {
    std::lock_guard lock(d_->mu);
    std::vector<DisplayDevice> out;
    for (const auto& [n, m] : d_->lit) out.push_back({n, Path(n), true});
    return out;
  }
  std::optional<std::vector<PlacedOutput>> Arrangement() override {
    std::lock_guard lock(d_->mu);
    std::vector<PlacedOutput> out;
    for (const auto& [n, m] : d_->lit) out.push_back({n, Path(n), m.width, m.height, m.hz, m.x, m.y, 0, false});
    return out;
  }
  // Accepts an arrangement without applying it. A restored layout therefore leaves no trace on the
  // desk, and DUMMY0 comes back only through the service hook in SetUp.
  int Arrange(const std::vector<PlacedOutput>&) override { return 0; }
  int Extend() override { return 0; }
  // Builds the device path form of a name: DUMMY1 gives \\?\RANDR#DUMMY1#0 once the escapes are
  // read.
  static std::string Path(const std::string& n) { return "\\\\?\\RANDR#" + n + "#0"; }

 private:
  std::shared_ptr<Desk> d_;
};

// A display source whose scale is 100 % recommended, up to 300 %.
struct RecordedScale : ScaleSource {
  // Each write in order as output name and step. Read keeps giving the same range afterwards, so a
  // write shows up only here.
  std::vector<std::pair<std::string, int32_t>> writes;
  bool Find(const std::string& name) override { return name == "DUMMY1"; }
  // Steps count from 0 for 100 %. Step 4 is 200 %, and the last step, 7, is the 300 % limit.
  std::optional<ScaleRange> Read(const std::string&) override { return ScaleRange{0, 0, 7}; }
  int32_t Write(const std::string& name, int32_t step) override {
    writes.emplace_back(name, step);
    return 0;
  }
};

// Joins the scripted parts around one PcDisplays. A request goes to svc_, env.show then lights
// DUMMY1 on the desk, and a 'w' or 'v' reaching the service puts DUMMY0 back, so a test can check
// both the calls sent and the outputs left lit.
class VirtualDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    PcDisplays::Parts parts;
    parts.scale = scale_;
    // The first function names the default output and the second reports any output as already the
    // default, so no real sound system is touched.
    parts.sound = {[](std::string* id) {
                     *id = "speakers";
                     return true;
                   },
                   [](const std::string&) { return SoundSafety::AlreadyDefault; }};
    d_ = PcDisplays::Make(std::move(parts));
    svc_ = Tests::UseScriptedService(d_->Env());
    desk_ = std::make_shared<Desk>();
    desk_->lit["DUMMY0"] = {1024, 768, 60, 0, 0, 0};
    desk_->modes = {{2400, 1080, 60}, {1920, 1080, 60}, {1600, 720, 60}, {1920, 864, 60}, {1280, 720, 60}};
    auto& env = d_->Env();
    env.settings = [d = desk_] { return std::make_unique<DeskSettings>(d); };
    // The virtual output lights alone, as the service's topology does.
    env.show = [this](const std::string& key, int32_t w, int32_t h, int32_t hz, std::string* name) {
      // Counted before the result is looked at, so shows that fail or are refused count too.
      ++shows_;
      // Anything but 1 is handed back with the desk untouched: the tests use 0 for an output that
      // did not light and -1 for a refused call.
      if (showResult_ != 1) return showResult_;
      std::lock_guard lock(desk_->mu);
      if (key != svc_->deviceId) return 0;
      desk_->lit.clear();
      desk_->lit["DUMMY1"] = {w, h, hz, 0, 0, 0};
      *name = "DUMMY1";
      return 1;
    };
    env.activeCount = [this] {
      std::lock_guard lock(desk_->mu);
      // Normally counts the lit outputs. An override of 0 or more replaces the count, so a test
      // can claim that no display is active without emptying the desk.
      return activeOverride_ >= 0 ? activeOverride_ : static_cast<int32_t>(desk_->lit.size());
    };
    env.dump = [](const std::string&, std::string* t) {
      *t = "dump";
      return 1;
    };
    env.restore = [this] {
      std::lock_guard lock(desk_->mu);
      restores_++;
      return 1;
    };
    env.hdr = [](const std::string&, bool) { return 1; };
    env.hdrState = [](const std::string&) { return 0; };
    env.monitorRect = [this](int32_t i, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
      std::lock_guard lock(desk_->mu);
      // Indexes follow the map's name order, so DUMMY0 comes before DUMMY1 when both are lit. An
      // index past the end returns false and leaves the outputs unset.
      if (i >= static_cast<int32_t>(desk_->lit.size())) return false;
      auto it = std::next(desk_->lit.begin(), i);
      *x = it->second.x, *y = it->second.y, *w = it->second.width, *h = it->second.height;
      return true;
    };
    // 'w' hides: the service takes the virtual output out and the user's comes back.
    svc_->onRequest = [this](char op) {
      if (op != 'w' && op != 'v') return;
      std::lock_guard lock(desk_->mu);
      desk_->lit.erase("DUMMY1");
      desk_->lit["DUMMY0"] = {1024, 768, 60, 0, 0, 0};
    };
  }
  void TearDown() override {
    // Dropped before the wait, so that work set going by this close is waited for as well. The Env
    // functions hold this, so none may still run once the fixture's members are gone.
    d_->DropParked();
    // The background restores of a close end before the process does.
    EXPECT_TRUE(Pylonar::Tests::WaitUntil([this] { return !d_->Sound().Running() && !d_->Layout().Running(); }, 10000));
  }
  // The callback says whether the owner still wants the display. The last two arguments are the
  // viewer's density in dpi, where 0 gives none, and whether HDR is asked for.
  std::shared_ptr<VM> OpenHd() { return d_->Open(1920, 1080, 60, [] { return true; }, 0, false); }
  // Compares whole calls, so "V 1920x1080@60" does not count the request ending in " hdr", and 'w'
  // and 'v' are counted apart.
  int Count(const std::string& call) {
    auto c = svc_->Calls();
    return static_cast<int>(std::count(c.begin(), c.end(), call));
  }

  // Declared first and so destroyed last: the park timer of d_ runs on this clock.
  Pylonar::Tests::ScopedFakeClock clock_;
  std::shared_ptr<RecordedScale> scale_ = std::make_shared<RecordedScale>();
  std::shared_ptr<PcDisplays> d_;
  std::shared_ptr<Tests::ScriptedService> svc_;
  std::shared_ptr<Desk> desk_;
  int32_t showResult_ = 1;
  int32_t activeOverride_ = -1;
  int shows_ = 0;
  int restores_ = 0;
};

// A long side over 3840 is scaled down with its ratio kept: 5000x2000 times 3840/5000 gives
// 3840x1536. Odd sides drop to the even number below, as 641x481 becomes 640x480.
TEST(VirtualDisplaySizes, NormalisationAndStandardReductions) {
  struct N {
    int32_t a, b, w, h;
  } norms[] = {{5000, 2000, 3840, 1536}, {2000, 5000, 1536, 3840}, {1921, 1081, 1920, 1080},
               {3840, 2160, 3840, 2160}, {7681, 4321, 3840, 2160}, {641, 481, 640, 480}};
  for (const auto& n : norms)
    EXPECT_EQ(VM::NormalizeSize(n.a, n.b), std::make_pair(n.w, n.h)) << n.a << "x" << n.b;

  struct D {
    int32_t vw, vh, w, h;
    bool standard;
  } downs[] = {
      {2400, 1080, 1600, 720, true},  {2400, 1080, 1066, 480, true},  {2400, 1080, 1920, 864, false},
      {1080, 2400, 720, 1600, true},  {1080, 2400, 1600, 720, false}, {2400, 1080, 2400, 1080, true},
      {3840, 2160, 2560, 1440, true}, {3840, 2160, 1280, 720, true},  {1280, 720, 1920, 1080, false},
      {0, 0, 640, 480, false},
  };
  for (const auto& d : downs)
    EXPECT_EQ(VM::IsStandardDownscale(d.vw, d.vh, d.w, d.h), d.standard)
        << d.vw << "x" << d.vh << " -> " << d.w << "x" << d.h;
}

TEST(VirtualDisplaySizes, ViewerSizesAreRememberedNewestFirstSixKept) {
  Base::Prefs::SetString(VM::SizesSetting, "720x1600;junk;5x;0x900;1x2x3");
  EXPECT_EQ(VM::ViewerSizes(), (std::vector<std::pair<uint16_t, uint16_t>>{{720, 1600}})) << "only valid entries";
  // The widths become 1080, 1082 and so on to 1092. Six are kept, so 720x1600 and then 1080x2400
  // fall off the end, leaving 1092 down to 1082. Next, 2401x1081 is stored short side first as
  // 1080x2400, goes to the front and pushes 1082x2400 out.
  for (int i = 0; i < 7; ++i) VM::RememberViewerSize(1081 + 2 * i, 2400);
  VM::RememberViewerSize(2401, 1081);  // the same size turned, odd: an entry already there
  VM::RememberViewerSize(400, 900);    // short side under 480
  VM::RememberViewerSize(1080, 7682);  // long side over 7680
  VM::RememberViewerSize(0, 900);
  EXPECT_EQ(Base::Prefs::GetString(VM::SizesSetting, ""), "1080x2400;1092x2400;1090x2400;1088x2400;1086x2400;1084x2400");
}

TEST_F(VirtualDisplay, OpensIsParkedTakenAgainAndClosedAfterSixtySeconds) {
  VM::RememberViewerSize(1080, 2400);
  auto vm = OpenHd();
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->GdiName, "DUMMY1");
  EXPECT_EQ(vm->DeviceId, svc_->deviceId);
  EXPECT_EQ(d_->OpenCount.load(), 1);
  EXPECT_EQ(d_->Busy.load(), 0);
  // The remembered viewer sizes go to the service before the display is requested, so this order
  // matters.
  EXPECT_EQ(svc_->Calls(), (std::vector<std::string>{"M 1080x2400", "V 1920x1080@60"}));
  EXPECT_TRUE(d_->Layout().IsPending()) << "the user's layout was saved before";
  EXPECT_EQ(vm->CaptureIndex(), 0) << "the only monitor";

  vm->Watch();
  EXPECT_TRUE(d_->HasParked());
  EXPECT_FALSE(vm->Keep()) << "a parked display is wanted by no one";
  // One second short of the limit. The later wait of 59999 ms after another park shows that each
  // park counts its 60 s afresh and that the old timer no longer closes the display.
  clock_->Advance(59000);
  auto again = d_->Start(1920, 1080, 60, 0, [] { return true; }, false);
  EXPECT_EQ(again, vm) << "taken as it is";
  EXPECT_TRUE(again->Keep());
  EXPECT_FALSE(d_->HasParked());
  EXPECT_EQ(d_->Start(1920, 1080, 60, 0, [] { return true; }, false), nullptr) << "nothing parked now";

  // Taken again at another size: the mode is changed, not a new display made.
  again->Watch();
  // 1280x720 is in the desk's mode list, so the open display can switch to it without another
  // request to the service.
  auto resized = d_->Start(1280, 720, 60, 0, [] { return true; }, false);
  ASSERT_EQ(resized, vm);
  EXPECT_EQ(resized->Size(), std::make_pair(1280, 720));
  EXPECT_EQ(Count("V 1920x1080@60"), 1);

  resized->Watch();
  clock_->Advance(59999);
  EXPECT_TRUE(d_->HasParked());
  EXPECT_EQ(Count("w"), 0);
  clock_->Advance(1);
  EXPECT_FALSE(d_->HasParked());
  EXPECT_EQ(Count("w"), 1) << "closed when the 60 s ran out";
  EXPECT_EQ(d_->OpenCount.load(), 0);
  EXPECT_EQ(vm->Source, nullptr);
  EXPECT_GE(restores_, 1);
  EXPECT_FALSE(d_->Blocked.load());
  vm->Dispose();
  EXPECT_EQ(Count("w"), 1) << "closing twice hides once";
}

TEST_F(VirtualDisplay, ParkingRulesAndTheWish) {
  auto a = OpenHd();
  auto b = d_->Open(1280, 720, 60, [] { return true; }, 0, false);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(d_->Layout().RestoreNow("tools").empty()) << "no repair while displays are in use";
  // With b still open, a waits but does not count as parked. HasParked turns true once b's park
  // has closed a and b is the one display left.
  a->Watch();
  EXPECT_FALSE(d_->HasParked()) << "two displays are open";
  b->Watch();
  EXPECT_EQ(a->Source, nullptr) << "a second park closes the first";
  EXPECT_TRUE(d_->HasParked());

  Base::Prefs::SetString(VM::WishSetting, VM::WishOff);
  EXPECT_FALSE(d_->IsWanted());
  EXPECT_EQ(d_->Start(1280, 720, 60, 0, [] { return true; }, false), nullptr);
  EXPECT_EQ(b->Source, nullptr) << "a parked display that cannot serve is closed";

  Base::Prefs::SetString(VM::WishSetting, VM::WishAuto);
  activeOverride_ = 1;
  EXPECT_FALSE(d_->IsWanted()) << "automatic: a display is active";
  activeOverride_ = 0;
  EXPECT_TRUE(d_->IsWanted()) << "automatic: no display is active (a closed lid)";
  // Back to one active display, so that the next result can come only from the wish and not from
  // the rule for no display.
  activeOverride_ = 1;
  Base::Prefs::SetString(VM::WishSetting, VM::WishAlways);
  EXPECT_TRUE(d_->IsWanted());
  // The wish is still "always" here, so the refusal comes from the driver check alone, which
  // outranks the wish.
  d_->Env().driverId = [] { return std::string(); };
  EXPECT_FALSE(d_->IsWanted()) << "no driver";
}

TEST_F(VirtualDisplay, OpenForUsesTheViewersOwnSizeOnlyForStandardReductions) {
  // The first pair is the size wanted and the second the viewer's own. 1600x720 is a standard
  // reduction of 2400x1080, so the display is requested at 2400x1080 and its mode then lowered.
  auto vm = d_->OpenFor(1600, 720, 2400, 1080, 60, [] { return true; }, 0, false);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(Count("V 2400x1080@60"), 1);
  EXPECT_EQ(vm->Size(), std::make_pair(1600, 720));
  EXPECT_EQ(desk_->lit["DUMMY1"].width, 1600);
  vm->Dispose();

  auto direct = d_->OpenFor(1920, 864, 2400, 1080, 60, [] { return true; }, 0, false);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(Count("V 1920x864@60"), 1);
  EXPECT_EQ(Count("V 2400x1080@60"), 1);
}

TEST_F(VirtualDisplay, ServiceRepliesRefusalsAndDisplaysThatDoNotAppear) {
  EXPECT_EQ(d_->Open(800, 400, 60, [] { return true; }, 0, false), nullptr) << "short side under 480";
  // The size is checked before anything is sent, so the service hears nothing of it.
  EXPECT_TRUE(svc_->Calls().empty());
  auto small = d_->Open(640, 480, 60, [] { return true; }, 0, false);
  ASSERT_NE(small, nullptr);
  small->Dispose();

  // '-' is asked again every 250 ms for 3 s while the owner still wants it.
  svc_->calls.clear();
  svc_->onReplies = {'-', '-', 'Y'};
  ASSERT_NE(OpenHd(), nullptr);
  EXPECT_EQ(Count("V 1920x1080@60"), 3);
  svc_->calls.clear();
  // Far more busy replies than can be used, so the attempt ends by time and not because the script
  // ran out.
  svc_->onReplies.assign(100, '-');
  const int64_t t0 = clock_->TickMs();
  EXPECT_EQ(OpenHd(), nullptr);
  EXPECT_EQ(clock_->TickMs() - t0, VM::BusyRetryMs) << "gave up after 3 s";
  // One request at once and one after each 250 ms wait: 1 + 3000 / 250 = 13.
  EXPECT_EQ(Count("V 1920x1080@60"), 13);
  svc_->onReplies = {'n'};
  EXPECT_EQ(OpenHd(), nullptr) << "a plain refusal";

  // HDR refused: opened without it, and the viewer can be told.
  svc_->onReplies.clear();
  svc_->calls.clear();
  svc_->refuseHdr = true;
  auto hdr = d_->Open(1920, 1080, 60, [] { return true; }, 0, true);
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(svc_->Calls(), (std::vector<std::string>{"V 1920x1080@60 hdr", "V 1920x1080@60"}));
  EXPECT_TRUE(d_->HdrRefused.load());
  EXPECT_FALSE(hdr->HdrWanted);
  hdr->Dispose();

  // Never lit while another display is active: asked once more, then given up.
  svc_->calls.clear();
  showResult_ = 0;
  activeOverride_ = 1;
  EXPECT_EQ(OpenHd(), nullptr);
  EXPECT_EQ(Count("V 1920x1080@60"), 2);
  // A show that merely fails does not bring in the service's own show, 'G'. Only the refused one
  // below does.
  EXPECT_EQ(Count("G"), 0);
  // Refused shows: the service is asked to light it itself.
  svc_->calls.clear();
  showResult_ = -1;
  svc_->show = [] { return std::optional<std::string>("DUMMY1"); };
  auto byService = OpenHd();
  ASSERT_NE(byService, nullptr);
  EXPECT_EQ(byService->GdiName, "DUMMY1");
  EXPECT_EQ(shows_ > 16, true);
  EXPECT_EQ(Count("G"), 1);
}

TEST_F(VirtualDisplay, AnUnconfirmedHideBlocksUntilTheLateReply) {
  // Stays false for the whole test, so each Dispose below leaves the displays blocked again until
  // Late delivers an answer.
  svc_->confirmHide = false;
  auto vm = OpenHd();
  ASSERT_NE(vm, nullptr);
  vm->Dispose();
  EXPECT_TRUE(d_->Blocked.load());
  EXPECT_EQ(OpenHd(), nullptr);
  EXPECT_FALSE(d_->IsWanted());
  EXPECT_EQ(Count("V 1920x1080@60"), 1) << "no request while blocked";
  svc_->Late('k');
  EXPECT_FALSE(d_->Blocked.load());
  auto next = OpenHd();
  ASSERT_NE(next, nullptr);

  // The late reply fails (the connection broke): switched off on a new connection.
  next->Dispose();
  ASSERT_TRUE(d_->Blocked.load());
  svc_->Late(-1);
  EXPECT_FALSE(d_->Blocked.load());
  EXPECT_EQ(Count("v"), 1);
  auto third = OpenHd();
  ASSERT_NE(third, nullptr);
  third->Dispose();
  // The switch-off needs a new connection. With none to be had, nothing confirms that the output
  // is gone, so the block has to stay.
  svc_->reachable = false;
  svc_->Late(-1);
  EXPECT_TRUE(d_->Blocked.load()) << "the service cannot be reached: still blocked";
}

TEST_F(VirtualDisplay, ScaleFromDensityAndHdrSwitchedOnceAndUndone) {
  auto& scale = scale_;
  // What the display reports after a switch. The switch call returns 1 in both halves of this
  // test, so success is judged by this state and not by that result.
  int32_t hdrState = 1;
  std::vector<std::string> hdrCalls;
  auto& env = d_->Env();
  env.hdr = [&](const std::string& name, bool on) {
    hdrCalls.push_back(name + (on ? " on" : " off"));
    return 1;
  };
  env.hdrState = [&](const std::string&) { return hdrState; };

  // 320 dpi is 200 %: step 4 of the table.
  auto vm = d_->Open(2400, 1080, 120, [] { return true; }, 320, true);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(svc_->Calls().back(), "V 2400x1080@120 hdr");
  EXPECT_EQ(scale->writes, (std::vector<std::pair<std::string, int32_t>>{{"DUMMY1", 4}}));
  EXPECT_TRUE(vm->IsHdrOn());
  EXPECT_EQ(hdrCalls, std::vector<std::string>{"DUMMY1 on"});
  vm->Dispose();
  EXPECT_EQ(hdrCalls.back(), "DUMMY1 off") << "switched off on close";

  // Below 120 dpi the scale is left alone; an HDR switch that does not take is undone and
  // not tried again for that display.
  hdrCalls.clear();
  hdrState = 0;
  auto plain = d_->Open(1920, 1080, 60, [] { return true; }, 96, true);
  ASSERT_NE(plain, nullptr);
  // Still the one write from the first display: 96 dpi is below the limit, so none was added.
  EXPECT_EQ(scale->writes.size(), 1u);
  EXPECT_FALSE(plain->IsHdrOn());
  EXPECT_TRUE(plain->HdrGaveUp);
  EXPECT_EQ(hdrCalls, (std::vector<std::string>{"DUMMY1 on", "DUMMY1 off"}));
  EXPECT_FALSE(plain->EnableHdr());
  EXPECT_EQ(hdrCalls.size(), 2u);
}

TEST_F(VirtualDisplay, DriverInstallRunsTheCheckedServiceProgram) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("pylonar-vdd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ServiceLink::SecureService::Place place;
  place.besideFolder = dir;
  MonitorComponent component(d_, place, "");
  // No value means success; a failure comes back as the text to show.
  EXPECT_EQ(component.InstallDriver(true), std::nullopt) << "already there: nothing to do";
  d_->Env().driverId = [] { return std::string(); };
  auto missing = component.InstallDriver(true);
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("서비스 프로그램"), std::string::npos) << *missing;

  // The program beside this one says the system has no driver (6).
  const fs::path prog = dir / ServiceLink::SecureService::ProgramName;
  std::ofstream(prog) << "#!/bin/sh\necho \"$@\" > \"" << (dir / "args").string() << "\"\nexit 6\n";
  fs::permissions(prog, fs::perms::owner_all);
  const int fd = ::open(prog.c_str(), O_RDONLY);
  place.digest = Elevated::Sha256OfFd(fd);
  ::close(fd);
  auto refused = MonitorComponent(d_, place, "").InstallDriver(true);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("설치할 가상 디스플레이 드라이버가 없습니다"), std::string::npos) << *refused;
  std::string args;
  std::getline(std::ifstream(dir / "args"), args);
  EXPECT_EQ(args, "vdd-install");
  // A program that is not the expected one is not started.
  place.digest = std::string(64, 'a');
  // The earlier run left this file. It has to go first, or the check below could not tell whether
  // the program was started again.
  fs::remove(dir / "args");
  EXPECT_TRUE(MonitorComponent(d_, place, "").InstallDriver(true));
  EXPECT_FALSE(fs::exists(dir / "args"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace Pylonar::Companion::Displays
