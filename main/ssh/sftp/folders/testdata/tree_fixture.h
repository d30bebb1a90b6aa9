// Helpers of the folder tests: a real sshd with a remote folder owned by its test user, a
// local temporary folder, files with given times on either side, and the run context.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "main/activity/transfers.h"
#include "main/ssh/sftp/folders/folder_sync.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sftp::Tests {

struct TreeFixture : ::testing::Test {
  SshServer server;
  std::filesystem::path remote, local;
  std::shared_ptr<SftpClient> client;
  TransferGroup group;

  void SetUp() override {
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    remote = server.Home() / "tree";
    std::filesystem::create_directories(remote);
    Own(remote);
    local = Pylonar::Tests::MakeTempDir("local");
    client = OpenClient(server);
  }
  void Own(const std::filesystem::path& p) {
    if (passwd* pw = getpwnam(server.User().c_str())) (void)!chown(p.c_str(), pw->pw_uid, pw->pw_gid);
  }
  // A file with its modification time in Unix ms; folders on the way are made (and owned by
  // the test user on the server's side).
  static void SetTime(const std::filesystem::path& p, int64_t ms) {
    timespec t[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
  }
  void Local(const std::string& rel, const std::string& bytes, int64_t ms) {
    std::filesystem::create_directories((local / rel).parent_path());
    Pylonar::Tests::WriteFile(local / rel, bytes);
    SetTime(local / rel, ms);
  }
  void Remote(const std::string& rel, const std::string& bytes, int64_t ms) {
    for (auto p = (remote / rel).parent_path(); p != remote; p = p.parent_path()) {
      std::filesystem::create_directories(p);
      Own(p);
    }
    UserFile(server, remote / rel, bytes, 0644);
    SetTime(remote / rel, ms);
  }
  FolderSync::Context Context() {
    FolderSync::Context c;
    c.Client = [this] { return client; };
    c.Group = &group;
    c.Title = "web";
    c.HostId = "host-1";
    c.FailureText = [](const std::exception& e) { return std::string(e.what()); };
    return c;
  }
  FolderCompare::Outcome Compare(bool recursive = true) {
    return FolderCompare::Run(local.string(), *client, remote.string(), recursive);
  }
  static std::optional<Activity::Transfers::View> LastBatch() {
    auto views = Activity::Transfers::Views();
    if (views.empty()) return std::nullopt;
    return views.back();
  }
};

}  // namespace Pylonar::Sftp::Tests
