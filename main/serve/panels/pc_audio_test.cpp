// The sound panel against a PulseAudio daemon of the test's own, checked with pactl.
#include "main/serve/panels/pc_audio.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "main/serve/panels/pc_manage.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
namespace T = Tests;

std::string Pactl(std::vector<std::string> args) {
  args.insert(args.begin(), "pactl");
  Sys::ProcessOptions options;
  options.timeoutMs = Tests::Scaled(10000);
  return Sys::RunProcess(args, options).out;
}

TEST(PcAudio, ChangesAreSeenByTheSoundServer) {
  PYLONAR_REQUIRE_TOOL("pulseaudio");
  PYLONAR_REQUIRE_TOOL("pactl");
  PYLONAR_REQUIRE_TOOL("pacat");
  auto dir = T::MakeTempDir("pulse");
  const std::string socket = (dir / "native").string();
  setenv("PULSE_RUNTIME_PATH", (dir / "run").c_str(), 1);
  setenv("PULSE_STATE_PATH", (dir / "state").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  T::ChildProcess daemon({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                          "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                          "-L", "module-null-sink sink_name=one", "-L", "module-null-sink sink_name=two",
                          "-L", "module-null-source source_name=mic", "--log-target=stderr"});
  if (!T::WaitUntil([&] { return std::filesystem::exists(socket); }, 10000))
    GTEST_SKIP() << "the private pulseaudio daemon did not start";
  Pactl({"set-default-sink", "one"});
  Pactl({"set-default-source", "mic"});

  Json state = PcAudio::State(Json::object());
  ASSERT_EQ(state["type"], "ok") << state.dump();
  std::vector<std::string> outputs, inputs;
  for (const auto& d : state["outputs"]) outputs.push_back(d["id"]);
  for (const auto& d : state["inputs"]) inputs.push_back(d["id"]);
  EXPECT_EQ(outputs, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(inputs, std::vector<std::string>{"mic"});  // monitors are not recording devices
  EXPECT_EQ(state["output"]["id"], "one");
  EXPECT_EQ(state["input"]["id"], "mic");

  EXPECT_EQ(PcAudio::SetDefault(Json{{"id", "two"}})["type"], "ok");
  EXPECT_NE(Pactl({"get-default-sink"}).find("two"), std::string::npos);
  EXPECT_EQ(PcAudio::SetDefault(Json{{"id", ""}})["message"], PcError::NotFound);
  EXPECT_EQ(PcAudio::SetDefault(Json{{"id", "nowhere"}})["message"], PcError::Failed);

  EXPECT_EQ(PcAudio::Set(Json{{"volume", 1e300}})["type"], "ok");  // held at the top, no cast past an int
  EXPECT_EQ(PcAudio::Set(Json{{"volume", 150}, {"mute", true}})["type"], "ok");
  EXPECT_NE(Pactl({"get-sink-volume", "two"}).find("100%"), std::string::npos);
  EXPECT_NE(Pactl({"get-sink-mute", "two"}).find("yes"), std::string::npos);
  const std::string oneBefore = Pactl({"get-sink-volume", "one"});
  EXPECT_EQ(PcAudio::Set(Json{{"target", "input"}, {"volume", -5}})["type"], "ok");
  EXPECT_NE(Pactl({"get-source-volume", "mic"}).find(" 0%"), std::string::npos) << Pactl({"get-source-volume", "mic"});
  EXPECT_EQ(Pactl({"get-sink-volume", "one"}), oneBefore);

  // An application playing on the default output is one session, set by its process key.
  T::ChildProcess player({*T::FindTool("pacat"), "--playback", "--raw", "/dev/zero"});
  const std::string key = std::string(PcAudio::SessionPrefix) + std::to_string(player.Pid());
  ASSERT_TRUE(T::WaitUntil([&] {
    Json s = PcAudio::State(Json::object());
    return s.contains("sessions") && s["sessions"].size() == 1 && s["sessions"][0]["key"] == key;
  }, 10000)) << PcAudio::State(Json::object()).dump();
  EXPECT_EQ(PcAudio::Set(Json{{"target", key}, {"volume", 30}})["type"], "ok");
  EXPECT_NE(Pactl({"list", "sink-inputs"}).find("30%"), std::string::npos);
  EXPECT_EQ(PcAudio::Set(Json{{"target", "pid:1"}, {"volume", 30}})["message"], PcError::NotFound);
}

}  // namespace
}  // namespace Pylonar::Companion
