#include "testsupport/pulse_daemon.h"

#include <stdlib.h>

#include <cmath>
#include <cstdint>

#include "testsupport/test_env.h"

namespace Pylonar::Tests {

bool PulseDaemon::Start(const std::vector<std::string>& sinks, std::string* why) {
  for (const char* tool : {"pulseaudio", "pactl", "paplay"}) {
    if (!FindTool(tool)) {
      if (why) *why = std::string("needs ") + tool + ", which is not installed";
      return false;
    }
  }
  dir_ = MakeTempDir("pulse");
  const std::string socket = (dir_ / "native").string();
  env_ = {{"PULSE_RUNTIME_PATH", (dir_ / "run").string()},
          {"PULSE_STATE_PATH", (dir_ / "state").string()},
          {"PULSE_SERVER", "unix:" + socket},
          {"HOME", dir_.string()}};
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "state");
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                   "--log-target=stderr", "-L",
                                   "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  for (const auto& sink : sinks) {
    argv.push_back("-L");
    argv.push_back("module-null-sink " + sink);
  }
  daemon_ = ChildProcess(argv, env_);
  if (!daemon_.Started() || !WaitUntil([&] { return Pactl({"info"}); }, 10000)) {
    if (why) *why = "the private pulseaudio daemon did not start: " + daemon_.Log();
    return false;
  }
  const std::string first = sinks.empty() ? std::string() : sinks.front().substr(0, sinks.front().find(' '));
  return first.rfind("sink_name=", 0) != 0 || Pactl({"set-default-sink", first.substr(10)});
}

bool PulseDaemon::Pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p(argv, env_);
  return WaitUntil([&] { return !p.Running(); }, 5000) && p.Stop() == 0;
}

ChildProcess PulseDaemon::Play(const std::string& wav, const std::string& sink) {
  return ChildProcess({"paplay", "--device=" + sink, wav}, env_);
}

std::string SineWav(const std::filesystem::path& path, int rate, double hz, double seconds) {
  const int frames = static_cast<int>(rate * seconds);
  std::string pcm;
  for (int i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
    for (int c = 0; c < 2; ++c) pcm.append(reinterpret_cast<const char*>(&v), 2);
  }
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  std::string wav = "RIFF" + u32(36 + static_cast<uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
                    u32(rate) + u32(rate * 4) + u16(4) + u16(16) + "data" + u32(static_cast<uint32_t>(pcm.size())) + pcm;
  WriteFile(path, wav);
  return path.string();
}

}  // namespace Pylonar::Tests
