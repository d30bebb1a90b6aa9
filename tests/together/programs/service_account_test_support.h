// The account that real programs of a test sign in to on the service's own server, the shadow
// file their mount namespace lays over the system's, and the browser they open for the sign-in:
// a stand-in that does what the service's sign-in page does (it loads the page, posts the e-mail
// and password to the page's sign-in route and hands the tokens to the program's loopback
// listener).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cloud_service/test_support.h"
#include "platform/files.h"
#include "tests/together/programs/program_pcs_test_support.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

// Adds the account to `service`; it answered the marketing question on another device before,
// so no question comes up between the steps of a test. The account's id.
inline std::string AddAnsweredAccount(CloudService::Service& service, const std::string& email, const std::string& password) {
  const std::string account = service.AddAccount(email, password);
  service.PutRecord(account, "consent", {{"on", false}, {"source", "phone"}, {"at", service.Now()}});
  return account;
}

// What a program's environment needs for its browser to be the stand-in, signing in as `email`
// against a service whose certificate comes from `ca`.
inline ProgramPc::Env SignInBrowser(const TestCa& ca, const std::string& email, const std::string& password) {
  namespace fs = std::filesystem;
  const fs::path bin = MakeTempDir("browser");
  fs::copy_file(fs::path(PYLONAR_SOURCE_DIR) / "testsupport/service_page_browser.py", bin / "xdg-open");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  return {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
          {"PYLONAR_TEST_CA", ca.caFile.string()},
          {"PYLONAR_TEST_EMAIL", email},
          {"PYLONAR_TEST_PASSWORD", password}};
}

// A copy of the system's shadow file in which `user`'s password field is `field` (a crypt hash,
// or "*" for none one could type), for a program's mount namespace to lay over /etc/shadow with
// LayShadowScript; the file's path, or empty when the system's file has no entry for `user`.
inline std::string ShadowFileWith(const std::string& user, const std::string& field) {
  namespace fs = std::filesystem;
  std::string out;
  bool found = false;
  std::istringstream lines(Sys::ReadWholeFile("/etc/shadow").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':'), second = colon == std::string::npos ? colon : line.find(':', colon + 1);
    if (second != std::string::npos && line.substr(0, colon) == user) {
      line = user + ":" + field + line.substr(second);
      found = true;
    }
    out += line + "\n";
  }
  if (!found) return {};
  // The file alone in the upper layer of the overlay, beside the overlay's work folder.
  const fs::path folder = MakeTempDir("shadow");
  fs::create_directories(folder / "upper");
  fs::create_directories(folder / "work");
  const fs::path file = folder / "upper" / "shadow";
  std::ofstream(file) << out;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  return file.string();
}

// The shell line a program's mount namespace starts with, given the file ShadowFileWith made as
// $0 and the program and its arguments after it: /etc becomes an overlay whose upper layer holds
// that file alone, and the program runs. A file bind-mounted over /etc/shadow does not last: the
// tests that add and remove users run useradd and userdel, which write a new shadow file and
// rename it over the old one, and that rename takes the mount away in every other namespace.
inline constexpr const char* LayShadowScript =
    "d=$(dirname \"$0\") && mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$d,workdir=$d/../work\" /etc && exec \"$@\"";

}  // namespace Pylonar::Tests
