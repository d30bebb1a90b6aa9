#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/colour_mode.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/write_all.h"
#include "testsupport/fake_clock.h"
#include "testsupport/bounded_call.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sys {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Paths, XdgFoldersFollowEnvironmentAndIgnoreRelativeValues) {
  EXPECT_EQ(DataHome(), fs::path(std::getenv("XDG_DATA_HOME")));
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  EXPECT_EQ(DataHome(), HomeDir() / ".local" / "share");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ConfigHome(), HomeDir() / ".config");
  EXPECT_EQ(ProgramDir(), Tests::TestProgramDir());
}

TEST(Paths, RuntimeDirFallsBackToAPrivateFolder) {
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
  fs::path r = RuntimeDir();
  EXPECT_TRUE(fs::is_directory(r));
  EXPECT_EQ(ModeOf(r), 0700u);
}

TEST(Files, PrivateFoldersAndFilesHavePrivateModes) {
  fs::path base = Tests::MakeTempDir();
  fs::path deep = base / "a" / "b" / "c";
  CreatePrivateDirs(deep);
  EXPECT_EQ(ModeOf(base / "a"), 0700u);
  EXPECT_EQ(ModeOf(deep), 0700u);
  WriteWholeFileSynced(deep / "f", "hello");
  EXPECT_EQ(ModeOf(deep / "f"), 0600u);
  EXPECT_EQ(ReadWholeFile(deep / "f").value(), "hello");
  EXPECT_FALSE(ReadWholeFile(deep / "missing").has_value());
  Tests::WriteFile(base / "plain", "x");
  EXPECT_THROW(CreatePrivateDirs(base / "plain" / "sub"), fs::filesystem_error);
}

// A file of the program's own is read only as a regular file within its bound, and nothing in
// its place holds the reader: a folder, a FIFO with or without a writer holding it open (with a
// byte waiting in it) and a link give nothing, each with its reason; a file at the bound is
// read and one byte over it is not.
TEST(Files, AnOwnFileIsReadOnlyAsARegularFileWithinItsBound) {
  const fs::path base = Tests::MakeTempDir("own");
  fs::create_directory(base / "folder");
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((base / "held").c_str(), 0600), 0);
  const int writer = ::open((base / "held").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "x", 1), 1);
  Tests::WriteFile(base / "at", "12345678");
  Tests::WriteFile(base / "over", "123456789");
  fs::create_symlink(base / "at", base / "link");
  struct Case {
    const char* name;
    std::optional<std::string> text;
    int error;
  };
  int held = writer;
  for (const Case& c : {Case{"folder", std::nullopt, EINVAL}, Case{"fifo", std::nullopt, EINVAL},
                        Case{"held", std::nullopt, EINVAL}, Case{"link", std::nullopt, ELOOP},
                        Case{"at", "12345678", 0}, Case{"over", std::nullopt, EFBIG},
                        Case{"missing", std::nullopt, ENOENT}}) {
    std::optional<std::string> got;
    int error = 0;
    ASSERT_TRUE(Tests::EndsWithin(
        [&] {
          errno = 0;
          got = ReadOwnFile(base / c.name, 8);
          error = errno;
        },
        [&] {
          if (held >= 0) ::close(std::exchange(held, -1));
          Tests::LetFifoGo(base / c.name);
        }))
        << c.name << ": the read waited on what stood in the file's place";
    EXPECT_EQ(got, c.text) << c.name;
    if (!c.text) {
      EXPECT_EQ(error, c.error) << c.name << ": " << std::strerror(error);
    }
  }
  if (held >= 0) ::close(held);
}

