/*
 * Tests the holder at three levels: GpuHolder passes called by hand, RovOdadMain on a thread, and
 * the built program as a child process. The first two work on a FakeSystem, a temporary folder
 * laid out like sysfs and /dev, whose charger state the tests flip. Whether a device is held is
 * judged from outside too, by counting this process's descriptors on the fake render node.
 * OpenWatch tells a test when the running loop has read the power state.
 */
#include "tools/rovodad/gpu_holder.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Rovodad::GpuHolder;

// A fake system tree: DRM render nodes with their vendors and device nodes, and power supplies.
struct FakeSystem {
  fs::path root = Tests::MakeTempDir("sysroot");

  FakeSystem() { fs::create_directories(root / "sys/class/power_supply"); }

  // The vendor file makes the adapter known, and the empty file under dev/dri is what gets opened;
  // its path is returned for OpenFdsOn.
  fs::path AddGpu(const std::string& node, const std::string& vendor) {
    Tests::WriteFile(root / "sys/class/drm" / node / "device/vendor", vendor + "\n");
    return Tests::WriteFile(root / "dev/dri" / node, "");
  }
  // Writes an attribute in one step, so that a reader never sees half of it.
  void Set(const std::string& supply, const std::string& attr, const std::string& value) {
    fs::path p = root / "sys/class/power_supply" / supply / attr;
    Tests::WriteFile(p.string() + ".new", value + "\n");
    // A rename within one folder replaces the old file in one step. The temporary name ends in
    // .new, so OpenWatch does not count its opening as one of the attribute.
    fs::rename(p.string() + ".new", p);
  }
  void Laptop(bool charging) {
    Set("AC", "type", "Mains");
    Set("AC", "online", charging ? "1" : "0");
    Set("BAT0", "type", "Battery");
    Set("BAT0", "present", "1");
  }
  void Charger(bool online) { Set("AC", "online", online ? "1" : "0"); }
};

// Counts the openings of the files of a folder (inotify), so a test can wait until a reader
// has been through them again.
class OpenWatch {
 public:
  // The watch is on the folder, not the file, because Set replaces the file and a watch on the old
  // one would see no later opens.
  explicit OpenWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  // Waits until `name` has been opened `times` more times.
  bool WaitOpens(const std::string& name, int times) {
    // Counting starts at 0 in each call, but opens queued since the watch was made and not yet
    // read are counted as well.
    int seen = 0;
    return Tests::WaitUntil([&] {
      alignas(inotify_event) char buf[4096];
      // The descriptor does not block, so read fails once the queue is empty and WaitUntil can
      // check its time limit.
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        for (char* at = buf; at < buf + n;) {
          auto* e = reinterpret_cast<inotify_event*>(at);
          if (e->len > 0 && name == e->name) ++seen;
          // Events vary in size: len covers the name with its padding, so the next event starts
          // after both.
          at += sizeof(inotify_event) + e->len;
        }
      }
      return seen >= times;
    });
  }

 private:
  int fd_;
};

// How many descriptors of this process are open on the file.
int OpenFdsOn(const fs::path& file) {
  // The links in /proc hold resolved paths, so the file's path is resolved before comparing.
  fs::path target = fs::weakly_canonical(file);
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed by another thread during the listing; the error then gives an
    // empty path, which matches nothing.
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == target) ++n;
  }
  return n;
}

TEST(GpuHolderTest, PowerRule) {
  using Sys::PowerStatus;
  EXPECT_TRUE(Rovodad::OnMainsPower({false, PowerStatus::Offline, true})) << "unreadable counts as mains";
  EXPECT_TRUE(Rovodad::OnMainsPower({true, PowerStatus::Online, true}));
  EXPECT_TRUE(Rovodad::OnMainsPower({true, PowerStatus::Unknown, true}));
  EXPECT_TRUE(Rovodad::OnMainsPower({true, PowerStatus::Offline, false})) << "no system battery";
  EXPECT_FALSE(Rovodad::OnMainsPower({true, PowerStatus::Offline, true}));
}

