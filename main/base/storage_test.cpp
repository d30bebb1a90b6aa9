#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "main/base/storage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace {
namespace fs = std::filesystem;
using Pylonar::Base::Storage;
namespace T = Pylonar::Tests;

unsigned Mode(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

fs::path Probe() { return T::TestProgramDir() / "vault_probe"; }

// The probe as a child process (the test support's ChildProcess looks programs up on PATH).
// The destructor kills and reaps it; kill() is only ever called with its own positive pid.
class ProbeProcess {
 public:
  explicit ProbeProcess(std::vector<std::string> args) {
    args.insert(args.begin(), Probe().string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ProbeProcess() {
    Kill();
  }
  bool Started() const { return pid_ > 0; }
  bool Running() {
    if (pid_ <= 0 || done_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      done_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return !done_;
  }
  // Waits for the end; returns the exit status.
  int Wait() {
    if (pid_ <= 0) return -1;
    if (!done_) {
      int st = 0;
      ::waitpid(pid_, &st, 0);
      done_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return status_;
  }
  void Kill() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int status_ = -1;
};

// Runs a copy of the probe from `dir` and returns its answer to "where".
std::pair<bool, std::string> WhereFrom(const fs::path& dir) {
  fs::create_directories(dir);
  fs::copy_file(Probe(), dir / "vault_probe", fs::copy_options::overwrite_existing);
  auto r = Pylonar::Sys::RunProcess({(dir / "vault_probe").string(), "where"}, {.timeoutMs = T::Scaled(10000)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto nl = r.out.find('\n');
  return {r.out.substr(0, nl) == "1", r.out.substr(nl + 1, r.out.size() - nl - 2)};
}

TEST(VaultFolder, ProfileFolderUnlessMarkerBesideProgram) {
  EXPECT_FALSE(Storage::Portable());
  EXPECT_EQ(Storage::DataFolder(), fs::path(std::getenv("XDG_DATA_HOME")) / "Pylonar");
  EXPECT_EQ(Storage::KeyEntropy().size(), 17u);
  EXPECT_FALSE(fs::exists(Storage::DataFolder())) << "the statics create nothing";

  // A portable data folder beside the program does not count without the marker.
  fs::path plain = T::MakeTempDir("plain");
  fs::create_directories(plain / Storage::PortableFolderName);
  auto [p1, f1] = WhereFrom(plain);
  EXPECT_FALSE(p1);
  EXPECT_EQ(f1, (fs::path(std::getenv("XDG_DATA_HOME")) / "Pylonar").string());

  fs::path portable = T::MakeTempDir("portable");
  T::WriteFile(portable / Storage::PortableMarkerName, "");
  auto [p2, f2] = WhereFrom(portable);
  EXPECT_TRUE(p2);
  EXPECT_EQ(f2, (portable / Storage::PortableFolderName).string());
}

// The temporary files of `file` in its folder: the fixed name of earlier releases and the
// per-write ones.
std::vector<fs::path> Temps(const fs::path& file) {
  std::vector<fs::path> out;
  std::error_code ec;
  const std::string prefix = file.filename().string() + Storage::TempSuffix;
  for (const auto& e : fs::directory_iterator(file.parent_path(), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

TEST(VaultFolder, WriteCreatesPrivateFolderChainAndFile) {
  fs::path file = Storage::DataFolder() / "a" / "b" / "settings.json";
  Storage::WriteFileAtomic(file, "{\"k\": \"값\"}");
  EXPECT_EQ(T::ReadFile(file), "{\"k\": \"값\"}");
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(Mode(file.parent_path()), 0700u);
  EXPECT_EQ(Mode(Storage::DataFolder()), 0700u);
  EXPECT_TRUE(Temps(file).empty());

  // Replacing a file that others could read leaves a private one.
  fs::path shared = T::WriteFile(Storage::DataFolder() / "old.json", "old");
  fs::permissions(shared, fs::perms(0644));
  Storage::WriteFileAtomic(shared, "");
  EXPECT_EQ(T::ReadFile(shared), "");
  EXPECT_EQ(Mode(shared), 0600u);
}

TEST(VaultFolder, TextThatCannotBeEncodedFailsAndKeepsTheOldFile) {
  fs::path file = Storage::DataFolder() / "keep.txt";
  Storage::WriteFileAtomic(file, "old");
  const std::string bad[] = {
      "\xED\xA0\x80",          // a lone high surrogate in its UTF-8 form
      "ok \xED\xBF\xBF end",   // a lone low surrogate
      "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair encoded half by half
      "\xC0\xAF",              // an overlong form
      "\xE0\x80\xAF",          // an overlong three-byte form
      "\xF4\x90\x80\x80",      // beyond U+10FFFF
      "\xFF",
      "\x80",
      "\xE4\xB8",              // cut short
  };
  for (const auto& text : bad) {
    try {
      Storage::WriteFileAtomic(file, text);
      ADD_FAILURE() << "no error for " << ::testing::PrintToString(text);
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::illegal_byte_sequence);
    }
    EXPECT_EQ(T::ReadFile(file), "old");
  }
  for (const std::string& good : std::vector<std::string>{"한국어", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", std::string("a\0b", 3)}) {
    EXPECT_TRUE(Storage::IsValidUtf8(good)) << ::testing::PrintToString(good);
  }
}

TEST(VaultFolder, StaleTemporaryFileDoesNotDisturbTheNextWrite) {
  fs::path file = Storage::DataFolder() / "hosts.json";
  fs::path temp = fs::path(file.string() + Storage::TempSuffix);
  Storage::WriteFileAtomic(file, "old");
  T::WriteFile(temp, std::string(100000, 'x'));  // longer than what comes next
  fs::permissions(temp, fs::perms(0444));
  Storage::WriteFileAtomic(file, "new");
  EXPECT_EQ(T::ReadFile(file), "new");
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_FALSE(fs::exists(temp));
}

// Temporary files of the per-write form: a dead writer's is removed once it is a minute old,
// a live writer's never while it is younger than an hour, another file's never.
TEST(VaultFolder, StaleTemporaryFilesOfDeadWritersAreRemovedLiveOnesKept) {
  fs::path file = Storage::DataFolder() / "settings.json";
  Storage::WriteFileAtomic(file, "old");
  // A pid that is surely not alive: a child that has ended and been reaped.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string live = std::to_string(::getppid());
  const std::string gone = std::to_string(dead);
  const std::string tag = ".0123456789abcdef";
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool removed;
  } cases[] = {
      {"settings.json.tmp." + gone + tag, std::chrono::seconds(120), true},
      {"settings.json.tmp." + gone + ".fedcba9876543210", std::chrono::seconds(5), false},  // may still be writing
      {"settings.json.tmp." + live + tag, std::chrono::seconds(120), false},
      {"settings.json.tmp." + live + ".00000000000000ff", std::chrono::seconds(7200), true},
      {"other.json.tmp." + gone + tag, std::chrono::seconds(7200), false},
      {"settings.json.tmp.x" + gone + tag, std::chrono::seconds(7200), false},
      {"settings.json.tmp." + gone + ".short", std::chrono::seconds(7200), false},
  };
  for (const Case& c : cases) {
    fs::path p = T::WriteFile(Storage::DataFolder() / c.name, "half");
    fs::last_write_time(p, now - c.age);
  }
  Storage::WriteFileAtomic(file, "new");
  EXPECT_EQ(T::ReadFile(file), "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(Storage::DataFolder() / c.name), c.removed);
  }
}

// Two threads writing one file at once never share a temporary file.
TEST(VaultFolder, ConcurrentWritersOfOneFileAllSucceed) {
  fs::path file = Storage::DataFolder() / "busy.json";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        try {
          Storage::WriteFileAtomic(file, std::string(1000 + t, static_cast<char>('a' + t)));
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(Temps(file).empty());
  std::string got = T::ReadFile(file);
  ASSERT_GE(got.size(), 1000u);
  EXPECT_EQ(got, std::string(got.size(), got[0]));
}

TEST(VaultFolder, FailedMoveLeavesTargetAsItWas) {
  // A folder in the target's place cannot be replaced by a file.
  fs::path target = Storage::DataFolder() / "busy";
  fs::create_directories(target / "inside");
  EXPECT_THROW(Storage::WriteFileAtomic(target, "x"), std::filesystem::filesystem_error);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // A path whose folder is a file cannot exist at all.
  T::WriteFile(Storage::DataFolder() / "plain", "f");
  EXPECT_ANY_THROW(Storage::WriteFileAtomic(Storage::DataFolder() / "plain" / "child.json", "x"));
}

// The order of the flushes around the rename, as the system calls show it.
TEST(VaultFolder, FlushesFileAndFolderBeforeAndAfterTheRename) {
  PYLONAR_REQUIRE_TOOL("strace");
  fs::path dir = T::MakeTempDir("synced");
  fs::path file = dir / "a" / "b" / "f.json";
  fs::path trace = dir / "trace.txt";
  Pylonar::Sys::ProcessOptions o;
  o.timeoutMs = T::Scaled(30000);
  o.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};  // the leak checker does not run under ptrace
  auto r = Pylonar::Sys::RunProcess({"strace", "-f", "-qq", "-e", "trace=openat,fsync,rename,renameat,renameat2", "-o",
                                     trace.string(), Probe().string(), "write", file.string(), "1", "10", "10"},
                                    o);
  if (r.exitCode != 0 && r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace cannot trace here: " << r.err;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(T::ReadFile(file), std::string(10, 'a'));

  // Turn the calls into steps: which descriptor is the temporary file, which a folder.
  std::map<std::string, std::string> fdKind;
  std::vector<std::string> steps;
  std::istringstream lines(T::ReadFile(trace));
  const std::string tmp = file.string() + Storage::TempSuffix + ".";
  for (std::string l; std::getline(lines, l);) {
    auto eq = l.rfind(" = ");
    std::string result = eq == std::string::npos ? "" : l.substr(eq + 3);
    if (l.find("openat(") != std::string::npos) {
      if (l.find("\"" + tmp) != std::string::npos) fdKind[result] = "file";
      else if (l.find("O_DIRECTORY") != std::string::npos) fdKind[result] = "folder";
      else fdKind.erase(result);
    } else if (l.find("fsync(") != std::string::npos) {
      std::string fd = l.substr(l.find("fsync(") + 6);
      fd = fd.substr(0, fd.find(')'));
      if (fdKind.count(fd)) steps.push_back("flush " + fdKind[fd]);
    } else if (l.find("rename") != std::string::npos && l.find(tmp) != std::string::npos) {
      steps.push_back("rename");
    }
  }
  // Two new folders flushed into their parents, then the file, its folder, the rename and
  // the folder again.
  EXPECT_EQ(steps, (std::vector<std::string>{"flush folder", "flush folder", "flush file", "flush folder", "rename",
                                             "flush folder"}));
}

bool IsOneOf(const std::optional<std::string>& got, const std::string& a, const std::string& b) {
  return got && (*got == a || *got == b);
}

TEST(VaultFolder, ReaderProcessNeverSeesPartialFile) {
  const size_t sizeA = 300000, sizeB = 200000;
  const std::string a(sizeA, 'a'), b(sizeB, 'b');
  fs::path file = Storage::DataFolder() / "shared.json";
  Storage::WriteFileAtomic(file, a);
  ProbeProcess writer({"write", file.string(), "200", std::to_string(sizeA), std::to_string(sizeB)});
  ASSERT_TRUE(writer.Started());
  int reads = 0, sawA = 0, sawB = 0;
  auto deadline = std::chrono::steady_clock::now() + T::ScaledLimit(std::chrono::seconds(60));
  while (writer.Running() && std::chrono::steady_clock::now() < deadline) {
    auto got = Pylonar::Sys::ReadWholeFile(file);
    ASSERT_TRUE(IsOneOf(got, a, b)) << "read " << (got ? got->size() : 0) << " bytes";
    ++reads;
    (got->front() == 'a' ? sawA : sawB)++;
  }
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_GT(reads, 0);
  std::printf("%d reads: %d old, %d new\n", reads, sawA, sawB);
  EXPECT_TRUE(IsOneOf(Pylonar::Sys::ReadWholeFile(file), a, b));
}

TEST(VaultFolder, KilledWriterLeavesOldOrNewContent) {
  const size_t sizeA = 2'000'000, sizeB = 1'500'000;
  const std::string a(sizeA, 'a'), b(sizeB, 'b');
  fs::path file = Storage::DataFolder() / "killed.json";
  std::mt19937 rng(12345);
  int midWrite = 0;
  for (int round = 0; round < 8; ++round) {
    Storage::WriteFileAtomic(file, round % 2 ? b : a);
    ProbeProcess writer({"write", file.string(), "0", std::to_string(sizeA), std::to_string(sizeB)});
    ASSERT_TRUE(writer.Started());
    // The kill lands at a random moment of the write: before, during or after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    writer.Kill();
    if (!Temps(file).empty()) ++midWrite;
    auto got = Pylonar::Sys::ReadWholeFile(file);
    ASSERT_TRUE(IsOneOf(got, a, b)) << "round " << round << ": " << (got ? got->size() : 0) << " bytes";
    // Whatever the killed writer left behind, the next write goes through.
    Storage::WriteFileAtomic(file, "after");
    EXPECT_EQ(T::ReadFile(file), "after");
  }
  std::printf("%d of 8 writers were killed with their temporary file open\n", midWrite);
}

}  // namespace