// More than a pipe holds goes through in short writes; a closed peer fails the write with
// EPIPE rather than killing the process.
TEST(Files, WriteAllWritesEveryByteAndReportsAClosedPeer) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string bytes(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(Sys::WriteAll(p[1], bytes));
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  EXPECT_EQ(got, bytes);

  int s[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  ::close(s[1]);
  errno = 0;
  EXPECT_FALSE(Sys::SendAll(s[0], bytes));
  EXPECT_EQ(errno, EPIPE);
  ::close(s[0]);
}

TEST(Process, RunsWithoutAShellAndCapturesOutput) {
  auto r = RunProcess({"sh", "-c", "printf '%s' \"$1\"; echo err >&2; exit 3", "sh", "a b; rm -rf /"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "a b; rm -rf /");
  EXPECT_EQ(r.err, "err\n");

  ProcessOptions o;
  o.input = "piped input";
  o.env = {{"PYLONAR_X", "42"}};
  auto cat = RunProcess({"sh", "-c", "cat; printf %s \"$PYLONAR_X\""}, o);
  EXPECT_EQ(cat.out, "piped input42");

  auto missing = RunProcess({"no-such-program-pylonar"});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

TEST(Process, TimeOutKillsTheProgramEvenWhenItClosedItsOutput) {
  ProcessOptions o;
  o.timeoutMs = 200;
  auto r = RunProcess({"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, o);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, 128 + 9);
}

TEST(Clock, SystemTimersFireRepeatAndCancel) {
  std::atomic<int> once{0}, periodic{0};
  Tests::EventCount fired;  // raised after each callback
  auto t1 = GetClock().Schedule(10, 0, [&] {
    ++once;
    fired.Add();
  });
  auto t2 = GetClock().Schedule(0, 5, [&] {
    ++periodic;
    fired.Add();
  });
  EXPECT_TRUE(fired.WaitUntil([&] { return once == 1 && periodic >= 3; }));
  t2->Cancel();
  int seen = periodic;
  GetClock().SleepMs(30);
  EXPECT_EQ(periodic, seen);
  EXPECT_EQ(once, 1);
}

TEST(Clock, CancelWaitsForARunningCallback) {
  Tests::Gate inside;
  std::atomic<bool> finished{false};
  auto t = GetClock().Schedule(0, 0, [&] {
    inside.Open();
    SystemClock().SleepMs(100);
    finished = true;
  });
  ASSERT_TRUE(inside.WaitFor(20000));
  t->Cancel();
  EXPECT_TRUE(finished);
}

TEST(FakeClock, AdvanceFiresDueTimersInOrder) {
  Tests::ScopedFakeClock clock;
  int64_t t0 = TickMs(), u0 = UnixMs();
  std::vector<std::string> fired;
  auto a = GetClock().Schedule(100, 0, [&] { fired.push_back("a@" + std::to_string(TickMs() - t0)); });
  auto b = GetClock().Schedule(50, 50, [&] { fired.push_back("b@" + std::to_string(TickMs() - t0)); });
  clock->Advance(160);
  EXPECT_EQ(fired, (std::vector<std::string>{"b@50", "a@100", "b@100", "b@150"}));
  EXPECT_EQ(TickMs() - t0, 160);
  EXPECT_EQ(UnixMs() - u0, 160);
  b.reset();
  clock->Advance(100);
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST(Autostart, EntryRoundTripsArgumentsWithSpacesAndQuotes) {
  std::vector<std::string> cmd = {"/opt/Py lonar/pylonar", "--tray", "say \"hi\" $HOME 100%", "back\\slash"};
  WriteAutostart("pylonar", "Pylonar", cmd);
  EXPECT_EQ(ModeOf(AutostartFile("pylonar")), 0600u);
  auto read = ReadAutostart("pylonar");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, cmd);
  EXPECT_TRUE(RemoveAutostart("pylonar"));
  EXPECT_FALSE(ReadAutostart("pylonar").has_value());
}

TEST(Autostart, SwitchedOffEntryReadsAsNone) {
  Tests::WriteFile(AutostartFile("x"), "[Desktop Entry]\nExec=/bin/x\nHidden=true\n");
  EXPECT_FALSE(ReadAutostart("x").has_value());
  Tests::WriteFile(AutostartFile("y"), "[Other]\nExec=/bin/y\n[Desktop Entry]\nName=y\n");
  EXPECT_FALSE(ReadAutostart("y").has_value());
}

TEST(ColourMode, GsettingsValuesParse) {
  EXPECT_EQ(ParseGsettingsColourScheme("'prefer-dark'\n"), ColourScheme::Dark);
  EXPECT_EQ(ParseGsettingsColourScheme("'prefer-light'\n"), ColourScheme::Light);
  EXPECT_EQ(ParseGsettingsColourScheme("'default'\n"), ColourScheme::NoPreference);
  EXPECT_FALSE(ParseGsettingsColourScheme("No such schema").has_value());
  // With no session bus and no desktop this answers none rather than hanging or throwing.
  (void)DesktopColourScheme();
}

TEST(ColourMode, OneReadingServesForASecond) {
  // A settings tool of our own on the path counts its runs; no bus, so no portal answers.
  Tests::ScopedFakeClock clock;
  const auto bin = Tests::MakeTempDir("bin");
  const auto runs = Tests::TestRoot() / "runs";
  const auto tool = Tests::WriteFile(bin / "gsettings", "#!/bin/sh\necho run >> '" + runs.string() +
                                                             "'\necho \"'prefer-light'\"\n");
  ::chmod(tool.c_str(), 0755);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (Tests::TestRoot() / "no-bus").string()).c_str(), 1);
  const auto count = [&] {
    const std::string text = Tests::ReadFile(runs);
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(DesktopColourScheme(), ColourScheme::Light);
  clock->Advance(DesktopAnswerMs - 1);
  EXPECT_EQ(DesktopColourScheme(), ColourScheme::Light);
  EXPECT_EQ(count(), 1);
  clock->Advance(1);
  EXPECT_EQ(DesktopColourScheme(), ColourScheme::Light);
  EXPECT_EQ(count(), 2);

  // A reading started ahead runs the tool once; the next ask takes its answer, and the one
  // after that the same answer while it is fresh.
  clock->Advance(DesktopAnswerMs);
  ReadDesktopColourSchemeAhead();
  ReadDesktopColourSchemeAhead();
  EXPECT_EQ(DesktopColourScheme(), ColourScheme::Light);
  EXPECT_EQ(DesktopColourScheme(), ColourScheme::Light);
  EXPECT_EQ(count(), 3);
}

TEST(ColourMode, AToolThatFailsOrSaysNothingGivesNoAnswer) {
  Tests::ScopedFakeClock clock;
  const auto bin = Tests::MakeTempDir("bin");
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (Tests::TestRoot() / "no-bus").string()).c_str(), 1);
  for (const char* body : {"echo \"'prefer-dark'\"; exit 1", "echo 'No such schema' >&2; exit 1", "true"}) {
    const auto tool = Tests::WriteFile(bin / "gsettings", std::string("#!/bin/sh\n") + body + "\n");
    ::chmod(tool.c_str(), 0755);
    clock->Advance(DesktopAnswerMs);
    ReadDesktopColourSchemeAhead();
    EXPECT_FALSE(DesktopColourScheme().has_value()) << body;
  }
  // A tool that answers well after the others still counts.
  const auto tool = Tests::WriteFile(bin / "gsettings", "#!/bin/sh\necho \"'prefer-dark'\"\n");
  ::chmod(tool.c_str(), 0755);
  clock->Advance(DesktopAnswerMs);
  EXPECT_EQ(DesktopColourScheme(), ColourScheme::Dark);
}

}  // namespace
}  // namespace Pylonar::Sys

