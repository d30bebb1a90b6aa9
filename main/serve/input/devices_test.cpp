#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "main/serve/input/pen_input.h"
#include "main/serve/input/touch_input.h"
#include "main/serve/input/virtual_pads.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace P = PointerFlags;
using Json = nlohmann::json;

class RecordingPad final : public PadTarget {
 public:
  RecordingPad(bool ds4, std::vector<std::string>& log) : ds4_(ds4), log_(log) {}
  ~RecordingPad() override { log_.push_back("gone"); }
  bool IsDs4() const override { return ds4_; }
  void Submit(const PadReport& r) override {
    if (fail) throw std::runtime_error("bus went away");
    xbox.push_back(r);
  }
  void Submit(const Ds4Report& r) override { ds4.push_back(r); }
  std::vector<PadReport> xbox;
  std::vector<Ds4Report> ds4;
  bool fail = false;

 private:
  bool ds4_;
  std::vector<std::string>& log_;
};

// Records what the state machines emit; every call can be made to fail.
class RecordingBackEnd final : public DeviceBackEnd {
 public:
  bool CreateTouch(int) override { return touchMade = !refuseDevice; }
  bool InjectTouch(const std::vector<TouchRecord>& f) override {
    if (fail) return false;
    touch.push_back(f);
    return true;
  }
  void DestroyTouch() override { touchMade = false; }
  bool CreatePen() override { return !refuseDevice; }
  bool InjectPen(const PenRecord& r) override {
    if (fail) return false;
    pen.push_back(r);
    return true;
  }
  void DestroyPen() override {}
  std::unique_ptr<PadTarget> CreatePad(bool ds4, RumbleFn r) override {
    ++padAttempts;
    if (auto hook = std::exchange(onCreate, nullptr)) hook();
    if (padFails > 0) {
      --padFails;
      throw std::runtime_error("bus busy");
    }
    rumble = std::move(r);
    auto p = std::make_unique<RecordingPad>(ds4, padLog);
    pads.push_back(p.get());
    return p;
  }
  std::optional<std::string> PadProblem() override { return std::nullopt; }

  bool refuseDevice = false, fail = false, touchMade = false;
  std::vector<std::vector<TouchRecord>> touch;
  std::vector<PenRecord> pen;
  int padAttempts = 0, padFails = 0;
  std::vector<RecordingPad*> pads;
  std::vector<std::string> padLog;
  RumbleFn rumble;
  // Runs inside the next creation: a message that arrives while a pad is being made.
  std::function<void()> onCreate;
};

std::vector<std::pair<int, uint32_t>> SlotsAndFlags(const std::vector<TouchRecord>& f) {
  std::vector<std::pair<int, uint32_t>> out;
  for (const auto& r : f) out.emplace_back(r.slot, r.flags);
  return out;
}

constexpr uint32_t TDown = P::Down | P::InRange | P::InContact | P::Confidence;
constexpr uint32_t TMove = P::Update | P::InRange | P::InContact | P::Confidence;
constexpr uint32_t TUp = P::Up | P::Confidence;