// No power supply is set up here, so an empty supply folder has to count as mains.
TEST(GpuHolderTest, DesktopTakesTheNvidiaDeviceOnTheFirstPassAndKeepsIt) {
  FakeSystem sys;
  fs::path intel = sys.AddGpu("renderD128", "0x8086");
  fs::path nvidia = sys.AddGpu("renderD129", "0x10de");
  GpuHolder holder(sys.root);
  holder.Pass();
  EXPECT_TRUE(holder.Holding());
  EXPECT_EQ(OpenFdsOn(nvidia), 1);
  EXPECT_EQ(OpenFdsOn(intel), 0);
  holder.Pass();
  holder.Pass();
  EXPECT_EQ(OpenFdsOn(nvidia), 1) << "one device, not one per pass";
  holder.Release();
  EXPECT_EQ(OpenFdsOn(nvidia), 0);
}

TEST(GpuHolderTest, TakesAndReleasesAsThePowerSourceFlips) {
  FakeSystem sys;
  // Upper-case digits here and lower-case ones in other tests must name the same vendor.
  fs::path nvidia = sys.AddGpu("renderD128", "0x10DE");
  sys.Laptop(false);
  GpuHolder holder(sys.root);
  holder.Pass();
  EXPECT_FALSE(holder.Holding());
  EXPECT_EQ(OpenFdsOn(nvidia), 0);

  // Four rounds are one more than the attempts allowed, so if a round used one up, the last could
  // not take the device.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    sys.Charger(true);
    holder.Pass();
    EXPECT_TRUE(holder.Holding());
    EXPECT_EQ(OpenFdsOn(nvidia), 1);
    sys.Charger(false);
    holder.Pass();
    EXPECT_FALSE(holder.Holding());
    EXPECT_EQ(OpenFdsOn(nvidia), 0);
  }
  EXPECT_EQ(holder.FailedAttempts(), 0) << "letting go on battery uses up no attempt";
}

TEST(GpuHolderTest, StopsTryingAfterThreeFailedAttempts) {
  FakeSystem sys;
  sys.AddGpu("renderD128", "0x1002");  // AMD only
  sys.Laptop(false);
  GpuHolder holder(sys.root);
  holder.Pass();
  holder.Pass();
  EXPECT_EQ(holder.FailedAttempts(), 0) << "battery passes make no attempt";
  sys.Charger(true);
  for (int i = 1; i <= 3; ++i) {
    holder.Pass();
    EXPECT_EQ(holder.FailedAttempts(), i);
  }
  // Even an NVIDIA adapter that appears now is not tried again during this run.
  fs::path nvidia = sys.AddGpu("renderD129", "0x10de");
  // The charger goes on, off and on again: a spell on battery must not give new attempts.
  for (int i = 0; i < 3; ++i) {
    sys.Charger(i % 2 == 0);
    holder.Pass();
  }
  sys.Charger(true);
  holder.Pass();
  EXPECT_FALSE(holder.Holding());
  EXPECT_EQ(holder.FailedAttempts(), 3);
  EXPECT_EQ(OpenFdsOn(nvidia), 0);
}

TEST(GpuHolderTest, UsesTheFirstNvidiaAdapterAndCountsAFailedOpen) {
  FakeSystem sys;
  // The higher node is made first, so the choice must follow the node names and not the order of
  // creation.
  fs::path second = sys.AddGpu("renderD130", "0x10de");
  fs::path first = sys.AddGpu("renderD129", "0x10de");
  GpuHolder holder(sys.root);
  holder.Pass();
  EXPECT_EQ(OpenFdsOn(first), 1);
  EXPECT_EQ(OpenFdsOn(second), 0);
  holder.Release();

  // The first one cannot be opened: a failed attempt, the second is not tried instead.
  fs::remove(first);
  // Only the device node is gone; the vendor file still lists the adapter. A new holder is used so
  // that the count starts at 0.
  GpuHolder other(sys.root);
  other.Pass();
  EXPECT_FALSE(other.Holding());
  EXPECT_EQ(other.FailedAttempts(), 1);
  EXPECT_EQ(OpenFdsOn(second), 0);

  // No DRM folder at all is a failed attempt too.
  FakeSystem bare;
  GpuHolder none(bare.root);
  none.Pass();
  EXPECT_EQ(none.FailedAttempts(), 1);
}

