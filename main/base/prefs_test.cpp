#include "main/base/prefs.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>
#include <string_view>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs_reader.h"
#include "main/base/storage.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace {
namespace fs = std::filesystem;
using Pylonar::Base::Prefs;
using Pylonar::Base::Storage;
namespace T = Pylonar::Tests;
using Json = nlohmann::json;

fs::path SettingsFile() { return Storage::DataFolder() / Prefs::FileName; }
void Seed(const std::string& text) { T::WriteFile(SettingsFile(), text); }
Json OnDisk() { return Json::parse(T::ReadFile(SettingsFile())); }

TEST(Prefs, MissingFileGivesDefaultsAndWritesNothingUntilASetter) {
  EXPECT_EQ(Prefs::Path(), SettingsFile());
  EXPECT_TRUE(Prefs::GetBool("b", true));
  EXPECT_EQ(Prefs::GetString("s", "def"), "def");
  EXPECT_EQ(Prefs::GetNumber("n", 2.5), 2.5);
  EXPECT_EQ(Prefs::VncQuality(), 8);
  EXPECT_EQ(Prefs::LinkPort(), 47177);
  EXPECT_TRUE(Prefs::GetStringList("l").empty());
  EXPECT_FALSE(fs::exists(SettingsFile()));

  Prefs::SetString("s", "값");
  EXPECT_EQ(Prefs::GetString("s", "def"), "값");
  std::string text = T::ReadFile(SettingsFile());
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), std::string::npos) << "no byte-order mark";
  EXPECT_NE(text.find("\n  \"s\""), std::string::npos) << "indented: " << text;
  EXPECT_EQ(OnDisk(), Json::parse(R"({"s":"값"})"));
  struct stat st{};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

class PrefsBadFile : public ::testing::TestWithParam<const char*> {};

// Copies of the settings file set aside as damaged.
std::vector<fs::path> DamagedCopies() {
  std::vector<fs::path> out;
  const std::string prefix = std::string(Prefs::FileName) + Storage::DamagedMarker;
  for (const auto& e : fs::directory_iterator(Storage::DataFolder())) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

TEST_P(PrefsBadFile, StartsEmptyAndFirstSetterKeepsACopyAndReplacesIt) {
  Seed(GetParam());
  EXPECT_EQ(Prefs::GetNumber("x", 7), 7);
  EXPECT_EQ(T::ReadFile(SettingsFile()), GetParam()) << "the bad file stays until a setter";
  EXPECT_TRUE(DamagedCopies().empty()) << "nothing is copied before a save";
  Prefs::SetBool("only", true);
  EXPECT_EQ(OnDisk(), Json::parse(R"({"only":true})"));
  auto copies = DamagedCopies();
  ASSERT_EQ(copies.size(), 1u) << "the damaged file is kept before the first save";
  EXPECT_EQ(T::ReadFile(copies[0]), GetParam());
  EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Prefs::SetBool("again", true);
  EXPECT_EQ(DamagedCopies().size(), 1u) << "only once";
}

TEST(Prefs, AnEmptyObjectIsNoDamagedFile) {
  Seed("{}");
  EXPECT_EQ(Prefs::GetNumber("x", 7), 7);
  Prefs::SetBool("y", true);
  EXPECT_TRUE(DamagedCopies().empty());
}

// Two programs saving one settings file at once: every save of both lands (none fails on a
// shared temporary file), the file is one of theirs whole, and no temporary file is left.
TEST(Prefs, TwoProcessesSavingOneFileLoseNoSaveAndLeaveNoTemporaryFile) {
  const fs::path probe = T::TestProgramDir() / "app_probe";
  ASSERT_TRUE(fs::exists(probe)) << probe;
  Storage::WriteFileAtomic(SettingsFile(), "{}\n");
  Pylonar::Tests::ChildProcess a({probe.string(), "save", "a", "1000"});
  Pylonar::Tests::ChildProcess b({probe.string(), "save", "b", "1000"});
  ASSERT_TRUE(a.Started() && b.Started());
  EXPECT_TRUE(T::WaitUntil([&] { return !a.Running() && !b.Running(); }, 110000));
  EXPECT_EQ(a.Stop(), 0) << a.Log();
  EXPECT_EQ(b.Stop(), 0) << b.Log();
  Json disk = OnDisk();
  EXPECT_TRUE(disk.value("a", 0) == 1000 || disk.value("b", 0) == 1000) << disk.dump();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Storage::DataFolder())) {
    const std::string name = e.path().filename().string();
    if (name != Prefs::FileName && name != std::string(Prefs::FileName) + ".lock") left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  EXPECT_EQ(disk.value("a", 0), 1000) << disk.dump();
  EXPECT_EQ(disk.value("b", 0), 1000) << disk.dump();
}

