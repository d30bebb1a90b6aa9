// The frame-rate cap seen on a running game: a game-mode stream session with the game host's
// own hooks (as the program wires them) caps a GL program started under the frame-rate tool,
// and the program renders freely again once the session has ended. The program's own frame
// counter (glxgears reports every five seconds) is what is measured.
#include <gtest/gtest.h>

#ifndef PYLONAR_STREAM_LIBRARY
#define PYLONAR_STREAM_LIBRARY ""
#endif

#include <filesystem>
#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/link/test_util.h"
#include "main/serve/game_features/fps_cap.h"
#include "main/serve/game_features/game_host_pc.h"
#include "main/serve/game_features/tool_limiter.h"
#include "main/serve/neighbours/game_features_setting.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/serve/stream/stream_test_viewer.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
using Json = nlohmann::json;

// The frame rates glxgears has reported so far, in order.
std::vector<double> Reports(const Tests::ChildProcess& gears) {
  static const std::regex line(R"(frames in [0-9.]+ seconds = ([0-9.]+) FPS)");
  std::vector<double> out;
  const std::string log = gears.Log();
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back(std::stod((*it)[1].str()));
  return out;
}

// Waits for the first report after the `seen` already read that `match` accepts; every report
// read on the way is counted as seen. Empty when none comes within `timeoutMs`.
std::optional<double> NextReport(const Tests::ChildProcess& gears, size_t& seen, const std::function<bool(double)>& match,
                                 int64_t timeoutMs = 40000) {
  std::optional<double> found;
  Tests::WaitUntil(
      [&] {
        const auto all = Reports(gears);
        for (; seen < all.size(); ++seen)
          if (match(all[seen])) {
            found = all[seen++];
            return true;
          }
        return false;
      },
      timeoutMs);
  return found;
}

TEST(FrameRateCapOnAGame, AGameModeSessionHoldsTheGameNearItsFrameRateAndTheGameRunsFreeAfterIt) {
  PYLONAR_REQUIRE_TOOL("mangohud");
  PYLONAR_REQUIRE_TOOL("glxgears");
  if (!*PYLONAR_STREAM_LIBRARY) GTEST_SKIP() << "the stream library is not part of this build";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("640x480x24", &why, {"+extension", "GLX"})) GTEST_SKIP() << why;
  StreamNeighbours neighbours = StreamTests::StartHostSide(x.Name(), PYLONAR_STREAM_LIBRARY);
  Base::Prefs::SetBool(GameFeaturesSetting, true);

  // The person's own profile of the tool, with a line of theirs that must survive.
  const auto profile = Tests::WriteFile(Tests::MakeTempDir("MangoHud") / "MangoHud.conf", "no_display\n");
  setenv("MANGOHUD_CONFIGFILE", profile.c_str(), 1);
  auto cap = std::make_shared<FpsCap>(nullptr, std::make_shared<ToolLimiter>());
  auto pause = SessionGamePause();
  GameHostPc pc(nullptr, cap, pause);
  pc.InitGamePause();
  neighbours.game = GameHostHooks(cap, pause);

  Tests::ChildProcess gears({"mangohud", "glxgears", "-geometry", "120x120"},
                            {{"DISPLAY", x.Name()}, {"MANGOHUD_CONFIGFILE", profile.string()}, {"vblank_mode", "0"}});
  ASSERT_TRUE(gears.Started());
  static constexpr int Cap = 20;
  constexpr double Held = Cap * 1.25;  // a functional bound, not a speed target
  constexpr double Free = Cap * 2.0;
  size_t seen = 0;
  const auto before = NextReport(gears, seen, [](double) { return true; });
  ASSERT_TRUE(before) << gears.Log();
  if (*before <= Free) GTEST_SKIP() << "glxgears renders only " << *before << " fps here, too slow to show a cap";

  auto pair = Tests::Link::Handshake();
  std::atomic<bool> readyRead{false};
  Tests::Gate readied;  // opened once `ready` is read
  Json ready;
  // The viewer reads everything the session sends until the link ends, and pings about once a
  // second as it reads, as a viewer does to keep the link alive.
  std::mutex sending;
  std::thread viewer([&, client = pair.Client] {
    try {
      auto pinged = std::chrono::steady_clock::now();
      for (int echo = 0;;) {
        auto [payload, kind] = PL::Receive(*client);
        if (std::chrono::steady_clock::now() - pinged > std::chrono::seconds(1)) {
          pinged = std::chrono::steady_clock::now();
          std::lock_guard<std::mutex> hold(sending);
          PL::SendJson(*client, Json{{P::Type, P::Ping}, {P::Echo, ++echo}});
        }
        if (kind != 1 || readyRead) continue;
        auto m = Json::parse(payload.begin(), payload.end());
        if (m.value(P::Type, "") == P::Ready || m.value(P::Type, "") == P::Error) {
          ready = m;
          readyRead = true;
          readied.Open();
        }
      }
    } catch (...) {
    }
  });
  auto host = std::async(std::launch::async, [n = neighbours, server = pair.Server] {
    return LinkStream::Handle(n, server, Json{{P::Mode, P::GameMode}, {P::Fps, Cap}, {P::SoundOn, false}});
  });
  // A failed check on the way still ends the link and the viewer.
  struct Ender {
    std::mutex& sending;
    const PL::ChannelPtr& client;
    std::thread& viewer;
    ~Ender() {
      {
        std::lock_guard<std::mutex> hold(sending);
        client->Dispose();
      }
      if (viewer.joinable()) viewer.join();
    }
  } ender{sending, pair.Client, viewer};
  ASSERT_TRUE(readied.WaitFor(20000));
  ASSERT_EQ(ready.value(P::Type, ""), P::Ready) << ready.dump();
  EXPECT_EQ(ready.value(P::FrameCap, 0), Cap);
  EXPECT_EQ(ready.value(P::CapSource, ""), FpsCap::ToolMechanism);
  EXPECT_NE(Tests::ReadFile(profile).find("no_display\n"), std::string::npos) << Tests::ReadFile(profile);

  // The first report under the cap may still hold free frames; the next one is all capped.
  const auto capped = NextReport(gears, seen, [&](double fps) { return fps <= Held; });
  ASSERT_TRUE(capped) << "the game never slowed to the cap: " << gears.Log();
  const auto still = NextReport(gears, seen, [](double) { return true; });
  ASSERT_TRUE(still);
  EXPECT_LE(*still, Held) << "the cap lasts while the session runs: " << Tests::ReadFile(profile)
                          << Tests::ReadFile(Base::App::LogFolder() / Base::App::LogFileName());
  EXPECT_GE(*still, Cap * 0.5) << "the game still renders under the cap";

  {
    std::lock_guard<std::mutex> hold(sending);
    PL::SendJson(*pair.Client, Json{{P::Type, P::Goodbye}});
    pair.Client->Dispose();
  }
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  viewer.join();
  EXPECT_EQ(Tests::ReadFile(profile), "no_display\n") << "the profile is as the person left it";
  EXPECT_TRUE(NextReport(gears, seen, [&](double fps) { return fps > Free; }))
      << "the game stays capped after the session: " << gears.Log();
  Base::Prefs::SetBool(GameFeaturesSetting, false);
}

}  // namespace
}  // namespace Pylonar::Companion
