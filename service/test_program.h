// Test helpers: run the real pylonar-service program against a temporary root folder, inside
// a network namespace of its own so that no test touches the machine's packet filter.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

using Env = std::vector<std::pair<std::string, std::string>>;

inline const char* ServiceProgram() { return PYLONAR_SERVICE_PROGRAM; }

// True when this machine lets the tests make network namespaces.
inline bool CanUnshareNet() {
  static const bool ok = [] {
    Sys::ProcessOptions o;
    o.timeoutMs = Tests::Scaled(10000);
    auto r = Sys::RunProcess({"/usr/bin/unshare", "--net", "--", "/bin/true"}, o);
    return r.started && r.exitCode == 0;
  }();
  return ok;
}

#define PYLONAR_REQUIRE_NETNS()                                                                   \
  do {                                                                                            \
    if (!::Pylonar::Tests::CanUnshareNet())                                                       \
      GTEST_SKIP() << "cannot make a network namespace here (unshare --net), needed to keep the " \
                      "service away from the machine's packet filter";                           \
  } while (0)

// The environment every run gets: the test root, and no service-manager socket unless the
// test passes one.
inline Env ServiceEnv(const std::filesystem::path& root, Env extra = {}) {
  Env env = {{"PYLONAR_SERVICE_ROOT", root.string()}, {"NOTIFY_SOCKET", ""}, {"PYLONAR_HELPER_LOG", ""}};
  for (auto& kv : extra) {
    bool replaced = false;
    for (auto& have : env) {
      if (have.first == kv.first) {
        have.second = kv.second;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(kv);
  }
  return env;
}

// Runs `program args...` in a network namespace of its own and waits (bounded; a program
// that serves, such as the helper, is killed after `timeoutMs`).
inline Sys::ProcessResult RunService(const std::string& program, const std::vector<std::string>& args, const Env& env,
                                     const std::vector<std::string>& prefix = {}, int64_t timeoutMs = Scaled(60000)) {
  std::vector<std::string> argv = {"/usr/bin/unshare", "--net", "--"};
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  Sys::ProcessOptions o;
  o.timeoutMs = timeoutMs;
  o.env = env;
  return Sys::RunProcess(argv, o);
}

// A folder where the main program was installed: a copy of pylonar-service beside a
// `Pylonar` program file, both 0755 in a 0755 folder.
inline std::filesystem::path MakeAppFolder(const std::string& name = "app") {
  namespace fs = std::filesystem;
  fs::path dir = MakeTempDir(name);
  ::chmod(dir.c_str(), 0755);
  fs::copy_file(ServiceProgram(), dir / "pylonar-service");
  WriteFile(dir / "Pylonar", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "Pylonar").c_str(), 0755);
  ::chmod((dir / "pylonar-service").c_str(), 0755);
  return dir;
}

// The temporary root folder every system path of the service hangs off (root-owned, 0755).
inline std::filesystem::path MakeServiceRoot() {
  std::filesystem::path root = MakeTempDir("root");
  ::chmod(root.c_str(), 0755);
  return root;
}

}  // namespace Pylonar::Tests