// Runs the probe program to its end; its exit status.
int RunProbe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(T::TestProgramDir() / "app_probe").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Pylonar::Tests::ChildProcess p(argv);
  if (!p.Started()) return -1;
  EXPECT_TRUE(T::WaitUntil([&] { return !p.Running(); }, 60000));
  return p.Stop();
}

TEST(Prefs, ASaveKeepsWhatAnotherProcessSavedMeanwhileAndTakesItIn) {
  Prefs::SetInt("mine", 1);
  Prefs::SetStringList("ours", {"a"});
  ASSERT_EQ(RunProbe({"save", "theirs", "3"}), 0);
  ASSERT_EQ(RunProbe({"list", "their-list", "t"}), 0);
  ASSERT_EQ(RunProbe({"save", "mine", "5"}), 0);
  Prefs::SetStringList("ours", {"b"});
  EXPECT_EQ(OnDisk(), Json::parse(R"({"mine": 5, "theirs": 3, "lists": {"ours": ["b"], "their-list": ["t"]}})"));
  // This process took the file in with its save.
  EXPECT_EQ(Prefs::GetInt("theirs", 0), 3);
  EXPECT_EQ(Prefs::GetInt("mine", 0), 5);
  EXPECT_EQ(Prefs::GetStringList("their-list"), std::vector<std::string>{"t"});
}

// The last value a counting probe reported saved (0 before any): the last whole line.
long LastReported(const Pylonar::Tests::ChildProcess& p) {
  std::string log = p.Log();
  const size_t end = log.rfind('\n');
  if (end == std::string::npos) return 0;
  log.resize(end);
  const size_t start = log.rfind('\n');
  return std::stol(log.substr(start == std::string::npos ? 0 : start + 1));
}

// Two processes save keys of their own over and over and are killed (kill -9) at random
// moments, each killed one started again on a new key. After every kill the file loads and
// holds, for every key, at least the last value its writer reported saved.
TEST(Prefs, ProcessesKilledWhileSavingLoseNoCompletedSave) {
  const fs::path probe = T::TestProgramDir() / "app_probe";
  ASSERT_TRUE(fs::exists(probe)) << probe;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  struct Writer {
    std::string key;
    Pylonar::Tests::ChildProcess process;
  };
  int started = 0;
  auto start = [&] {
    Writer w;
    w.key = "w" + std::to_string(started++);
    w.process = Pylonar::Tests::ChildProcess({probe.string(), "count", w.key, "1000000"});
    return w;
  };
  Writer writers[2] = {start(), start()};
  std::map<std::string, long> saved;
  for (int round = 0; round < 24; ++round) {
    Writer& w = writers[random() % 2];
    ASSERT_TRUE(w.process.Started());
    const long from = LastReported(w.process);
    const long wait = static_cast<long>(random() % 12) + 1;
    ASSERT_TRUE(T::WaitUntil([&] { return LastReported(w.process) >= from + wait; }, 30000)) << w.process.Log();
    ASSERT_GT(w.process.Pid(), 1);
    ::kill(w.process.Pid(), SIGKILL);
    w.process.Stop();
    for (const auto& each : writers) saved[each.key] = LastReported(each.process);
    const auto text = Pylonar::Sys::ReadWholeFile(SettingsFile());
    ASSERT_TRUE(text) << "round " << round;
    const Json disk = Json::parse(*text, nullptr, false);
    ASSERT_TRUE(disk.is_object()) << "round " << round << ": " << *text;
    for (const auto& [key, value] : saved)
      EXPECT_GE(disk.value(key, 0L), value) << "round " << round << ", key " << key << ": " << disk.dump();
    w = start();
  }
  for (auto& w : writers) {
    if (w.process.Pid() > 1) ::kill(w.process.Pid(), SIGKILL);
    w.process.Stop();
  }
  EXPECT_TRUE(DamagedCopies().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, PrefsBadFile,
                         ::testing::Values("[1, 2, 3]", "not json at all", "", "{\"cut\": ", "42", "null",
                                           "\"text\""));

// The notice posted for a settings file moved aside to `aside`, if any.
std::optional<Pylonar::Base::Notice> AsideNotice(const fs::path& aside) {
  for (const auto& n : Pylonar::Base::Notices::All())
    if (n.Target == aside.string()) return n;
  return std::nullopt;
}

// A file nested deeper than outside JSON may be loads as no file and is moved aside at the
// first save (which crashed once the tree was copied, thousands of levels down); one level
// less is a settings file like any other.
struct Nesting {
  int Levels;  // the root object's included
  bool Loads;
  // Named by its depth, not by its bytes (whose padding differs between builds).
  friend void PrintTo(const Nesting& n, std::ostream* os) { *os << n.Levels << " levels"; }
};
class PrefsNesting : public ::testing::TestWithParam<Nesting> {};

TEST_P(PrefsNesting, AFileNestedBeyondTheLimitIsMovedAsideWithANoticeAndTheFirstSetterSaves) {
  const auto [levels, loads] = GetParam();
  const std::string text = R"({"kept": "yes", "deep": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}\n";
  Seed(text);
  EXPECT_EQ(Prefs::GetString("kept", "no"), loads ? "yes" : "no");
  Prefs::SetString("changed", "v");
  const Json disk = OnDisk();
  EXPECT_EQ(disk.value("changed", ""), "v");
  EXPECT_EQ(disk.contains("deep"), loads);
  const auto copies = DamagedCopies();
  ASSERT_EQ(copies.size(), loads ? 0u : 1u);
  if (loads) {
    EXPECT_TRUE(Pylonar::Base::Notices::All().empty());
    return;
  }
  EXPECT_EQ(T::ReadFile(copies[0]), text);
  auto notice = AsideNotice(copies[0]);
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->Title.empty());
  EXPECT_TRUE(notice->Text.ends_with(" " + copies[0].filename().string())) << notice->Text;
}

