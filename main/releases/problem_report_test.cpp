// Problem reports: the archive as unzip reads it, the log-tail limit, secrets blanked by name
// and by form (in lists and nested objects), and log redaction.
#include "main/releases/problem_report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/bounded_call.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Releases {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string Marker = Report::TailMarker;

TEST(Report, TailLimitBoundary) {
  fs::path dir = Tests::MakeTempDir("tail");
  const size_t limit = Report::LogLimit;
  std::string exact(limit, 'a');
  exact[0] = 'F';
  EXPECT_EQ(Report::ReadTail(Tests::WriteFile(dir / "exact.log", exact), limit), exact);
  std::string over = "X" + exact;
  std::string tail = Report::ReadTail(Tests::WriteFile(dir / "over.log", over), limit);
  EXPECT_EQ(tail, Marker + exact) << "one byte longer loses its first byte";
  // A byte-order mark at the start is not text.
  EXPECT_EQ(Report::ReadTail(Tests::WriteFile(dir / "bom.log", "\xEF\xBB\xBFline\n"), limit), "line\n");
  // A character cut by the limit reads as one replacement character.
  std::string cut = "ab\xE2\x82\xAC" "cd";  // "ab€cd"
  EXPECT_EQ(Report::ReadTail(Tests::WriteFile(dir / "cut.log", cut), 4), Marker + "\xEF\xBF\xBD" "cd");
  EXPECT_EQ(Report::ReadTail(dir / "cut.log", 5), Marker + "\xE2\x82\xAC" "cd");
  EXPECT_THROW(Report::ReadTail(dir / "missing.log", limit), std::system_error);
}

TEST(Report, SecretsBlankedByNameAndForm) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
  Json settings = {
      {"themeMode", "dark"},
      {"installId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"linkPort", 47177},
      {"password", "hunter2"},
      {"companionKey", 12345},
      {"appLockPin", "100000:c2FsdA==:a2V5"},
      {"rememberToken", true},
      {"syncState", {{"refreshToken", "r-123"}, {"user", "ana"}, {"devices", {"d1", "d2"}}}},
      {"apiKeys", {"k-one", "k-two", {{"label", "third"}, {"secret", "s3"}}}},
      {"servers", {{{"host", "a.example"}, {"password", "p1"}}, {{"host", "b.example"}, {"auth", {{"token", "t2"}}}}}},
      {"notes", {"plain words", jwt, "Bearer abc.def-ghi", "see https://ana:pw@files.example/x"}},
      {"proxy", "http://user:secret@proxy.example:3128"},
      {"aiProvider", {{"label", "main"}, {"value", "sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c"}}},
      {"lists", {{"usbShared", {"1-1", "2-3"}}}},
      {"spinnerStyle", "dots"},
      {"opaque", "Zm9vYmFyYmF6cXV4cXV1eDEyMzQ1Njc4OTBhYmNkZWY="},
      {"downloadFolder", "/home/ana/Downloads/Pylonar/with/a/rather/long/path"},
  };
  Json clean = Json::parse(Report::CleanSettings(settings.dump()));
  const std::string B = Report::Blanked;
  Json expected = settings;
  expected["password"] = B;
  expected["companionKey"] = B;
  expected["appLockPin"] = B;
  expected["rememberToken"] = B;
  expected["syncState"]["refreshToken"] = B;
  expected["apiKeys"] = {B, B, {{"label", "third"}, {"secret", B}}};
  expected["servers"][0]["password"] = B;
  expected["servers"][1]["auth"]["token"] = B;
  expected["notes"] = {"plain words", B, B, B};
  expected["proxy"] = B;
  expected["aiProvider"]["value"] = B;
  expected["opaque"] = B;
  EXPECT_EQ(clean, expected) << clean.dump(2);
  // Indented output.
  EXPECT_NE(Report::CleanSettings(R"({"a":1})").find("\n  \"a\": 1"), std::string::npos);
  EXPECT_EQ(Report::CleanSettings("null"), Report::NullPlaceholder);
  EXPECT_EQ(Report::CleanSettings("{not json"), Report::NotJsonPlaceholder);
  EXPECT_EQ(Report::CleanSettings(R"(["x", {"token": 1}])"), Json::parse(R"(["x", {"token": "***"}])").dump(2));
}

TEST(Report, LogRedaction) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"login password=hunter2 ok", "login password=*** ok"},
      {"PASSWORD: \"a b c\" next", "PASSWORD: *** next"},
      {"{\"accessToken\":\"xyz\",\"n\":1}", "{\"accessToken\":***,\"n\":1}"},
      {"Authorization: Bearer abc.def-123", "Authorization: Bearer ***"},
      {"GET https://ana:pa55@host.example/x", "GET https://ana:***@host.example/x"},
      {"key sk-proj-abcdefghijklmnop1234 used", "key sk-*** used"},
      {"jwt eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl end", "jwt *** end"},
      {"connected to 10.0.0.5 port 22", "connected to 10.0.0.5 port 22"},
  };
  for (const Case& c : cases) EXPECT_EQ(Report::Redact(c.in), c.out) << c.in;
  EXPECT_EQ(Report::Redact("a\n-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\nb"), "a\n***\nb");
}

std::string Unzip(const std::vector<std::string>& args) {
  auto r = Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(30000)});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r.out;
}