namespace Pylonar::Tests {
namespace {

TEST(ChildProcessSupport, StartsByAbsolutePathAndReportsAFailedStart) {
  ChildProcess ok({"/bin/sleep", "5"});
  EXPECT_TRUE(ok.Started());
  EXPECT_GT(ok.Pid(), 1);
  EXPECT_EQ(ok.Stop(), 128 + 15);

  ChildProcess missing({"/nonexistent/program"});
  EXPECT_FALSE(missing.Started());
  EXPECT_EQ(missing.Pid(), -1);
  EXPECT_EQ(missing.Stop(), -1);  // nothing is signalled
}

}  // namespace
}  // namespace Pylonar::Tests

#include "platform/utf.h"

namespace Pylonar::Sys {
namespace {

TEST(Utf, StrictDecodingReplacesEachBadSequence) {
  struct Case {
    std::string in;
    std::string clean;
    bool valid;
  };
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain", true},
      {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80", true},   // Korean
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},                   // outside the BMP
      {R, R, true},                                                     // a real U+FFFD
      {"a\xC0\xAF" "b", "a" + R + R + "b", false},                      // overlong '/'
      {"\xED\xA0\x80", R + R + R, false},                               // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, false},                       // past U+10FFFF
      {"\xE2\x82", R + R, false},                                       // cut short
      {"\x80x", R + "x", false},                                        // stray continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanUtf8(c.in), c.clean) << c.in;
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
  }
}

TEST(Utf, Utf16BothWaysWithSurrogatesAndOddBytes) {
  std::string text = "A\xED\x95\x9C\xF0\x9F\x98\x80";
  std::u16string units = Utf8ToUtf16(text);
  EXPECT_EQ(units, (std::u16string{u'A', 0xD55C, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(units), text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16BytesToUtf8(std::string("\x00" "A\x00", 3), true), "A\xEF\xBF\xBD");
  EXPECT_EQ(Utf16BytesToUtf8(std::string("A\x00", 2), false), "A");
  EXPECT_EQ(U32ToUtf8(Utf8ToU32(text)), text);
}

}  // namespace
}  // namespace Pylonar::Sys