TEST(TouchInput, FramesFillUpKeepAliveAndLift) {
  Tests::ScopedFakeClock clock;
  auto be = std::make_shared<RecordingBackEnd>();
  TouchInput t(be);
  using F = TouchInput::Finger;
  // A first move without a down puts the finger down and makes it primary.
  EXPECT_TRUE(t.Apply({{1, 100, 100, u'm'}}));
  ASSERT_EQ(be->touch.size(), 1u);
  EXPECT_EQ(SlotsAndFlags(be->touch[0]), (std::vector<std::pair<int, uint32_t>>{{0, TDown | P::Primary}}));
  EXPECT_TRUE(t.Apply({{2, 200, 200, u'd'}}));
  // Naming finger 1 only still sends finger 2 at its last place.
  EXPECT_TRUE(t.Apply({F{1, 110, 100, u'm'}}));
  const auto& f3 = be->touch.back();
  ASSERT_EQ(f3.size(), 2u);
  EXPECT_EQ(f3[1], (TouchRecord{1, 200, 200, TMove, 188, 188, 212, 212}));
  // Lifting an unknown finger is nothing to do.
  be->touch.clear();
  EXPECT_TRUE(t.Apply({F{7, 0, 0, u'u'}, F{1, 110, 100, u'u'}, F{2, 200, 200, u'u'}}));
  EXPECT_EQ(SlotsAndFlags(be->touch[0]), (std::vector<std::pair<int, uint32_t>>{{0, TUp | P::Primary}, {1, TUp}}));
  be->touch.clear();
  EXPECT_TRUE(t.Apply({F{7, 0, 0, u'u'}}));
  EXPECT_TRUE(be->touch.empty());

  // Held still, the contacts are re-sent about every 50 ms; after the lift nothing more.
  t.Apply({F{3, 50, 60, u'd'}});
  be->touch.clear();
  clock->Advance(50);
  clock->Advance(50);
  EXPECT_EQ(be->touch.size(), 2u);
  EXPECT_EQ(SlotsAndFlags(be->touch[0]), (std::vector<std::pair<int, uint32_t>>{{0, TMove | P::Primary}}));
  t.Apply({F{3, 50, 60, u'u'}});
  be->touch.clear();
  clock->Advance(500);
  EXPECT_TRUE(be->touch.empty());
}

TEST(TouchInput, FailedFramesLoseTheirFingersUntilLifted) {
  Tests::ScopedFakeClock clock;
  auto be = std::make_shared<RecordingBackEnd>();
  TouchInput t(be);
  using F = TouchInput::Finger;
  t.Apply({F{1, 10, 10, u'd'}, F{2, 20, 20, u'd'}});
  be->fail = true;
  EXPECT_FALSE(t.Apply({F{1, 11, 10, u'm'}, F{2, 21, 20, u'm'}}));
  be->fail = false;
  be->touch.clear();
  EXPECT_FALSE(t.Apply({F{1, 12, 10, u'm'}}));
  EXPECT_FALSE(t.Apply({F{1, 12, 10, u'u'}, F{2, 21, 20, u'u'}}));
  EXPECT_TRUE(be->touch.empty());
  EXPECT_TRUE(t.Apply({F{5, 1, 1, u'd'}}));
  EXPECT_EQ(SlotsAndFlags(be->touch.back()), (std::vector<std::pair<int, uint32_t>>{{0, TDown | P::Primary}}));
}

TEST(TouchInput, ContactIdsOutsideTheDeviceRangeStayApartAndReleaseAllLifts) {
  Tests::ScopedFakeClock clock;
  auto be = std::make_shared<RecordingBackEnd>();
  TouchInput t(be);
  using F = TouchInput::Finger;
  t.Apply({F{12, 0, 0, u'd'}, F{-3, 5, 5, u'd'}, F{9, 7, 7, u'd'}});
  const auto& first = be->touch[0];
  EXPECT_EQ(first[0].slot, 0);
  EXPECT_EQ(first[1].slot, 1);
  EXPECT_EQ(first[2].slot, 2);
  t.ReleaseAll();
  EXPECT_EQ(be->touch.back().size(), 3u);
  for (const auto& r : be->touch.back()) EXPECT_TRUE(r.flags & P::Up);
  EXPECT_EQ(t.ActiveCount(), 0u);
  EXPECT_FALSE(be->touchMade);
  // No device: every frame is refused.
  be->refuseDevice = true;
  EXPECT_FALSE(t.Apply({F{1, 0, 0, u'd'}}));
}