INSTANTIATE_TEST_SUITE_P(Levels, PrefsNesting, ::testing::Values(Nesting{64, true}, Nesting{65, false}, Nesting{10000, false}));

// Takes the file-permission overrides from this thread while it lives, so that a test run as
// root meets a file it may not read as any user would; the settings are read and saved on it.
class NoFileOverrides {
 public:
  NoFileOverrides() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    active_ = ::syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~NoFileOverrides() { Restore(); }
  void Restore() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
    active_ = false;
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// A settings file this user may not read (one of mode 0000, or another user's handed over)
// is no damaged file: it stays where it is, as it is, with no copy and no notice; the log says
// it once, and a setter's save fails, its change kept in memory. Once the file may be read
// again, the next save writes every change kept meanwhile into it. Nothing is ever written
// with mode 0000.
class PrefsUnreadable : public ::testing::TestWithParam<bool> {};

TEST_P(PrefsUnreadable, AFileThisUserMayNotReadIsLeftInPlaceAndTheSaveFails) {
  const bool otherUser = GetParam();
  if (otherUser && ::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  const std::string text = R"({"old": true})";
  Seed(text);
  struct stat seeded {};
  ASSERT_EQ(::lstat(SettingsFile().c_str(), &seeded), 0);
  if (otherUser) {
    ASSERT_EQ(::chown(SettingsFile().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(SettingsFile().c_str(), 0600), 0);
  } else {
    ASSERT_EQ(::chmod(SettingsFile().c_str(), 0), 0);
  }
  std::vector<std::string> log;
  std::mutex logMu;
  Pylonar::Base::Platform::SetLog([&](std::string_view line) {
    std::lock_guard lock(logMu);
    log.emplace_back(line);
  });
  {
    NoFileOverrides asAnyUser;
    EXPECT_FALSE(Prefs::GetBool("old", false));
    EXPECT_THROW(Prefs::SetBool("new", true), fs::filesystem_error);
    EXPECT_THROW(Prefs::SetBool("newer", true), fs::filesystem_error);
    EXPECT_TRUE(Prefs::GetBool("new", false)) << "the change stays in memory";
  }
  Pylonar::Base::Platform::SetLog(nullptr);
  struct stat after {};
  ASSERT_EQ(::lstat(SettingsFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, seeded.st_ino) << "the file is the one that was there";
  EXPECT_EQ(after.st_mode & 07777, otherUser ? 0600u : 0u);
  EXPECT_TRUE(DamagedCopies().empty());
  EXPECT_TRUE(Pylonar::Base::Notices::All().empty());
  size_t said = 0;
  for (const auto& line : log)
    said += line.find("may not be read") != std::string::npos && line.find(Prefs::FileName) != std::string::npos;
  EXPECT_EQ(said, 1u) << "said once for the two saves";

  // The file may be read again: the next save keeps what it holds and adds every change kept.
  if (otherUser) {
    ASSERT_EQ(::chown(SettingsFile().c_str(), ::geteuid(), ::getegid()), 0);
  }
  ASSERT_EQ(::chmod(SettingsFile().c_str(), 0600), 0);
  Prefs::SetBool("again", true);
  EXPECT_EQ(OnDisk(), Json::parse(R"({"old": true, "new": true, "newer": true, "again": true})"));
  for (const auto& e : fs::directory_iterator(Storage::DataFolder())) {
    struct stat st{};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0777, 0u) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, PrefsUnreadable, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "AnotherUsers" : "ModeZero"; });

// What stands in the settings file's place is read only as a regular file within the limit
// of outside JSON: a link to an endless device or to a good file, a FIFO (which held a save
// and the settings lock for good while it waited for a writer), a file one byte over the
// limit do not load and are moved aside with the notice; one at the limit loads.
struct InPlace {
  const char* Name;
  std::function<void(const fs::path&)> Make;
  bool Loads;
  friend void PrintTo(const InPlace& c, std::ostream* os) { *os << c.Name; }
};
class PrefsInPlace : public ::testing::TestWithParam<InPlace> {};

constexpr size_t SettingsBound = Pylonar::Base::JsonFields::Limits{}.MaxBytes;

// A settings object of exactly `size` bytes whose "kept" is "yes...".
std::string SettingsOfSize(size_t size) {
  const std::string head = R"({"kept": "yes)", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'y') + tail;
}

TEST_P(PrefsInPlace, OnlyARegularFileWithinTheLimitLoadsAndTheRestIsMovedAsideWithoutAWait) {
  const InPlace& c = GetParam();
  fs::create_directories(Storage::DataFolder());
  c.Make(SettingsFile());
  EXPECT_EQ(Prefs::GetString("kept", "no").substr(0, 3), c.Loads ? "yes" : "no");
  auto saved = std::async(std::launch::async, [] { Prefs::SetBool("new", true); });
  if (saved.wait_for(Pylonar::Tests::ScaledLimit(std::chrono::seconds(60))) != std::future_status::ready) {
    // Let a reader caught in the FIFO go, so that the test ends and tells why.
    const int fd = ::open(SettingsFile().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    saved.wait();
    FAIL() << "the save waited on what stood in the file's place";
  }
  // What follows reads the file as a test does, which would wait on what stood there.
  ASSERT_NO_THROW(saved.get()) << "the save failed on what stood in the file's place";
  struct stat st{};
  ASSERT_EQ(::lstat(SettingsFile().c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode)) << "the save left what stood in the file's place";
  const Json disk = OnDisk();
  EXPECT_TRUE(disk.value("new", false));
  EXPECT_EQ(disk.contains("kept"), c.Loads);
  const auto copies = DamagedCopies();
  ASSERT_EQ(copies.size(), c.Loads ? 0u : 1u);
  if (!c.Loads) {
    EXPECT_TRUE(AsideNotice(copies[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PrefsInPlace,
    ::testing::Values(
        InPlace{"LinkToDevZero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, false},
        InPlace{"LinkToAGoodFile",
                [](const fs::path& f) {
                  T::WriteFile(f.string() + ".real", R"({"kept": "yes"})");
                  fs::create_symlink(f.string() + ".real", f);
                },
                false},
        InPlace{"Fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
        // A writer holds it open with a good settings object waiting in it: read as a file, it
        // would give the object and then no end (a read that would wait).
        InPlace{"FifoAWriterHoldsOpen",
                [](const fs::path& f) {
                  ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
                  static int writer = -1;
                  writer = ::open(f.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                  ASSERT_GE(writer, 0);
                  const std::string good = R"({"kept": "yes"})";
                  ASSERT_EQ(::write(writer, good.data(), good.size()), static_cast<ssize_t>(good.size()));
                },
                false},
        InPlace{"OneByteOverTheLimit", [](const fs::path& f) { T::WriteFile(f, SettingsOfSize(SettingsBound + 1)); }, false},
        InPlace{"AtTheLimit", [](const fs::path& f) { T::WriteFile(f, SettingsOfSize(SettingsBound)); }, true}),
    [](const ::testing::TestParamInfo<InPlace>& param) { return std::string(param.param.Name); });

// A read of a good file that fails for a reason of the moment (here: no descriptor left once
// the save's lock has taken the last one) says nothing of the file: the save fails and moves
// nothing aside, and the next save writes the change into the file as it was.
TEST(Prefs, AReadThatFailsForAReasonOfTheMomentMovesNothingAside) {
  Seed(R"({"kept": "yes"})");
  ASSERT_EQ(Prefs::GetString("kept", "no"), "yes");
  struct rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  // The lowest free descriptor is the only one a new open may take under this limit.
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  struct rlimit tight = was;
  tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool threw = false;
  try {
    Prefs::SetBool("new", true);
  } catch (const std::exception&) {
    threw = true;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(DamagedCopies().empty());
  EXPECT_TRUE(Pylonar::Base::Notices::All().empty());
  EXPECT_EQ(OnDisk(), Json::parse(R"({"kept": "yes"})"));
  Prefs::SetBool("again", true);
  EXPECT_EQ(OnDisk(), Json::parse(R"({"kept": "yes", "new": true, "again": true})"));
}

// A read of a good file that something of the moment cut short (as a stray reader of the same
// descriptor elsewhere in the program would leave it) is read again before the file counts as
// damaged: the settings stay and take the change. A file that does not load on two reads in a
// row is moved aside as before.
TEST(Prefs, AReadCutShortIsReadAgainBeforeTheFileCountsAsDamaged) {
  static std::atomic<int> cuts{0};
  struct Case {
    int cuts;
    bool movedAside;
  } cases[] = {{1, false}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cuts);
    Seed(R"({"kept": "yes"})");
    for (const fs::path& copy : DamagedCopies()) fs::remove(copy);
    ASSERT_EQ(Prefs::GetString("kept", "no"), "yes");  // loaded before any read is cut
    cuts = c.cuts;
    Pylonar::Base::PrefsReader::ReadFilesWith([](const fs::path& path, size_t maxBytes) -> std::optional<std::string> {
      std::optional<std::string> text = Pylonar::Sys::ReadOwnFile(path, maxBytes);
      if (text && cuts.fetch_sub(1) > 0) text->resize(text->size() / 2);
      return text;
    });
    Prefs::SetBool("new", true);
    Pylonar::Base::PrefsReader::ReadFilesWith(nullptr);
    EXPECT_EQ(DamagedCopies().size(), c.movedAside ? 1u : 0u);
    if (!c.movedAside) {
      EXPECT_EQ(OnDisk().value("kept", ""), "yes");
    }
    EXPECT_TRUE(OnDisk().value("new", false));
  }
}

TEST(Prefs, FileWithByteOrderMarkStillReads) {
  Seed("\xEF\xBB\xBF{\"x\": 1}");
  EXPECT_EQ(Prefs::GetNumber("x", 7), 1);
}

TEST(Prefs, WrongJsonTypeReadsAsDefaultAndStaysInFile) {
  Seed(R"({"flag": 5, "name": null, "count": "12", "list": {"lists": 1}})");
  EXPECT_TRUE(Prefs::GetBool("flag", true));
  EXPECT_EQ(Prefs::GetString("name", "d"), "d");
  EXPECT_EQ(Prefs::GetNumber("count", 3), 3);
  Prefs::SetString("other", "v");
  Json disk = OnDisk();
  EXPECT_EQ(disk["flag"], 5);
  EXPECT_TRUE(disk["name"].is_null());
  EXPECT_EQ(disk["count"], "12");
}

TEST(Prefs, IntegerSettingsSaturate) {
  Seed(R"({"vncQuality": 3000000000, "linkPort": -3000000000, "otpRelockMinutes": -2.7, "rdpZoom": 2.9,
          "stamp": 1e300})");
  EXPECT_EQ(Prefs::VncQuality(), 2147483647);
  EXPECT_EQ(Prefs::LinkPort(), -2147483647 - 1);
  EXPECT_EQ(Prefs::OtpRelockMinutes(), -2);
  EXPECT_EQ(Prefs::RdpIntOption(), 2);
  EXPECT_EQ(Prefs::GetLong("stamp", 0), std::numeric_limits<int64_t>::max());

  Prefs::SetNumber("vncQuality", std::nan(""));
  EXPECT_EQ(Prefs::VncQuality(), 0);
  EXPECT_TRUE(OnDisk()["vncQuality"].is_null()) << "NaN has no JSON form";

  struct Case {
    double in;
    int32_t i;
    int64_t l;
  };
  const Case cases[] = {
      {2147483647.0, 2147483647, 2147483647},
      {2147483648.0, 2147483647, 2147483648},
      {-2147483648.0, -2147483647 - 1, -2147483648LL},
      {-2147483649.0, -2147483647 - 1, -2147483649LL},
      {9.3e18, 2147483647, std::numeric_limits<int64_t>::max()},
      {-9.3e18, -2147483647 - 1, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<double>::infinity(), 2147483647, std::numeric_limits<int64_t>::max()},
      {-0.9, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Prefs::ToInt(c.in), c.i) << c.in;
    EXPECT_EQ(Prefs::ToLong(c.in), c.l) << c.in;
  }
}

TEST(Prefs, ReadKeyBookkeeping) {
  Seed(R"({"stored": true, "mode": "fast", "size": 3})");
  // Never read in this run: no recorded default, so not changed even though the file has it.
  EXPECT_FALSE(Prefs::IsChanged("stored"));
  EXPECT_FALSE(Prefs::DefaultOf("stored").has_value());
  EXPECT_FALSE(Prefs::CurrentValue("stored").has_value());

  Prefs::GetBool("stored", false);
  EXPECT_TRUE(Prefs::IsChanged("stored"));
  EXPECT_EQ(Prefs::CurrentValue("stored"), Prefs::Boxed(true));

  // The later default wins.
  Prefs::GetString("mode", "slow");
  Prefs::GetString("mode", "fast");
  EXPECT_EQ(Prefs::DefaultOf("mode"), Prefs::Boxed(std::string("fast")));
  EXPECT_FALSE(Prefs::IsChanged("mode"));

  // A stored value of another type than the default shows as the default.
  Prefs::GetBool("size", false);
  EXPECT_EQ(Prefs::CurrentValue("size"), Prefs::Boxed(false));
  Prefs::GetNumber("size", 1);
  EXPECT_EQ(Prefs::CurrentValue("size"), Prefs::Boxed(3.0));
  EXPECT_TRUE(Prefs::IsChanged("size"));

  // Resetting writes the default back through the matching setter.
  Prefs::SetNumber("size", std::get<double>(*Prefs::DefaultOf("size")));
  EXPECT_FALSE(Prefs::IsChanged("size"));

  // Collecting is per thread; a second take returns only the reads in between.
  EXPECT_TRUE(Prefs::TakeReadKeys().empty()) << "not collecting";
  Prefs::CollectReadKeys(true);
  Prefs::GetBool("a", false);
  Prefs::GetBool("a", false);
  Prefs::VncQuality();
  std::thread([] { Prefs::GetBool("elsewhere", false); }).join();
  EXPECT_EQ(Prefs::TakeReadKeys(), (std::vector<std::string>{"a", "a", "vncQuality"}));
  Prefs::GetString("b", "");
  EXPECT_EQ(Prefs::TakeReadKeys(), (std::vector<std::string>{"b"}));
  Prefs::CollectReadKeys(false);
  Prefs::GetString("c", "");
  EXPECT_TRUE(Prefs::TakeReadKeys().empty());
}

TEST(Prefs, StringLists) {
  Seed(R"({"lists": {"hosts": ["a", "", 3, "b", null]}})");
  EXPECT_EQ(Prefs::GetStringList("hosts"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Prefs::GetStringList("none").empty());
  Prefs::SetStringList("tags", {"x", "y"});
  EXPECT_EQ(OnDisk()["lists"]["hosts"].size(), 5u);
  EXPECT_EQ(OnDisk()["lists"]["tags"], Json::parse(R"(["x","y"])"));
}

TEST(Prefs, StringListReplacesASectionOfAnotherType) {
  Seed(R"({"lists": "a text", "keep": 1})");
  EXPECT_TRUE(Prefs::GetStringList("k").empty());
  Prefs::SetStringList("k", {"v"});
  EXPECT_EQ(OnDisk(), Json::parse(R"({"lists": {"k": ["v"]}, "keep": 1})"));
}

TEST(Prefs, TwoThreadsWritingAtOnceLoseNothing) {
  constexpr int Each = 25;
  auto writer = [](const char* prefix) {
    for (int i = 0; i < Each; ++i) Prefs::SetNumber(prefix + std::to_string(i), i);
  };
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  a.join();
  b.join();
  Json disk = OnDisk();
  EXPECT_EQ(disk.size(), 2u * Each);
  for (int i = 0; i < Each; ++i) {
    EXPECT_EQ(disk["a" + std::to_string(i)], i);
    EXPECT_EQ(disk["b" + std::to_string(i)], i);
  }
  EXPECT_EQ(Prefs::Load().size(), 2u * Each);
}

TEST(Prefs, TextThatIsNotUtf8IsSavedReplacedAndNeverBlocksLaterSaves) {
  Prefs::SetString("bad", "a\xED\xA0\x80z");
  Prefs::SetString("good", "ok");
  Json disk = OnDisk();
  EXPECT_EQ(disk["good"], "ok");
  EXPECT_EQ(disk["bad"].get<std::string>().find("\xED\xA0\x80"), std::string::npos);
}

TEST(Prefs, FailedSaveThrowsButKeepsTheValueForTheRun) {
  fs::create_directories(SettingsFile());  // a folder where the file should be
  EXPECT_ANY_THROW(Prefs::SetString("k", "v"));
  EXPECT_EQ(Prefs::GetString("k", ""), "v");
}

// ---- Settings with rules of their own ----

TEST(PrefsRules, NightHours) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const int64_t day = 1767225600;  // 2026-01-01 00:00 UTC
  struct {
    int h, m;
    bool night;
  } cases[] = {{16, 59, false}, {17, 0, true}, {23, 59, true}, {0, 0, true}, {4, 59, true}, {5, 0, false}, {12, 0, false}};
  for (auto c : cases) {
    EXPECT_EQ(Prefs::IsNightHour(day + c.h * 3600 + c.m * 60), c.night) << c.h << ":" << c.m;
  }
}

TEST(PrefsRules, ThemeMode) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  T::ScopedFakeClock clock(1'000'000, 1'767'225'600'000 + 16 * 3600'000 + 59 * 60'000);  // 16:59
  EXPECT_EQ(Prefs::ThemeMode(), Prefs::DarkMode) << "no desktop preference: dark";
  EXPECT_EQ(Prefs::ThemeText(), "default");
  Prefs::SetThemeModeSetting(Prefs::TimeOfDayMode);
  EXPECT_EQ(Prefs::ThemeMode(), Prefs::LightMode);
  EXPECT_EQ(Prefs::ThemeText(), Prefs::LightMode) << "the scheme follows a light mode";
  clock->Advance(60'000);  // 17:00
  EXPECT_EQ(Prefs::ThemeMode(), Prefs::DarkMode);
  for (const char* fixed : {Prefs::DarkMode, Prefs::LightMode, Prefs::ContrastMode}) {
    Prefs::SetThemeModeSetting(fixed);
    EXPECT_EQ(Prefs::ThemeMode(), fixed);
  }
  Prefs::SetThemeText("solarized");
  EXPECT_EQ(Prefs::ThemeText(), "solarized");
}

TEST(PrefsRules, FoldersAndIdentity) {
  fs::path expected = Pylonar::Sys::HomeDir() / "Downloads" / "Pylonar";
  EXPECT_EQ(Prefs::DownloadFolder(), expected);
  EXPECT_FALSE(fs::exists(expected)) << "not created here";
  Prefs::SetDownloadFolder("/data/in");
  EXPECT_EQ(Prefs::DownloadFolder(), fs::path("/data/in"));

  std::string id = Prefs::InstallId();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Prefs::InstallId(), id);
  EXPECT_EQ(Prefs::Load()["installId"], id) << "kept for the next start";

  std::string v = Prefs::Version();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

TEST(PrefsRules, ChosenTextsFlagsAndPresence) {
  EXPECT_EQ(Prefs::RdpTextOption(), "metered");
  Prefs::SetBool("rdpLeanModeOn", false);
  EXPECT_EQ(Prefs::RdpTextOption(), "off");
  EXPECT_EQ(Prefs::StreamText(), "auto");

  EXPECT_FALSE(Prefs::IsAltChannel());
  Prefs::SetAltChannel(true);
  EXPECT_TRUE(Prefs::IsAltChannel());
  Prefs::SetAltChannel(false);
  EXPECT_FALSE(Prefs::IsAltChannel());

  EXPECT_FALSE(Prefs::Holds("state"));
  Prefs::SetNumber("state", 0);
  EXPECT_TRUE(Prefs::Holds("state"));
  EXPECT_FALSE(Prefs::DefaultOf("state").has_value()) << "a presence test records no default";
  Prefs::SetString("text", "");
  EXPECT_TRUE(Prefs::Holds("text")) << "any JSON type counts";
  EXPECT_FALSE(Prefs::Holds("tex"));
}

TEST(PrefsRules, ListsStoredAsOneText) {
  Prefs::SetString("uiaAllowed", ",,dev1");
  EXPECT_EQ(Prefs::ListA(), (std::vector<std::string>{"dev1"}));
  Prefs::SetListB({"x", "y"});
  EXPECT_EQ(Prefs::GetString("uiaRefused", ""), "x,y");
  EXPECT_EQ(Prefs::ListB(), (std::vector<std::string>{"x", "y"}));
  Prefs::SetLinesE({"one, two", "", "three"});
  EXPECT_EQ(Prefs::LinesE(), (std::vector<std::string>{"one, two", "three"}));
  EXPECT_TRUE(Prefs::ListC().empty());
  Prefs::SetListD({"usb-1"});
  EXPECT_EQ(Prefs::ListD(), (std::vector<std::string>{"usb-1"}));
}

TEST(PrefsRules, AutostartEntryIsWrittenRepairedAndRemoved) {
  ASSERT_FALSE(Storage::Portable());
  EXPECT_FALSE(Prefs::IsAutoStart());
  Prefs::SetAutoStart(true);
  EXPECT_TRUE(Prefs::IsAutoStart());
  auto cmd = Pylonar::Sys::ReadAutostart("pylonar");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->front(), Pylonar::Sys::ProgramPath().string());

  // An entry that names the program elsewhere is pointed back at it.
  Pylonar::Sys::WriteAutostart("pylonar", "Pylonar", {"/old/place/Pylonar", Prefs::AutoStartSwitch});
  Prefs::RepairRunEntry();
  EXPECT_EQ(Pylonar::Sys::ReadAutostart("pylonar")->front(), Pylonar::Sys::ProgramPath().string());

  // One that names it in another case of letters is left as it is.
  std::string upper = Pylonar::Sys::ProgramPath().string();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Pylonar::Sys::WriteAutostart("pylonar", "Pylonar", {upper});
  Prefs::RepairRunEntry();
  EXPECT_EQ(Pylonar::Sys::ReadAutostart("pylonar")->front(), upper);

  Prefs::SetAutoStart(false);
  EXPECT_FALSE(Prefs::IsAutoStart());
  EXPECT_NO_THROW(Prefs::SetAutoStart(false));
  Prefs::RepairRunEntry();  // nothing to repair
  EXPECT_FALSE(Prefs::IsAutoStart());
}

TEST(PrefsRules, ShareFolderRepairRunsOnce) {
  Prefs::SetString("rdpShareFolder", std::string(Prefs::ShareFolderBase) + "/SHARE//");
  Prefs::RepairShareFolder();
  EXPECT_EQ(Prefs::GetString("rdpShareFolder", ""), std::string(Prefs::ShareFolderBase) + "/Shared");
  Prefs::SetString("rdpShareFolder", std::string(Prefs::ShareFolderBase) + "/share");
  Prefs::RepairShareFolder();
  EXPECT_EQ(Prefs::GetString("rdpShareFolder", ""), std::string(Prefs::ShareFolderBase) + "/share")
      << "done once";
}

TEST(PrefsRules, ShareFolderRepairLeavesOtherFolders) {
  Prefs::SetString("rdpShareFolder", "/home/me/rdp");
  Prefs::RepairShareFolder();
  EXPECT_EQ(Prefs::GetString("rdpShareFolder", ""), "/home/me/rdp");
  EXPECT_TRUE(Prefs::GetBool("rdpShareFixed", false));
}

}  // namespace
