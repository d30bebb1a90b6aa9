/*
 * Tests the updater on two levels. The UpdaterProgramTest cases start real processes and judge
 * them by exit code, update.log and the files left behind, with shell scripts in place of the
 * package manager and the administrator prompt. The UpdaterTest cases call the functions directly,
 * and those for the whole sequence go through UpdateRun, which records the install request and the
 * restarts instead of performing them. Staging supplies the package, its digest and the parsed log
 * to both levels. The private copies land in one cache folder shared by the tests, so a copy left
 * by one run makes a later emptiness check fail.
 */
#include "tools/update/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;

// Monotonic, so a change of the wall clock cannot distort the measured waits. RecordingInstaller
// stamps its call with the same clock, which makes calledAtMs comparable with a test's t0.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The digest as sha256sum computes it, so the test does not trust our own hashing.
std::string Sha256Of(const fs::path& file) {
  Sys::ProcessResult r = Sys::RunProcess({"sha256sum", file.string()});
  // EXPECT rather than ASSERT: the fatal form returns without a value, which a function returning
  // a string cannot do.
  EXPECT_TRUE(r.started && r.exitCode == 0) << r.error << r.err;
  // sha256sum prints 64 hex digits, then blanks and the file name; the cut keeps the digits.
  return r.out.substr(0, 64);
}

std::string ToUpper(std::string s) {
  // Through unsigned char because std::toupper is undefined for negative values, which a plain
  // char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A staging folder with a package larger than one hashing piece.
struct Staging {
  // Declared first because members are initialised in order of declaration, and package and log
  // are built from dir.
  fs::path dir = Tests::MakeTempDir("staging");
  fs::path package = dir / "pylonar_2.0.0_amd64.deb";
  fs::path log = dir / "update.log";
  std::string bytes;
  std::string digest;

  Staging() {
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. The top byte of
    // x is taken because the low bits of such a generator repeat after short periods.
    uint32_t x = 12345;
    // 2,621,457 bytes: two and a half MiB plus 17, so a reader working in power-of-two pieces ends
    // on a partial one.
    bytes.resize(2 * 1024 * 1024 + 512 * 1024 + 17);
    for (char& c : bytes) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    Tests::WriteFile(package, bytes);
    digest = Sha256Of(package);
  }

  // The log without its line feeds, oldest line first. No log gives an empty list, so callers
  // assert the count before they index.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    if (!fs::exists(log)) return out;
    std::string all = Tests::ReadFile(log);
    size_t start = 0;
    // For "a\nb\n" start moves 0, 2, 4 and ends at the size. Text after the last line feed is not
    // returned; it leaves start short of the size, which the check below reports.
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(all.substr(start, nl - start));
    }
    EXPECT_EQ(start, all.size()) << "every line ends with a line feed";
    return out;
  }
};

// "HH:MM:SS <event> <number>" and nothing else.
void ExpectLogLine(const std::string& line, const std::string& event, unsigned long number) {
  // Bounds are checked here for the digits; the separators are indexed directly, which the length
  // assertion before them permits. A failed ASSERT leaves this helper but not the calling test.
  auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  ASSERT_GT(line.size(), 9u) << line;
  bool clockShape = digit(0) && digit(1) && line[2] == ':' && digit(3) && digit(4) && line[5] == ':' && digit(6) &&
                    digit(7) && line[8] == ' ';
  ASSERT_TRUE(clockShape) << line;
  // std::stoi cannot throw here, since both characters were found to be digits.
  EXPECT_LE(std::stoi(line.substr(0, 2)), 23);
  EXPECT_LE(std::stoi(line.substr(3, 2)), 59);
  EXPECT_LE(std::stoi(line.substr(6, 2)), 59);
  // The clock and its blank take nine characters, so the event starts at index 9. Comparing the
  // whole rest also catches anything after the number.
  EXPECT_EQ(line.substr(9), event + " " + std::to_string(number));
}

