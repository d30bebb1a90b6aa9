// Portable mode, seen from a copy of a small program that runs beside the portable marker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "main/base/storage.h"
#include "platform/autostart.h"
#include "platform/process.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace {
namespace fs = std::filesystem;
using Pylonar::Base::Storage;
namespace T = Pylonar::Tests;

// Copies the probe into a new folder (with the portable marker when asked) and runs it.
std::vector<std::string> RunProbe(bool portable, const std::string& command, fs::path* dirOut = nullptr) {
  fs::path dir = T::MakeTempDir(portable ? "portable" : "installed");
  // The probe runs as a copy because the marker must lie beside the program that runs; the shared
  // original stays without one.
  fs::copy_file(T::TestProgramDir() / "app_probe", dir / "app_probe");
  if (portable) T::WriteFile(dir / Storage::PortableMarkerName, "");
  if (dirOut) *dirOut = dir;
  auto r = Pylonar::Sys::RunProcess({(dir / "app_probe").string(), command}, {.timeoutMs = T::Scaled(10000)});
  // An ASSERT cannot be used in a function that returns a value, so callers check the number of
  // lines before indexing.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines;
  std::stringstream s(r.out);
  // A closing newline adds no empty entry: "0\n" gives one line.
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  return lines;
}

TEST(Portable, StartupEntryIsNeitherReportedNorRepairedNorRemoved) {
  std::vector<std::string> foreign = {"/elsewhere/Pylonar", "--no-splash"};
  // The entry names another program, so a repair would change its path and a removal would leave
  // none; finding it equal afterwards rules out both.
  Pylonar::Sys::WriteAutostart("pylonar", "Pylonar", foreign);
  auto out = RunProbe(true, "autostart");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "0");
  EXPECT_EQ(Pylonar::Sys::ReadAutostart("pylonar"), foreign);
}

TEST(Portable, InstalledCopyRepairsTheStartupEntry) {
  // This command does not contain the copy's path, the case in which RepairRunEntry rewrites the
  // entry with the running program.
  Pylonar::Sys::WriteAutostart("pylonar", "Pylonar", {"/elsewhere/Pylonar"});
  fs::path dir;
  auto out = RunProbe(false, "autostart", &dir);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "1");
  auto cmd = Pylonar::Sys::ReadAutostart("pylonar");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->front(), (dir / "app_probe").string());
}

TEST(Portable, SupportModeLogsToTheTemporaryFolderUnderItsOwnNames) {
  fs::path dir;
  auto out = RunProbe(true, "supportlog", &dir);
  // The probe prints the log folder, then the trace and error file names.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(fs::path(out[0]), fs::temp_directory_path());
  EXPECT_NE(out[1], "trace.log");
  EXPECT_NE(out[2], "error.log");
  EXPECT_NE(T::ReadFile(fs::path(out[0]) / out[1]).find("support line"), std::string::npos);
  EXPECT_NE(T::ReadFile(fs::path(out[0]) / out[2]).find("support crash"), std::string::npos);
  // Even with the marker present, no trace log may appear in the portable folder.
  EXPECT_FALSE(fs::exists(dir / Storage::PortableFolderName / "trace.log"));
}

}  // namespace
