#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "main/serve/input/viewer_input.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;

// What reached each route, as text lines.
struct Log {
  std::vector<std::string> lines;
  void Add(std::string s) { lines.push_back(std::move(s)); }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

class FakeLocal final : public LocalInput {
 public:
  explicit FakeLocal(Log& l) : log(l) {}
  void Chord(int, bool, bool, bool, bool) override {}
  void SendKey(int vk, bool down) override { log.Add("local key " + std::to_string(vk) + (down ? " down" : " up")); }
  void SendLetterKey(int vk, bool down) override {
    log.Add("local letter " + std::to_string(vk) + (down ? " down" : " up"));
  }
  void Type(const std::string& text) override { log.Add("local text " + text); }
  std::u32string TakeUntyped() override { return std::exchange(untyped, {}); }
  std::u32string untyped;
  void Open(const std::string&) override {}
  void Mouse(const std::string& a, const std::string& b, int x, int y, int) override {
    log.Add("local mouse " + a + " " + b + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseRaw(int dx, int dy) override { log.Add("local raw " + std::to_string(dx) + "," + std::to_string(dy)); }
  void Button(const std::string& b, bool down) override { log.Add("local button " + b + (down ? " down" : " up")); }
  void Wheel(int, bool) override {}
  void LockWorkStation() override {}
  std::string ForegroundName() override { return {}; }
  bool CanOpenInputDesktop() override { return !secureDesktop; }
  bool ForegroundElevated() override { return elevated; }
  Log& log;
  bool secureDesktop = false, elevated = false;
};

// The service's helper, played in the test.
class FakeRoute final : public SecureRoute {
 public:
  explicit FakeRoute(Log& l) : log(l) {}
  bool Connect() override { return open = connects; }
  bool IsOpen() override { return open; }
  void Dispose() override {
    if (open) log.Add("service disposed");
    open = false;
  }
  void Key(uint16_t vk, bool down, bool ext) override {
    log.Add("service key " + std::to_string(vk) + (ext ? " ext" : "") + (down ? " down" : " up"));
  }
  void Button(int i, bool down) override { log.Add("service button " + std::to_string(i) + (down ? " down" : " up")); }
  void MoveBy(int32_t dx, int32_t dy) override { log.Add("service raw " + std::to_string(dx) + "," + std::to_string(dy)); }
  void MoveTo(double, double) override {}
  void Wheel(int, bool) override {}
  Log& log;
  bool connects = true, open = false;
};

struct Fixture {
  Tests::ScopedFakeClock clock;
  Log log;
  std::shared_ptr<FakeLocal> local = std::make_shared<FakeLocal>(log);
  int opened = 0;
  bool connects = true;
  std::unique_ptr<ViewerInput> in;
  Fixture() {
    ViewerInput::Neighbours p;
    p.input = local;
    p.serviceUsable = [] { return true; };
    p.openRoute = [this] {
      ++opened;
      auto r = std::make_shared<FakeRoute>(log);
      r->connects = connects;
      return r;
    };
    in = std::make_unique<ViewerInput>(std::move(p));
  }
};

TEST(ViewerInput, MapPointOntoTheCapturedView) {
  EXPECT_EQ(ViewerInput::MapPoint({1920, 0, 1920, 1080}, 0.5, 0.5), std::make_pair(2879, 539));
  EXPECT_EQ(ViewerInput::MapPoint({1920, 0, 1920, 1080}, -3, 7), std::make_pair(1920, 1079));
  EXPECT_EQ(ViewerInput::MapPoint({0, 0, 1920, 1080}, std::nan(""), 1), std::make_pair(0, 1079));
}

TEST(ViewerInput, BatchesWaitForAGapToFill) {
  Fixture f;
  const Json batch = Json::parse("[[5,0,65,1],[6,0,65,0]]");
  f.in->Ordered(3, 0, "", 66, true);
  f.log.Take();
  f.in->Batch(batch);  // 4 is missing
  EXPECT_TRUE(f.log.Take().empty());
  f.in->Ordered(4, 0, "", 66, false);
  f.log.Take();
  f.in->Batch(batch);
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local key 65 down", "local key 65 up"}));
  f.in->Batch(batch);  // repeated
  f.in->Ordered(6, 1, "right", 0, true);
  EXPECT_TRUE(f.log.Take().empty());
  f.in->Batch(Json::parse("[[6,1,2,1],[7,1,2,1],\"junk\",[8]]"));
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local button right down"}));
  EXPECT_EQ(f.in->LastInputSeq(), 7);
}

// A viewer's texts are numbered with its keys: each is typed in its place, a copy that comes
// again (or a text older than the last key) not at all, an unnumbered one (an older viewer's) at
// once. A key by its letter goes as one, and a held one goes up as one.
TEST(ViewerInput, TextsKeepTheirPlaceAmongTheKeysAndLetterKeysGoUpAsLetters) {
  Fixture f;
  const auto text = [&](int64_t seq, const std::string& t) { f.in->OrderedText(seq, [&] { f.local->Type(t); }); };
  f.in->Ordered(1, 0, "", 65, true);
  text(2, "\u00f1");
  f.in->Ordered(3, 0, "", 65, false);
  text(2, "\u00f1");  // again
  text(3, "x");       // not newer than the last key
  text(0, "\u20ac");
  text(4, "b");
  f.in->Ordered(4, 0, "", 66, true);  // not newer than the last text
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local key 65 down", "local text \u00f1", "local key 65 up",
                                                    "local text \u20ac", "local text b"}));
  EXPECT_EQ(f.in->LastInputSeq(), 4);
  f.in->Ordered(5, 2, "", 'Z', true);
  f.in->Ordered(6, 0, "", 'Z', true);
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local letter 90 down", "local key 90 down"}));
  f.in->ReleaseHeld();
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local key 90 up", "local letter 90 up"}));
}