// An executable script (stand-in programs of the chain).
fs::path WriteScript(const fs::path& path, const std::string& text) {
  fs::path p = Tests::WriteFile(path, text);
  // Replaces the mode with 0700; without the execute bit the script could not be started as a
  // program.
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// A folder that does not exist counts as empty, because a run may end before it has made any copy.
bool CacheScratchEmpty() {
  fs::path scratch = Sys::CacheHome() / "Pylonar";
  return !fs::exists(scratch) || fs::is_empty(scratch);
}

// ---- The program itself, on the paths that end before anything is installed. ----

Sys::ProcessResult RunUpdater(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(Tests::TestProgramDir() / "pylonar-update").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Sys::ProcessOptions o;
  // A hanging updater ends as a failed test instead of blocking the suite; the 20 seconds pass
  // through Tests::Scaled.
  o.timeoutMs = Tests::Scaled(20000);
  return Sys::RunProcess(argv, o);
}

TEST(UpdaterProgramTest, BadArgumentVectorsExit90AndLogNothing) {
  Staging s;
  // A wrong digest in every row: should a check let a row through, the run stops at 92
  // instead of reaching the installer.
  std::string wrong(64, '0');
  std::string pkg = s.package.string();
  // The file exists, so exit 90 must come from the quote in its name; a missing file would be a
  // case for 91.
  fs::path quoted = Tests::WriteFile(s.dir / "a\"b.deb", "x");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // The length rows sit just outside the accepted range of 3 to 260 characters: "/o" has 2, and
  // "/" plus 260 letters has 261. InstallFolderLimitsAndTrailingSeparators covers the accepted
  // side.
  const Case cases[] = {
      {"none", {}},
      {"four", {"0", pkg, wrong, "/opt/Pylonar"}},
      {"six", {"0", pkg, wrong, "/opt/Pylonar", "1", "extra"}},
      {"quote in the package path", {"0", quoted.string(), wrong, "/opt/Pylonar", "1"}},
      {"quote in the folder", {"0", pkg, wrong, "/opt/Py\"lonar", "1"}},
      {"folder of two characters", {"0", pkg, wrong, "/o", "1"}},
      {"folder of 261 characters", {"0", pkg, wrong, "/" + std::string(260, 'a'), "1"}},
      {"folder of 261 characters, multi-byte", {"0", pkg, wrong, "/" + [] {
                                                  std::string k;
                                                  // Three bytes of UTF-8 per character: with the slash
                                                  // 261 characters in 781 bytes, so the row is too
                                                  // long whichever of the two is counted.
                                                  for (int i = 0; i < 260; ++i) k += "\xea\xb0\x80";  // U+AC00
                                                  return k;
                                                }(),
                                                "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sys::ProcessResult r = RunUpdater(c.args);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, Update::ExitBadArguments);
    // Both package files lie in the staging folder, so this one path covers the log of either.
    EXPECT_FALSE(fs::exists(s.log));
    EXPECT_TRUE(fs::exists(s.package));
  }
}

TEST(UpdaterProgramTest, MissingPackageExits91WithTheSystemError) {
  Staging s;
  // The missing file is named inside the staging folder, which does exist, so the log line can
  // still be written there and read back.
  Sys::ProcessResult r = RunUpdater({"0", (s.dir / "gone.deb").string(), s.digest, "/opt/Pylonar", "1"});
  EXPECT_EQ(r.exitCode, Update::ExitPackageUnreadable);
  auto lines = s.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // 2 is ENOENT on Linux: the number on this line is the system's error, not the exit code.
  ExpectLogLine(lines[0], "msi unreadable", 2);
}

TEST(UpdaterProgramTest, DigestThatDiffersExits92AndLeavesThePackage) {
  Staging s;
  std::string changed = s.bytes;
  // Flips one bit in the middle and keeps the size, so neither a size comparison nor a hash of
  // just the first or last piece would notice.
  changed[changed.size() / 2] ^= 0x01;
  fs::path changedPkg = Tests::WriteFile(s.dir / "changed.deb", changed);
  struct Case {
    const char* what;
    fs::path package;
    std::string digest;
  };
  // The first two rows catch a comparison that stops at the shorter text: 63 right digits are a
  // prefix of the digest, and with 65 the digest is a prefix of the argument.
  const Case cases[] = {
      {"63 characters, a prefix of the right digest", s.package, s.digest.substr(0, 63)},
      {"65 characters, the right digest and one more", s.package, s.digest + "0"},
      {"one byte of the package changed", changedPkg, s.digest},
      {"64 characters that are not hex", s.package, std::string(64, 'g')},
      {"empty", s.package, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one staging folder and the log is appended to; without this the second row
    // would find two lines.
    fs::remove(s.log);
    Sys::ProcessResult r = RunUpdater({"0", c.package.string(), c.digest, "/opt/Pylonar", "1"});
    EXPECT_EQ(r.exitCode, Update::ExitDigestDiffers);
    auto lines = s.Lines();
    ASSERT_EQ(lines.size(), 1u);
    ExpectLogLine(lines[0], "msi hash differs", 0);
    EXPECT_TRUE(fs::exists(c.package));
    EXPECT_TRUE(CacheScratchEmpty()) << "the private copy is removed";
  }
}

// The same program with a stand-in installer program: the whole chain of processes, from the
// wait on the main program to the installer's arguments and the restart.
TEST(UpdaterProgramTest, RunsTheInstallerOnTheCheckedCopyAndRestartsTheProgram) {
  Staging s;
  fs::path tools = Tests::MakeTempDir("tools");
  fs::path installer = WriteScript(
      tools / "apt-get",
      "#!/bin/sh\npwd > \"$0.log\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.log\"; done\n"
      "cmp -s \"$3\" \"$PACKAGE\" && echo same >> \"$0.log\"\nexit 0\n");
  fs::path folder = Tests::MakeTempDir("install");
  fs::path program = WriteScript(folder / "Pylonar", "#!/bin/sh\npwd > restarted\n");
  // Sleeps far longer than the 300 ms wait set below, so the run has to pass the limit with this
  // process still alive.
  Tests::ChildProcess mainProgram({"sleep", "30"});
  ASSERT_TRUE(mainProgram.Running());

  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(20000);
  o.env = {{"PYLONAR_TEST_INSTALLER", installer.string()}, {"PYLONAR_TEST_WAIT_MS", "300"}, {"PACKAGE", s.package.string()}};
  Sys::ProcessResult r = Sys::RunProcess({(Tests::TestProgramDir() / "update_harness").string(),
                                          std::to_string(mainProgram.Pid()), s.package.string(), s.digest,
                                          folder.string() + "/", "1"},
                                         o);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(mainProgram.Running()) << "the main program is waited for, never ended";

  std::string seen = Tests::ReadFile(tools / "apt-get.log");
  fs::path copy = Sys::CacheHome() / "Pylonar";
  // The first logged line is the working folder: the installer runs in the root folder, not in the
  // one the updater was started from.
  EXPECT_EQ(seen.substr(0, 2), "/\n") << seen;
  EXPECT_NE(seen.find("\ninstall\n--yes\n" + copy.string() + "/update-"), std::string::npos) << seen;
  // "same" directly after the path also shows that the package is the last argument.
  EXPECT_NE(seen.find("/package.deb\nsame\n"), std::string::npos) << "the installer got the checked bytes: " << seen;
  // The updater does not wait for the restarted program, so the file may appear after the run has
  // ended. The size is checked too, because the shell creates the file before pwd writes to it.
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(folder / "restarted") && fs::file_size(folder / "restarted") > 0; }));
  EXPECT_EQ(Tests::ReadFile(folder / "restarted"), folder.string() + "\n");
  EXPECT_FALSE(fs::exists(s.package));
  EXPECT_TRUE(CacheScratchEmpty());
  auto lines = s.Lines();
  ASSERT_EQ(lines.size(), 1u);
  ExpectLogLine(lines[0], "msiexec", 0);
}

// Through the administrator prompt: the root side copies and hashes the package again in a
// root-owned folder right before the package manager runs, so a copy swapped while the
// prompt waits never reaches it.
TEST(UpdaterProgramTest, TheRootSideChecksItsOwnCopyRightBeforeThePackageManager) {
  fs::path tools = Tests::MakeTempDir("tools");
  // Logs three lines: the path it was given, the digest of the bytes found there, and the owner
  // and mode of the folder around them. The digest is taken inside the package manager's step, so
  // it describes what would really be installed.
  fs::path installer = WriteScript(
      tools / "apt-get",
      "#!/bin/sh\nprintf '%s\\n' \"$3\" > \"$0.log\"\nsha256sum < \"$3\" | cut -c1-64 >> \"$0.log\"\n"
      "stat -c '%u %a' \"$(dirname \"$3\")\" >> \"$0.log\"\nexit 0\n");
  fs::path rootScratch = Tests::MakeTempDir("root-scratch");
  ::chmod(rootScratch.c_str(), 0700);
  struct Case {
    const char* what;
    // Runs with the arguments of ElevatedInstallCommand: $1 is the updater, $2 the switch, $3 the
    // digest and $4 the user's copy. The exec that follows turns the prompt into the root side, so
    // that side's exit code comes back unchanged.
    std::string prompt;  // what the prompt does to the user's copy before it runs the root side
    int exitCode;
    bool installed;
  };
  // Swapped bytes are read and fail the digest (92). The link gives 91 instead, which tells a link
  // that is refused from one that is followed and then hashed to something else.
  const std::vector<Case> cases = {
      {"the copy stays as it was", "", 0, true},
      {"the user swaps the copy while the prompt waits", "printf 'other bytes' > \"$4\"\n", Update::ExitDigestDiffers,
       false},
      {"the user puts a link in its place", "rm \"$4\"; ln -s /etc/hostname \"$4\"\n", Update::ExitPackageUnreadable,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Staging s;
    // The tools folder is shared by the rows, so a log left by an earlier row would look like an
    // install in this one.
    fs::remove(tools / "apt-get.log");
    fs::path prompt = WriteScript(tools / "pkexec", "#!/bin/sh\n" + c.prompt + "exec \"$@\"\n");
    Sys::ProcessOptions o;
    o.timeoutMs = Tests::Scaled(20000);
    o.env = {{"PYLONAR_TEST_INSTALLER", installer.string()}, {"PYLONAR_TEST_PROMPT", prompt.string()},
             {"PYLONAR_TEST_ROOT_SCRATCH", rootScratch.string()}, {"PYLONAR_TEST_WAIT_MS", "0"}};
    Sys::ProcessResult r = Sys::RunProcess({(Tests::TestProgramDir() / "update_harness").string(), "0",
                                            s.package.string(), s.digest, "/opt/Pylonar", "0"},
                                           o);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(fs::exists(tools / "apt-get.log"), c.installed);
    if (c.installed) {
      std::string seen = Tests::ReadFile(tools / "apt-get.log");
      // rfind with position 0 matches at the start only, so this is a prefix test: the path lies
      // under the root side's scratch folder, not in the user's cache.
      EXPECT_EQ(seen.rfind(rootScratch.string() + "/update-", 0), 0u) << "the root side's own copy: " << seen;
      // "0 700" is user id 0 and mode 0700, so this row passes only when the harness runs as root.
      EXPECT_NE(seen.find("\n" + s.digest + "\n0 700\n"), std::string::npos) << seen;
    }
    EXPECT_TRUE(fs::is_empty(rootScratch)) << "the root side's copy is removed";
    EXPECT_TRUE(CacheScratchEmpty());
  }
}

TEST(UpdaterProgramTest, TheRootSideRefusesAWrongArgumentVector) {
  Staging s;
  fs::path scratch = Tests::MakeTempDir("root-scratch");
  ::chmod(scratch.c_str(), 0755);  // open to others: not a folder for the root side
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(20000);
  // /bin/false exits with 1, so a root side that went on to the package manager would return
  // neither of the codes expected below.
  o.env = {{"PYLONAR_TEST_INSTALLER", "/bin/false"}, {"PYLONAR_TEST_ROOT_SCRATCH", scratch.string()}};
  const std::string harness = (Tests::TestProgramDir() / "update_harness").string();
  auto r = Sys::RunProcess({harness, "--install-checked", s.digest}, o);
  EXPECT_EQ(r.exitCode, Update::ExitBadArguments);
  // Digest and package match here, so the 92 comes from the folder's mode 0755 alone.
  r = Sys::RunProcess({harness, "--install-checked", s.digest, s.package.string()}, o);
  EXPECT_EQ(r.exitCode, Update::ExitDigestDiffers) << "a scratch folder that others may enter is not used";
}

TEST(UpdaterTest, ThePromptRunsTheInstalledUpdaterOnlyWhenOnlyRootCanChangeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files that belong to root";
  // Need not exist: ElevatedProgram is expected to hand this text back unchanged whenever the
  // installed file is rejected.
  const std::string self = "/home/someone/.cache/pylonar-updates/2.0.0/pylonar-update";
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& folder)> make;  // returns the installed path
    mode_t folderMode;
    bool installed;
  };
  // Returns a maker for a script with the given mode and owner. The group is set to 0 in each
  // case, so the 0775 row shows that write access for a group is refused even when that group is
  // root's.
  auto file = [](mode_t mode, uid_t owner = 0) {
    return [mode, owner](const fs::path& folder) {
      fs::path p = WriteScript(folder / "pylonar-update", "#!/bin/sh\n");
      ::chmod(p.c_str(), mode);
      if (::chown(p.c_str(), owner, 0) != 0) ADD_FAILURE() << "chown";
      return p;
    };
  };
  // The first row meets every condition and each later row breaks one of them, so a dropped check
  // shows up as a single failing row.
  const std::vector<Case> cases = {
      {"root's file in root's folder", file(0755), 0755, true},
      {"the file's group may write it", file(0775), 0755, false},
      {"others may write the file", file(0757), 0755, false},
      {"the file belongs to another user", file(0755, 1234), 0755, false},
      {"others may write the folder", file(0755), 0757, false},
      {"the folder's group may write it", file(0755), 0775, false},
      {"a link to root's file", [&](const fs::path& folder) {
         fs::path target = file(0755)(folder);
         fs::path link = folder / "linked-update";
         fs::create_symlink(target, link);
         return link;
       }, 0755, false},
      {"a folder in its place", [](const fs::path& folder) {
         fs::create_directory(folder / "pylonar-update");
         return folder / "pylonar-update";
       }, 0755, false},
      {"no installed updater", [](const fs::path& folder) { return folder / "pylonar-update"; }, 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder per row, since the makers reuse the same file name and the mode of the folder
    // differs.
    fs::path folder = Tests::MakeTempDir("installed");
    fs::path installed = c.make(folder);
    ::chmod(folder.c_str(), c.folderMode);
    EXPECT_EQ(Update::ElevatedProgram(installed.string(), self), c.installed ? installed.string() : self);
  }
}

// ---- The whole sequence with a recording installer. ----

struct RecordingInstaller final : Sys::PackageInstaller {
  std::vector<Sys::InstallRequest> calls;
  std::string seenBytes;        // the package content as the installer found it
  unsigned seenFileMode = 0;    // of the package file it was given
  unsigned seenFolderMode = 0;  // of the folder holding it
  // -1 until Install has been called.
  int64_t calledAtMs = -1;
  // Whether the installer started, the system error if it did not, and its exit code. {false, 2,
  // 1} leads to "msiexec not started 2" and exit 93; {true, 0, 100} leads to exit 100.
  Sys::InstallOutcome result{true, 0, 0};

  // Everything about the package is read during the call, because the updater removes its private
  // copy before UpdaterMain returns.
  Sys::InstallOutcome Install(const Sys::InstallRequest& request) override {
    calls.push_back(request);
    calledAtMs = SteadyMs();
    seenBytes = Tests::ReadFile(request.packagePath);
    struct stat st{};
    // The mask drops the file type and keeps the permission bits. If stat fails the field stays 0
    // and the mode check in the test fails.
    if (::stat(request.packagePath.c_str(), &st) == 0) seenFileMode = st.st_mode & 07777;
    if (::stat(fs::path(request.packagePath).parent_path().c_str(), &st) == 0) seenFolderMode = st.st_mode & 07777;
    return result;
  }
};

// One in-process run with nothing real behind it. Do not copy or move it: env points at this
// object's installer, and the start function holds this.
struct UpdateRun {
  RecordingInstaller installer;
  Update::Environment env;
  std::vector<std::pair<std::string, std::string>> restarts;

  UpdateRun() {
    env.installer = &installer;
    env.mainProgramWaitMs = 10000;
    // The folder CacheScratchEmpty looks at; with another one here, the checks for leftovers would
    // pass without testing anything.
    env.scratchFolder = Sys::CacheHome() / "Pylonar";
    env.startProgram = [this](const std::string& program, const std::string& dir) { restarts.emplace_back(program, dir); };
  }
  int Main(const std::vector<std::string>& args) { return Update::UpdaterMain(args, env); }
};

TEST(UpdaterTest, InstallsAPrivateCopyOfTheCheckedBytes) {
  Staging s;
  UpdateRun run;
  // An upper-case digest is the same digest.
  int code = run.Main({"0", s.package.string(), ToUpper(s.digest), "/opt/Pylonar/", "1"});
  EXPECT_EQ(code, 0);
  ASSERT_EQ(run.installer.calls.size(), 1u);
  const auto& req = run.installer.calls[0];
  EXPECT_NE(req.packagePath, s.package.string());
  EXPECT_EQ(fs::path(req.packagePath).extension(), ".deb");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 2.6 million
  // characters.
  EXPECT_TRUE(run.installer.seenBytes == s.bytes);
  // File and folder are closed to other users while the installer has them, so the checked bytes
  // cannot be replaced by another account.
  EXPECT_EQ(run.installer.seenFileMode, 0600u);
  EXPECT_EQ(run.installer.seenFolderMode, 0700u);
  EXPECT_EQ(req.installFolder, "/opt/Pylonar");
  EXPECT_TRUE(req.perMachine);

  EXPECT_FALSE(fs::exists(req.packagePath));
  EXPECT_TRUE(CacheScratchEmpty());
  EXPECT_FALSE(fs::exists(s.package)) << "the package is deleted after the install";
  auto lines = s.Lines();
  ASSERT_EQ(lines.size(), 1u);
  ExpectLogLine(lines[0], "msiexec", 0);
}

TEST(UpdaterTest, InstallFolderLimitsAndTrailingSeparators) {
  struct Case {
    std::string given;
    std::string passed;
  };
  std::string longest = "/" + std::string(259, 'a');
  // The length counts before the separators are stripped: "///" has three characters and is
  // accepted although "/" is passed on, while "/o" with two is refused.
  const Case cases[] = {
      {"/op", "/op"},                      // 3 characters: the shortest accepted
      {longest, longest},                  // 260 characters: the longest accepted
      {"/opt/Apps//", "/opt/Apps"},
      {"///", "/"},                        // the root stays
      {"/opt/Pylonar", "/opt/Pylonar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    Staging s;
    UpdateRun run;
    EXPECT_EQ(run.Main({"0", s.package.string(), s.digest, c.given, "1"}), 0);
    ASSERT_EQ(run.installer.calls.size(), 1u);
    EXPECT_EQ(run.installer.calls[0].installFolder, c.passed);
    ASSERT_EQ(run.restarts.size(), 1u);
    // The root already ends in a separator: "/" gives "/Pylonar" and "/op" gives "/op/Pylonar".
    EXPECT_EQ(run.restarts[0].first, (c.passed == "/" ? "/" : c.passed + "/") + "Pylonar");
    EXPECT_EQ(run.restarts[0].second, c.passed);
  }
}

TEST(UpdaterTest, RestartsOnlyAfterAPerMachineInstallThatSucceeded) {
  struct Case {
    std::string scope;
    int installerCode;
    bool restart;
  };
  // Scope is compared as exact text: "1 " and "01" do not count as "1", so they install per user
  // and restart nothing. The installer's code is returned as it is in each row, 3010 included.
  const Case cases[] = {
      {"1", 0, true}, {"1", 3010, true}, {"1", 1602, false}, {"1", 100, false},
      {"0", 0, false}, {"0", 3010, false}, {"1 ", 0, false}, {"01", 0, false}, {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("scope '" + c.scope + "' code " + std::to_string(c.installerCode));
    Staging s;
    UpdateRun run;
    run.installer.result = {true, 0, c.installerCode};
    EXPECT_EQ(run.Main({"0", s.package.string(), s.digest, "/opt/Pylonar", c.scope}), c.installerCode);
    ASSERT_EQ(run.installer.calls.size(), 1u);
    EXPECT_EQ(run.installer.calls[0].perMachine, c.scope == "1");
    EXPECT_EQ(run.restarts.size(), c.restart ? 1u : 0u);
    if (c.restart) {
      EXPECT_EQ(run.restarts[0], std::make_pair(std::string("/opt/Pylonar/Pylonar"), std::string("/opt/Pylonar")));
    }
    EXPECT_FALSE(fs::exists(s.package)) << "deleted whatever the installer's code";
    auto lines = s.Lines();
    ASSERT_EQ(lines.size(), 1u);
    ExpectLogLine(lines[0], "msiexec", static_cast<unsigned long>(c.installerCode));
  }
}

TEST(UpdaterTest, InstallerThatDoesNotStartExits93AndKeepsThePackage) {
  Staging s;
  UpdateRun run;
  // The exit code 1 is a decoy: when the installer did not start, neither the result nor the log
  // may use it.
  run.installer.result = {false, 2, 1};
  EXPECT_EQ(run.Main({"0", s.package.string(), s.digest, "/opt/Pylonar", "1"}), Update::ExitInstallerNotStarted);
  EXPECT_TRUE(run.restarts.empty());
  // Unlike after an installer that ran and failed, the package stays, so the install can be tried
  // again without another download.
  EXPECT_TRUE(fs::exists(s.package));
  EXPECT_TRUE(CacheScratchEmpty());
  auto lines = s.Lines();
  ASSERT_EQ(lines.size(), 1u);
  ExpectLogLine(lines[0], "msiexec not started", 2);
}

TEST(UpdaterTest, WaitsForTheMainProgramUpToTheLimitAndNeverEndsIt) {
  Staging s;
  Tests::ChildProcess stuck({"sleep", "30"});
  ASSERT_TRUE(stuck.Running());
  UpdateRun run;
  run.env.mainProgramWaitMs = 400;
  int64_t t0 = SteadyMs();
  EXPECT_EQ(run.Main({std::to_string(stuck.Pid()), s.package.string(), s.digest, "/opt/Pylonar", "1"}), 0);
  ASSERT_EQ(run.installer.calls.size(), 1u);
  // t0 is taken before the package is hashed, so the lower bound shows that the wait came before
  // the install. The upper bound lies far below the child's 30 seconds, so waiting for its real
  // end would fail.
  EXPECT_GE(run.installer.calledAtMs - t0, 400);
  EXPECT_LT(run.installer.calledAtMs - t0, 5000);
  EXPECT_TRUE(stuck.Running());
}

TEST(UpdaterTest, InstallsAsSoonAsTheMainProgramEnds) {
  Staging s;
  Tests::ChildProcess ending({"sleep", "0.5"});
  ASSERT_TRUE(ending.Running());
  UpdateRun run;
  int64_t t0 = SteadyMs();
  EXPECT_EQ(run.Main({std::to_string(ending.Pid()), s.package.string(), s.digest, "/opt/Pylonar", "1"}), 0);
  ASSERT_EQ(run.installer.calls.size(), 1u);
  // Below the child's 500 ms because part of its sleep has already passed when t0 is taken.
  EXPECT_GE(run.installer.calledAtMs - t0, 200);
  // Half the limit is 5 seconds: a run that sat out the full 10 seconds instead of noticing the
  // end would fail here.
  EXPECT_LT(run.installer.calledAtMs - t0, run.env.mainProgramWaitMs / 2);
  EXPECT_FALSE(ending.Running());
}

TEST(UpdaterTest, DoesNotWaitWhenTheIdNamesNoProcess) {
  Tests::ChildProcess gone({"true"});
  std::string goneId = std::to_string(gone.Pid());
  gone.Stop();
  // An id whose process has ended, then texts that name no process to wait for: zero, a word and a
  // negative number.
  for (const std::string& id : {goneId, std::string("0"), std::string("main"), std::string("-12")}) {
    SCOPED_TRACE(id);
    Staging s;
    UpdateRun run;
    // Six times the bound checked below, so an updater that waits by mistake cannot pass on a fast
    // machine.
    run.env.mainProgramWaitMs = 30000;
    int64_t t0 = SteadyMs();
    EXPECT_EQ(run.Main({id, s.package.string(), s.digest, "/opt/Pylonar", "1"}), 0);
    ASSERT_EQ(run.installer.calls.size(), 1u);
    EXPECT_LT(run.installer.calledAtMs - t0, 5000);
  }
}

TEST(UpdaterTest, ProcessIdIsReadLikeADecimalNumber) {
  EXPECT_EQ(Update::ParseProcessId("4242"), 4242);
  EXPECT_EQ(Update::ParseProcessId("  17x"), 17);
  EXPECT_EQ(Update::ParseProcessId("x17"), 0);
  EXPECT_EQ(Update::ParseProcessId(""), 0);
  // Eleven digits would fit the int64_t result, so the 0 shows that the accepted range is narrower
  // than the return type.
  EXPECT_EQ(Update::ParseProcessId("99999999999"), 0);
}

TEST(UpdaterTest, LogLinesHaveTheLocalTimeEventAndNumber) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 3,723,000 ms are 1 h 2 min 3 s past midnight. The time zone is set to UTC before this, since
  // the log uses local time.
  Tests::ScopedFakeClock clock(1'000'000, 1'767'225'600'000 + 3'723'000);  // 2026-01-01 01:02:03 UTC
  fs::path dir = Tests::MakeTempDir("logs");
  Tests::WriteFile(dir / "update.log", "earlier\n");
  Update::AppendLog((dir / "p.deb").string(), "msiexec", 3010);
  // 58 seconds carry into the minutes: 01:02:03 becomes 01:03:01.
  clock->Advance(58'000);
  // The largest 32-bit value; it must be printed as unsigned and not as -1.
  Update::AppendLog((dir / "p.deb").string(), "msiexec not started", 4294967295ul);
  EXPECT_EQ(Tests::ReadFile(dir / "update.log"), "earlier\n01:02:03 msiexec 3010\n01:03:01 msiexec not started 4294967295\n");

  // No folder in the path: nothing is written anywhere.
  Update::AppendLog("p.deb", "msiexec", 0);
  // A relative name, so this looks in the test's working folder, where a path without a folder
  // would otherwise put its log.
  EXPECT_FALSE(fs::exists("update.log"));
  // A folder that does not exist: dropped silently.
  Update::AppendLog((dir / "missing/p.deb").string(), "msiexec", 0);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The restart of the real environment starts the program from the install folder and does
// not wait for it.
TEST(UpdaterTest, SystemRestartStartsTheProgramInItsFolder) {
  fs::path folder = Tests::MakeTempDir("install");
  // The one-second sleep makes a start that waits take at least 1000 ms, above the 900 allowed
  // below. The output name is relative, so the file appears in the install folder only if that is
  // the working folder.
  fs::path program = WriteScript(folder / "Pylonar", "#!/bin/sh\nsleep 1\npwd > started\n");
  RecordingInstaller installer;
  Update::Environment env = Update::SystemEnvironment(installer);
  int64_t t0 = SteadyMs();
  env.startProgram(program.string(), folder.string());
  EXPECT_LT(SteadyMs() - t0, 900) << "the start does not wait for the program";
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(folder / "started") && fs::file_size(folder / "started") > 0; }));
  EXPECT_EQ(Tests::ReadFile(folder / "started"), folder.string() + "\n");
  // A program that is not there is ignored.
  env.startProgram((folder / "missing").string(), folder.string());
}

}  // namespace
}  // namespace Pylonar