TEST(Report, ArchivePassesUnzip) {
  PYLONAR_REQUIRE_TOOL("unzip");
  PYLONAR_REQUIRE_TOOL("zipinfo");
  Tests::ScopedFakeClock clock;
  Base::Prefs::SetString("password", "hunter2");
  Base::Prefs::SetString("themeMode", "light");
  const fs::path data = Hosts::Vault::DataFolder();
  // A log longer than the limit, with a credential in its last part.
  std::string big(Report::LogLimit + 1000, 'x');
  big += "\nsign-in token=abcdef123 done\n";
  Tests::WriteFile(data / Base::App::LogName, big);
  Tests::WriteFile(data / Base::App::CrashName, "\xEF\xBB\xBF" "crash: Bearer QWERTY\n");

  fs::path path = Report::Build();
  EXPECT_EQ(path.parent_path(), Sys::HomeDir() / "Downloads");
  EXPECT_EQ(path.filename().string().rfind(Report::FilePrefix, 0), 0u);
  EXPECT_EQ(path.extension(), ".zip");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::string test = Unzip({"unzip", "-t", path.string()});
  EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
  EXPECT_EQ(Unzip({"zipinfo", "-1", path.string()}), "trace.log\nerror.log\nsettings.json\nsummary.txt\n");
  std::string info = Unzip({"zipinfo", path.string()});
  EXPECT_NE(info.find("def"), std::string::npos) << info;

  std::string trace = Unzip({"unzip", "-p", path.string(), "trace.log"});
  EXPECT_EQ(trace.rfind(Marker, 0), 0u);
  EXPECT_LE(trace.size(), Marker.size() + Report::LogLimit);
  EXPECT_NE(trace.find("token=*** done"), std::string::npos);
  EXPECT_EQ(trace.find("abcdef123"), std::string::npos);
  EXPECT_EQ(Unzip({"unzip", "-p", path.string(), "error.log"}), "crash: Bearer ***\n");

  Json settings = Json::parse(Unzip({"unzip", "-p", path.string(), "settings.json"}));
  EXPECT_EQ(settings["password"], Report::Blanked);
  EXPECT_EQ(settings["themeMode"], "light");

  std::string summary = Unzip({"unzip", "-p", path.string(), "summary.txt"});
  size_t lines = 0;
  for (size_t i = summary.find("\r\n"); i != std::string::npos; i = summary.find("\r\n", i + 2)) ++lines;
  EXPECT_EQ(lines, 9u) << summary;
  EXPECT_EQ(summary.substr(summary.size() - 2), "\r\n");
  EXPECT_EQ(summary.rfind("Pylonar " + Base::Prefs::Version() + "\r\n", 0), 0u) << summary;
  EXPECT_NE(summary.find("colour mode setting: light, colour mode: light"), std::string::npos);
  EXPECT_NE(summary.find("Saved hosts: 0, cloud account: no"), std::string::npos);
  EXPECT_NE(summary.find("Data folder: " + data.string() + "\r\n"), std::string::npos);

  // A second report within the same second collides with the first and fails.
  EXPECT_THROW(Report::Build(), std::runtime_error);
  clock->Advance(1000);
  fs::path second = Report::Build();
  EXPECT_NE(second, path);
}

// The settings go into the report only as the settings store reads them: a regular file of at
// most the size outside JSON may have. A link in the file's place (to a good settings file
// here), a file one byte over the bound and a FIFO a writer holds open are left out without a
// wait; a file at the bound goes in.
TEST(Report, TheSettingsGoInOnlyAsARegularFileWithinTheSettingsBound) {
  PYLONAR_REQUIRE_TOOL("zipinfo");
  Tests::ScopedFakeClock clock;
  const fs::path data = Hosts::Vault::DataFolder();
  fs::create_directories(data);
  const fs::path file = data / Base::Prefs::FileName;
  const size_t bound = Base::JsonFields::Limits{}.MaxBytes;
  const auto ofSize = [](size_t size) {
    const std::string head = R"({"kept": ")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'y') + tail;
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    bool included;
  };
  int writer = -1;
  const Case cases[] = {
      {"a link to a good settings file",
       [&] {
         Tests::WriteFile(data / "elsewhere.json", R"({"kept": "yes"})");
         fs::create_symlink(data / "elsewhere.json", file);
       },
       false},
      {"one byte over the bound", [&] { Tests::WriteFile(file, ofSize(bound + 1)); }, false},
      {"a FIFO a writer holds open",
       [&] {
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         writer = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(writer, 0);
         ASSERT_EQ(::write(writer, "{}", 2), 2);
       },
       false},
      {"at the bound", [&] { Tests::WriteFile(file, ofSize(bound)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    fs::path report;
    std::string failed;
    ASSERT_TRUE(Tests::EndsWithin(
        [&] {
          try {
            report = Report::Build();
          } catch (const std::exception& e) {
            failed = e.what();
          }
        },
        [&] {
          if (writer >= 0) ::close(std::exchange(writer, -1));
          Tests::LetFifoGo(file);
        }))
        << "the report waited on what stood in the settings file's place";
    ASSERT_EQ(failed, "") << "no report was made";
    const std::string names = Unzip({"zipinfo", "-1", report.string()});
    EXPECT_EQ(names.find("settings.json") != std::string::npos, c.included) << names;
    if (writer >= 0) ::close(writer);
    writer = -1;
    fs::remove(file);
    fs::remove(report);
    clock->Advance(1000);
  }
}

TEST(Report, OnlySummaryWithoutFiles) {
  PYLONAR_REQUIRE_TOOL("zipinfo");
  fs::path path = Report::Build();
  EXPECT_EQ(Unzip({"zipinfo", "-1", path.string()}), "summary.txt\n");
  EXPECT_NE(Report::SystemVersion().find("Linux"), std::string::npos);
}

}  // namespace
}  // namespace Pylonar::Releases