TEST(SyntheticPen, StatesPressureTiltAndKeepAlive) {
  Tests::ScopedFakeClock clock;
  auto be = std::make_shared<RecordingBackEnd>();
  SyntheticPen pen(be);
  using S = SyntheticPen::Sample;
  // A first move puts the pen down, new: 0x12007.
  EXPECT_TRUE(pen.SendSample(S{u'm', 10, 10, 0.5f}));
  EXPECT_EQ(be->pen.back().flags, 0x12007u);
  EXPECT_EQ(be->pen.back().pressure, 512u);
  // Resting in contact: re-sent every 50 ms.
  clock->Advance(50);
  EXPECT_EQ(be->pen.size(), 2u);
  EXPECT_EQ(be->pen.back().flags, 0x20006u | P::Primary);
  // A hover while in contact lifts at the last place first.
  be->pen.clear();
  EXPECT_TRUE(pen.SendSample(S{u'h', 30, 40, 0.5f}));
  ASSERT_EQ(be->pen.size(), 2u);
  EXPECT_EQ(be->pen[0], (PenRecord{10, 10, 0x40002u | P::Primary, 0, 0, 0, 0}));
  EXPECT_EQ(be->pen[1], (PenRecord{30, 40, 0x20002u | P::Primary, 0, 0, 0, 0}));
  // Nothing to do: up while not in contact.
  be->pen.clear();
  EXPECT_TRUE(pen.SendSample(S{u'u', 0, 0}));
  EXPECT_TRUE(be->pen.empty());
  struct Case {
    S s;
    uint32_t penFlags, pressure;
    int32_t tx, ty;
  } cases[] = {
      {{u'd', 0, 0, 0.0f}, 0, 1, 0, 0},
      {{u'm', 0, 0, 1.5f}, 0, 1024, 0, 0},
      {{u'm', 0, 0, std::nanf("")}, 0, 1, 0, 0},
      {{u'h', 0, 0, 0.9f, 0, 0, false, true}, 2, 0, 0, 0},
      {{u'd', 0, 0, 0.5f, 120, -200, false, true}, 6, 512, 90, -90},
      {{u'm', 0, 0, 0.5f, 0, 0, true, true}, 7, 512, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(pen.SendSample(c.s));
    EXPECT_EQ(be->pen.back().penFlags, c.penFlags);
    EXPECT_EQ(be->pen.back().pressure, c.pressure);
    EXPECT_EQ(be->pen.back().tiltX, c.tx);
    EXPECT_EQ(be->pen.back().tiltY, c.ty);
  }
  // Leave while in contact: up, then out of range; leave again is nothing.
  be->pen.clear();
  EXPECT_TRUE(pen.SendSample(S{u'l', 99, 99}));
  ASSERT_EQ(be->pen.size(), 2u);
  EXPECT_EQ(be->pen[1].flags, P::Update | P::Primary);
  EXPECT_TRUE(pen.SendSample(S{u'l', 99, 99}));
  EXPECT_EQ(be->pen.size(), 2u);
  clock->Advance(200);
  EXPECT_EQ(be->pen.size(), 2u);
  // A failed injection drops the state; the next event starts new.
  be->fail = true;
  EXPECT_FALSE(pen.SendSample(S{u'd', 1, 1}));
  be->fail = false;
  EXPECT_TRUE(pen.SendSample(S{u'd', 1, 1}));
  EXPECT_TRUE(be->pen.back().flags & P::New);
  pen.Reset();
  EXPECT_EQ(be->pen.back().flags, P::Update | P::Primary);
}

// The keep-alive repeats the last state only after 50 ms without an event, then every 50 ms.
TEST(SyntheticPen, KeepAliveWaitsFor50MsOfRest) {
  Tests::ScopedFakeClock clock;
  auto be = std::make_shared<RecordingBackEnd>();
  SyntheticPen pen(be);
  using S = SyntheticPen::Sample;
  const int64_t start = clock->TickMs();
  for (int i = 0; i <= 10; ++i) {
    ASSERT_TRUE(pen.SendSample(S{i == 0 ? u'd' : u'm', 10 + i, 10, 0.5f}));
    if (i < 10) clock->Advance(20);
  }
  EXPECT_EQ(be->pen.size(), 11u);  // events every 20 ms: no repeats
  std::vector<int64_t> repeats;
  for (int ms = 1; ms <= 160; ++ms) {
    const size_t before = be->pen.size();
    clock->Advance(1);
    if (be->pen.size() > before) {
      repeats.push_back(clock->TickMs() - start - 200);
      EXPECT_EQ(be->pen.back(), (PenRecord{20, 10, 0x20006u | P::Primary, 0, 512, 0, 0}));
    }
  }
  EXPECT_EQ(repeats, (std::vector<int64_t>{50, 100, 150}));
}

// ---- gamepads ----

struct PadFixture {
  Tests::ScopedFakeClock clock;
  std::shared_ptr<RecordingBackEnd> be = std::make_shared<RecordingBackEnd>();
  std::vector<Json> sent;
  std::deque<std::function<void()>> tasks;
  std::shared_ptr<ViewerPads> pads = ViewerPads::Create(
      be, [this](const Json& j) { sent.push_back(j); }, [this](std::function<void()> fn) { tasks.push_back(std::move(fn)); });
  void RunTasks() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
};

TEST(ViewerPads, Ds4Tables) {
  struct Axis {
    int32_t in;
    bool invert;
    uint8_t out;
  } axes[] = {{-32768, false, 0}, {32767, false, 255}, {0, false, 128}, {32767, true, 0}, {-32768, true, 255}, {99999, false, 255}};
  for (const auto& a : axes) EXPECT_EQ(ViewerPads::Ds4Axis(a.in, a.invert), a.out) << a.in;
  struct Buttons {
    uint16_t xinput;
    uint8_t lt, rt;
    uint16_t ds4;
    bool ps;
    Ds4Report::Dpad dpad;
  } rows[] = {
      {0x1000 | 0x8000, 0, 0, Ds4Button::Cross | Ds4Button::Triangle, false, Ds4Report::None},
      {0x0400 | 0x0020 | 0x0010, 0, 0, Ds4Button::Share | Ds4Button::Options, true, Ds4Report::None},
      {0x0001 | 0x0002, 0, 0, 0, false, Ds4Report::None},
      {0x0001 | 0x0004, 0, 0, 0, false, Ds4Report::NorthWest},
      {0x0002 | 0x0008, 0, 0, 0, false, Ds4Report::SouthEast},
      {0x0004 | 0x0008 | 0x0001, 0, 0, 0, false, Ds4Report::North},
      {0, 30, 31, Ds4Button::TriggerRight, false, Ds4Report::None},
  };
  for (const auto& r : rows) {
    PadReport in;
    in.buttons = r.xinput;
    in.leftTrigger = r.lt;
    in.rightTrigger = r.rt;
    const Ds4Report d = ViewerPads::Ds4Of(in);
    EXPECT_EQ(d.buttons, r.ds4) << std::hex << r.xinput;
    EXPECT_EQ(d.ps, r.ps);
    EXPECT_EQ(d.dpad, r.dpad) << std::hex << r.xinput;
    EXPECT_EQ(d.rightTrigger, r.rt);
  }
  // Lenient numbers and clamping.
  const PadReport r = ViewerPads::ReportOf(Json::parse(R"({"buttons":70000,"lt":-4,"rt":300.7,"lx":-40000,"ly":12.9,"ry":"7"})"));
  EXPECT_EQ(r, (PadReport{65535, 0, 255, -32768, 12, 0, 0}));
}

TEST(ViewerPads, OneCreationPerSlotGetsTheLastMessage) {
  PadFixture f;
  for (int i = 0; i < 20; ++i) f.pads->Apply({{"pad", 2}, {"buttons", i}});
  f.pads->Apply({{"pad", 4}});
  f.pads->Apply({{"buttons", 1}});
  EXPECT_EQ(f.tasks.size(), 1u);
  f.RunTasks();
  ASSERT_EQ(f.be->pads.size(), 1u);
  ASSERT_EQ(f.be->pads[0]->xbox.size(), 1u);
  EXPECT_EQ(f.be->pads[0]->xbox[0].buttons, 19);
  f.pads->Apply({{"pad", 2}, {"buttons", 5}});
  EXPECT_EQ(f.be->pads[0]->xbox.size(), 2u);
}

TEST(ViewerPads, KindChangesReleasesAndFailures) {
  PadFixture f;
  // A kind change during creation: the Xbox pad is discarded, a DualShock 4 is made.
  f.pads->Apply({{"pad", 0}});
  f.be->onCreate = [&] { f.pads->Apply({{"pad", 0}, {"kind", "ds4"}, {"buttons", 0x1000}}); };
  f.RunTasks();
  ASSERT_EQ(f.be->pads.size(), 2u);
  EXPECT_EQ(f.be->padLog, (std::vector<std::string>{"gone"}));
  ASSERT_EQ(f.be->pads[1]->ds4.size(), 1u);
  EXPECT_EQ(f.be->pads[1]->ds4[0].buttons, Ds4Button::Cross);
  // A release during creation: the pad made afterwards is discarded.
  f.pads->Apply({{"pad", 1}});
  f.be->onCreate = [&] { f.pads->Apply({{"pad", 1}, {"release", true}}); };
  f.RunTasks();
  EXPECT_EQ(f.be->pads.size(), 3u);
  EXPECT_EQ(f.be->padLog.size(), 2u);
  // A report that fails takes the pad out; three failed attempts end in one notice and no more
  // creations for empty slots.
  f.pads->Apply({{"pad", 3}});
  f.RunTasks();
  f.be->pads.back()->fail = true;
  f.pads->Apply({{"pad", 3}});
  EXPECT_EQ(f.be->padLog.size(), 3u);
  f.be->padFails = 3;
  f.pads->Apply({{"pad", 3}});
  f.RunTasks();
  EXPECT_EQ(f.sent, (std::vector<Json>{{{"type", "pad-failed"}}}));
  const int attempts = f.be->padAttempts;
  f.pads->Apply({{"pad", 2}});
  EXPECT_TRUE(f.tasks.empty());
  EXPECT_EQ(f.be->padAttempts, attempts);
}

TEST(ViewerPads, RumbleIsSentOnceRenewedAndStopped) {
  PadFixture f;
  f.pads->Apply({{"pad", 1}});
  f.RunTasks();
  auto rumble = f.be->rumble;
  rumble(200, 10);
  rumble(200, 10);
  using V = std::vector<Json>;
  const Json on = {{"type", "rumble"}, {"pad", 1}, {"large", 200}, {"small", 10}, {"ms", 1500}};
  EXPECT_EQ(f.sent, (V{on}));
  f.clock->Advance(1000);
  f.clock->Advance(1000);
  EXPECT_EQ(f.sent, (V{on, on, on}));
  f.pads->Apply({{"pad", 1}, {"release", true}});
  const Json off = {{"type", "rumble"}, {"pad", 1}, {"large", 0}, {"small", 0}, {"ms", 0}};
  EXPECT_EQ(f.sent.back(), off);
  f.clock->Advance(3000);
  EXPECT_EQ(f.sent.size(), 4u);
  f.pads->Dispose();
  rumble(5, 5);
  EXPECT_EQ(f.sent.size(), 4u);
}

TEST(UinputPadBus, ProbesOnceInTenSeconds) {
  Tests::ScopedFakeClock clock;
  int probes = 0;
  UinputPadBus bus([&]() -> std::optional<std::string> { return ++probes > 0 ? std::optional<std::string>("no bus") : std::nullopt; }, "", "");
  EXPECT_EQ(bus.Problem(false), UinputPadBus::NotStarted);
  EXPECT_EQ(bus.ProblemText(false), "no bus");
  EXPECT_EQ(probes, 1);
  clock->Advance(UinputPadBus::ProbeLifeMs);
  bus.Problem(false);
  bus.Problem(true);
  EXPECT_EQ(probes, 3);
}

// Real devices where this machine lets us make them.
TEST(UinputDevices, TouchPenAndPadOnRealUinput) {
  const std::string why = UinputProblem();
  if (!why.empty()) GTEST_SKIP() << why;
  auto be = MakeUinputBackEnd([] { return std::make_pair(1920, 1080); });
  ASSERT_TRUE(be->CreateTouch(10)) << be->LastError();
  EXPECT_TRUE(be->InjectTouch({{0, 10, 10, P::Down | P::InRange | P::InContact}}));
  EXPECT_TRUE(be->InjectTouch({{0, 10, 10, P::Up}}));
  be->DestroyTouch();
  ASSERT_TRUE(be->CreatePen()) << be->LastError();
  EXPECT_TRUE(be->InjectPen({5, 5, P::Down | P::InRange | P::InContact, 0, 512, 0, 0}));
  be->DestroyPen();
  auto pad = be->CreatePad(true, nullptr);
  ASSERT_NE(pad, nullptr);
  pad->Submit(Ds4Report{});
}

// A stroke on a real uinput pen, read back from its event node with libevdev.
TEST(UinputDevices, APenStrokeReadsBackThroughLibevdev) {
  const std::string why = UinputProblem();
  if (!why.empty()) GTEST_SKIP() << why;
  auto be = MakeUinputBackEnd([] { return std::make_pair(1920, 1080); });
  SyntheticPen pen(be);
  using S = SyntheticPen::Sample;
  ASSERT_TRUE(pen.SendSample(S{u'h', 100, 200})) << be->LastError();
  libevdev* reader = nullptr;
  int fd = -1;
  Tests::WaitUntil([&] {
    if (DIR* dir = opendir("/dev/input")) {
      while (dirent* e = readdir(dir)) {
        if (std::string(e->d_name).rfind("event", 0) != 0 || reader) continue;
        const int f = ::open(("/dev/input/" + std::string(e->d_name)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        libevdev* d = nullptr;
        if (f >= 0 && libevdev_new_from_fd(f, &d) == 0 && std::string(libevdev_get_name(d)) == "Pylonar pen") {
          reader = d, fd = f;
          continue;
        }
        if (d) libevdev_free(d);
        if (f >= 0) ::close(f);
      }
      closedir(dir);
    }
    return reader != nullptr;
  }, 3000);
  if (!reader) GTEST_SKIP() << "the pen's event node cannot be read by this user";
  ASSERT_TRUE(pen.SendSample(S{u'd', 300, 400, 0.5f, 120, -30, true, false}));
  auto value = [&](unsigned type, unsigned code) { return libevdev_get_event_value(reader, type, code); };
  const bool arrived = Tests::WaitUntil([&] {
    input_event ev;
    while (libevdev_next_event(reader, LIBEVDEV_READ_FLAG_NORMAL, &ev) >= 0) {
    }
    return value(EV_KEY, BTN_TOUCH) == 1;
  }, 3000);
  EXPECT_TRUE(arrived);
  EXPECT_EQ(value(EV_ABS, ABS_X), 300);
  EXPECT_EQ(value(EV_ABS, ABS_Y), 400);
  EXPECT_EQ(value(EV_ABS, ABS_PRESSURE), 512);
  EXPECT_EQ(value(EV_ABS, ABS_TILT_X), 90);
  EXPECT_EQ(value(EV_ABS, ABS_TILT_Y), -30);
  EXPECT_EQ(value(EV_KEY, BTN_STYLUS), 1);
  EXPECT_EQ(value(EV_KEY, BTN_TOOL_PEN), 1);
  pen.Reset();
  libevdev_free(reader);
  ::close(fd);
}

}  // namespace
}  // namespace Pylonar::Companion