// The person is told of characters the PC could not type the first time there are any, and
// not again in the session.
TEST(ViewerInput, CharactersThePcCannotTypeAreToldOnce) {
  Fixture f;
  EXPECT_TRUE(f.in->UntypedOnce().empty()) << "nothing missing, nothing told";
  f.local->untyped = U"\u00fc\u00df";
  EXPECT_EQ(f.in->UntypedOnce(), U"\u00fc\u00df");
  f.local->untyped = U"\u00f1";
  EXPECT_TRUE(f.in->UntypedOnce().empty());
}

TEST(ViewerInput, SecureDesktopGoesThroughTheServiceAndReleasesByTheRouteOfThePress) {
  Fixture f;
  f.local->secureDesktop = true;
  f.in->InjectKey(0x10D, true);     // through the service, extended
  f.in->InjectButton("x1", true);   // extra buttons do nothing there
  f.in->InjectButton("right", true);
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"service key 13 ext down", "service button 2 down"}));
  EXPECT_EQ(f.opened, 1);
  // The desktop comes back: within the route's life nothing changes, then input is local and
  // the session's own service connection goes.
  f.local->secureDesktop = false;
  f.in->InjectKey('A', true);
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"service key 65 down"}));
  f.clock->Advance(ViewerInput::RouteLifeMs);
  f.in->InjectKey('B', true);
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"service disposed", "local key 66 down"}));
  // Held keys pressed through the service go up locally now that no service route is open.
  f.in->ReleaseHeld();
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local key 65 up", "local key 66 up", "local key 269 up",
                                                    "local button right up"}));
  f.in->ReleaseHeld();
  EXPECT_TRUE(f.log.Take().empty());
}

TEST(ViewerInput, HeldKeysGoUpThroughTheServiceWhileItIsTheRoute) {
  Fixture f;
  f.in->InjectKey('A', true);  // local
  f.local->elevated = true;    // a more privileged window comes to the front
  f.clock->Advance(ViewerInput::RouteLifeMs);
  f.in->InjectKey('B', true);  // through the service
  f.log.Take();
  f.in->ReleaseHeld();
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local key 65 up", "service key 66 up"}));
}

TEST(ViewerInput, AFailedServiceConnectIsRetriedAfterFiveSeconds) {
  Fixture f;
  f.connects = false;
  f.local->secureDesktop = true;
  f.in->InjectKey('A', true);
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local key 65 down"}));
  f.clock->Advance(ViewerInput::RouteLifeMs);
  f.in->InjectKey('A', false);
  EXPECT_EQ(f.opened, 1);
  f.clock->Advance(ViewerInput::RouteRetryMs);
  f.connects = true;
  f.in->InjectKey('A', true);
  EXPECT_EQ(f.opened, 2);
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local key 65 up", "service key 65 down"}));
}

TEST(ViewerInput, RelativeTotalsAndGamepadSequences) {
  Fixture f;
  f.in->RelativeTotals(1, 10, -5);
  f.in->RelativeTotals(1, 30, 30);  // repeated sequence
  f.in->RelativeTotals(3, 150000, 0);  // the viewer's counters restarted: nothing moves
  f.in->RelativeTotals(4, 150002, 3);
  EXPECT_EQ(f.log.Take(), (std::vector<std::string>{"local raw 10,-5", "local raw 2,3"}));

  struct Pads : PadSink {
    std::vector<Json> got;
    void Apply(const Json& m) override { got.push_back(m); }
  };
  auto pads = std::make_shared<Pads>();
  int made = 0;
  ViewerInput::Neighbours p;
  p.input = f.local;
  p.padsAllowed = true;
  p.makePads = [&](auto) {
    ++made;
    return pads;
  };
  ViewerInput in(std::move(p));
  in.Pad(1, {{"pad", 2}, {"buttons", 1}});
  in.Pad(1, {{"pad", 2}, {"buttons", 2}});  // old sequence for pad 2
  in.Pad(1, {{"pad", 0}, {"buttons", 3}});  // pad 0 has its own
  in.Pad(9, {{"pad", 4}});
  EXPECT_EQ(made, 1);
  ASSERT_EQ(pads->got.size(), 2u);
  EXPECT_EQ(pads->got[1]["buttons"], 3);
}

}  // namespace
}  // namespace Pylonar::Companion