TEST(GpuHolderTest, RunFollowsThePowerSourceUntilTheWatchedProcessEnds) {
  FakeSystem sys;
  fs::path nvidia = sys.AddGpu("renderD128", "0x10de");
  sys.Laptop(false);
  Tests::ChildProcess watched({"sleep", "30"});
  ASSERT_TRUE(watched.Running());

  Rovodad::Options options;
  options.root = sys.root;
  // Short polls leave room for many passes within each wait below.
  options.pollMs = 50;
  // Made before the run starts, so that its first reads are not missed.
  OpenWatch reads(sys.root / "sys/class/power_supply/AC");
  // The run is a thread of this process, so OpenFdsOn sees the descriptors it opens.
  auto run = std::async(std::launch::async, [&] { return Rovodad::RovOdadMain(std::to_string(watched.Pid()), options); });

  // Two passes read the charger's state: on battery the GPU stays closed.
  ASSERT_TRUE(reads.WaitOpens("online", 2));
  // A count of 0 means something only once passes have run, hence the wait for reads above.
  EXPECT_EQ(OpenFdsOn(nvidia), 0);
  sys.Charger(true);
  EXPECT_TRUE(Tests::WaitUntil([&] { return OpenFdsOn(nvidia) == 1; }, 3000));
  sys.Charger(false);
  EXPECT_TRUE(Tests::WaitUntil([&] { return OpenFdsOn(nvidia) == 0; }, 3000));
  sys.Charger(true);
  EXPECT_TRUE(Tests::WaitUntil([&] { return OpenFdsOn(nvidia) == 1; }, 3000));

  watched.Stop(0);
  ASSERT_EQ(run.wait_for(Tests::ScaledLimit(std::chrono::seconds(5))), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_EQ(OpenFdsOn(nvidia), 0) << "the device is let go at the end";
}

TEST(GpuHolderTest, CommandLineIsReadLikeADecimalNumber) {
  EXPECT_EQ(Rovodad::ParseProcessId("  4242 extra"), 4242);
  EXPECT_EQ(Rovodad::ParseProcessId("12ab"), 12);
  EXPECT_EQ(Rovodad::ParseProcessId("word"), 0);
  EXPECT_EQ(Rovodad::ParseProcessId(""), 0);
  // The minus sign is not a digit, so reading stops at once with 0.
  EXPECT_EQ(Rovodad::ParseProcessId("-5"), 0);
  EXPECT_EQ(Rovodad::ParseProcessId("99999999999"), 0);
  const char* argv[] = {"pylonar-rovodad", "12", "34"};
  EXPECT_EQ(Rovodad::CommandLineOf(3, const_cast<char**>(argv)), "12 34");
  EXPECT_EQ(Rovodad::CommandLineOf(1, const_cast<char**>(argv)), "");
}

// ---- The program itself. ----

Sys::ProcessResult RunHolder(const std::vector<std::string>& args, int64_t timeoutMs = 10000) {
  std::vector<std::string> argv = {(Tests::TestProgramDir() / "pylonar-rovodad").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(timeoutMs);
  return Sys::RunProcess(argv, o);
}

TEST(GpuHolderProgramTest, ExitsAtOnceWithCode1WithoutALiveProcess) {
  Tests::ChildProcess gone({"true"});
  std::string goneId = std::to_string(gone.Pid());
  gone.Stop();
  // Two empty arguments join to a single blank, which is skipped and leaves no digits.
  const std::vector<std::vector<std::string>> cases = {{}, {"0"}, {"word"}, {goneId}, {"", ""}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0]);
    auto t0 = std::chrono::steady_clock::now();
    Sys::ProcessResult r = RunHolder(args);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  }
}

TEST(GpuHolderProgramTest, EndsWithCode0WhenTheWatchedProcessEnds) {
  Tests::ChildProcess watched({"sleep", "1"});
  ASSERT_TRUE(watched.Running());
  // The leading blank takes the skipping of blanks through the real program. It looks at the
  // machine's own adapters and power source, but neither affects the exit code.
  Sys::ProcessResult r = RunHolder({" " + std::to_string(watched.Pid())});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  // Shows that the program did not return before the watched process had ended.
  EXPECT_FALSE(watched.Running());
}

}  // namespace
}  // namespace Pylonar
