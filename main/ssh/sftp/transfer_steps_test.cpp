// The window-free steps of the transfer runs: the download root guard (a table: a real server
// cannot send such names), free names, kept special bits, and against a real sshd the
// download collection with its limit, links and a capped folder count.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "main/ssh/sftp/transfer_group.h"
#include "main/ssh/sftp/transfer_steps.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using Tests::SshServer;

TEST(TransferSteps, DownloadTargetStaysInsideTheFolder) {
  const fs::path root = "/tmp/dl";
  struct Row {
    const char* relative;
    std::optional<const char*> target;
  };
  const std::vector<Row> rows = {
      {"a.txt", "/tmp/dl/a.txt"},
      {"sub/deep/b.bin", "/tmp/dl/sub/deep/b.bin"},
      {"sub/../c.txt", "/tmp/dl/c.txt"},
      {"..", std::nullopt},
      {"../escape.txt", std::nullopt},
      {"sub/../../escape.txt", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"./", std::nullopt},
      {"", std::nullopt},
      // A sibling folder that shares the root's name as a prefix is outside it.
      {"../dl2/x", std::nullopt},
      // Case counts on this file system.
      {"../DL/x", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = TransferSteps::DownloadTarget(root, r.relative);
    if (r.target) {
      ASSERT_TRUE(got) << r.relative;
      EXPECT_EQ(got->string(), *r.target) << r.relative;
    } else {
      EXPECT_FALSE(got) << r.relative << " -> " << got->string();
    }
  }
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(TransferSteps::UsableLocalName(bad)) << bad;
  // No local file system takes a name longer than 255 bytes.
  EXPECT_TRUE(TransferSteps::UsableLocalName(std::string(255, 'a')));
  EXPECT_FALSE(TransferSteps::UsableLocalName(std::string(256, 'a')));
  EXPECT_FALSE(TransferSteps::UsableLocalName(std::string("a\0b", 3)));
  // Names that are fine here although another system would refuse them.
  for (const char* good : {"a:b", "why?", "star*", "back\\slash", ".hidden"})
    EXPECT_TRUE(TransferSteps::UsableLocalName(good)) << good;
}

TEST(TransferSteps, FreeNamesAndKeptSpecialBits) {
  std::set<std::string> taken = {"report (1).pdf", "report (2).pdf"};
  auto free = [&](const std::string& n) { return !taken.count(n); };
  EXPECT_EQ(TransferSteps::FreeName("report.pdf", free), "report (3).pdf");
  EXPECT_EQ(TransferSteps::FreeName(".bashrc", free), ".bashrc (1)");
  EXPECT_EQ(TransferSteps::FreeName("archive.tar.gz", free), "archive.tar (1).gz");
  EXPECT_EQ(TransferSteps::FreeName("noext", free), "noext (1)");
  const std::string full = TransferSteps::FreeName("x.txt", [](const std::string&) { return false; });
  EXPECT_EQ(full.rfind("x (", 0), 0u);
  EXPECT_EQ(full.size(), std::string("x ().txt").size() + 36);

  // 4755 shown as 755; applying 700 sends 4700.
  EXPECT_EQ(TransferSteps::AppliedMode(0100000 | 04755, 0700), 04700u);
  EXPECT_EQ(TransferSteps::AppliedMode(040000 | 01777, 0755), 01755u);
  EXPECT_EQ(TransferSteps::AppliedMode(0100644, 0600), 0600u);
}

TEST(TransferGroup, KeepsOnlyRunningBatchesAndStopsThem) {
  TransferGroup group;
  EXPECT_EQ(group.CountRunning(), 0);
  group.CancelAll();  // nothing running: nothing happens
  int stopped = 0;
  auto a = group.Start(true, "web", "SFTP", {{"a.txt", 10}});
  Activity::Transfers::Finish(a, std::nullopt, "");
  auto b = group.Start(false, "web", "SFTP", {{"b.txt", 10}});
  auto c = group.Start(false, "web", "SFTP", {{"c.txt", 10}});
  Activity::Transfers::SetCancel(b, [&] { ++stopped; });
  Activity::Transfers::SetCancel(c, [&] { ++stopped; });
  EXPECT_EQ(group.CountRunning(), 2);
  group.CancelAll();
  EXPECT_EQ(stopped, 2);
  EXPECT_EQ(group.CountRunning(), 0);
  for (const auto& v : Activity::Transfers::Views()) {
    EXPECT_FALSE(v.IsRunning());
    EXPECT_EQ(v.Kind, Activity::Transfers::Kind::Sftp);
    EXPECT_EQ(v.Peer, "web");
  }
}

struct CollectFixture : ::testing::Test {
  SshServer server;
  fs::path root;
  std::unique_ptr<SftpClient> client;
  void SetUp() override {
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    root = server.Home() / "tree";
    fs::create_directories(root);
    client = Tests::OpenClient(server);
  }
  static void Touch(const fs::path& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); }
};

TEST_F(CollectFixture, TheLimitAllowsTwentyThousandAndOneFiles) {
  for (int n : {20001, 20002}) {
    const fs::path dir = root / std::to_string(n);
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) Touch(dir / ("f" + std::to_string(i)));
    TransferSteps::RemoteList list;
    Entry folder = client->Get(dir.string());
    if (n == 20001) {
      TransferSteps::CollectRemote(*client, folder, std::to_string(n), list);
      EXPECT_EQ(list.size(), 20001u);
    } else {
      try {
        TransferSteps::CollectRemote(*client, folder, std::to_string(n), list);
        ADD_FAILURE() << "no limit";
      } catch (const std::runtime_error& e) {
        // The text names where the collection stopped: the 20 002nd file.
        EXPECT_NE(std::string(e.what()).find("20002/f"), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(CollectFixture, FileLinksAreFollowedFolderLinksAreNot) {
  Tests::UserFile(server, root / "real.txt", "content", 0644);
  fs::create_directories(root / "sub");
  Tests::UserFile(server, root / "sub" / "inner.txt", "x", 0644);
  fs::create_symlink("real.txt", root / "to_file");
  fs::create_symlink("sub", root / "to_folder");
  fs::create_symlink("missing", root / "dangling");
  TransferSteps::RemoteList list;
  TransferSteps::CollectRemote(*client, client->Get(root.string()), "tree", list);
  std::map<std::string, Entry> got(list.begin(), list.end());
  EXPECT_EQ(got.size(), 3u);
  ASSERT_TRUE(got.count("tree/to_file"));
  EXPECT_EQ(got["tree/to_file"].Attrs.Size.value_or(0), 7u);  // the target's size, under the link's name
  EXPECT_TRUE(got.count("tree/real.txt"));
  EXPECT_TRUE(got.count("tree/sub/inner.txt"));
  EXPECT_FALSE(got.count("tree/to_folder/inner.txt"));

  // Adding up: links are neither followed nor counted.
  auto total = TransferSteps::FolderSize(*client, root.string());
  EXPECT_EQ(total.Files, 2);
  EXPECT_EQ(total.Folders, 1);
  EXPECT_EQ(total.Bytes, 8);
  EXPECT_FALSE(total.Limited);
}

TEST_F(CollectFixture, FolderSizeStopsAtTheLimit) {
  for (int i = 0; i < 30; ++i) Touch(root / ("f" + std::to_string(i)));
  fs::create_directories(root / "d");
  for (int i = 0; i < 30; ++i) Touch(root / "d" / ("g" + std::to_string(i)));
  auto capped = TransferSteps::FolderSize(*client, root.string(), 10);
  EXPECT_TRUE(capped.Limited);
  // The count stops once it has gone past the limit.
  EXPECT_EQ(capped.Files + capped.Folders, 11);
  auto whole = TransferSteps::FolderSize(*client, root.string(), 100);
  EXPECT_FALSE(whole.Limited);
  EXPECT_EQ(whole.Files, 60);
  EXPECT_EQ(whole.Folders, 1);
  EXPECT_EQ(TransferSteps::FolderSizeLimit, 100000);
}

// A server whose every folder holds itself again (testdata/hostile_sftp.cpp, 400 levels): both
// walks stop at their depth limit instead of going down with it.
TEST(TransferSteps, WalksStopInAFolderThatHoldsItself) {
  SshServer server;
  std::string why;
  if (!server.Start(&why, std::string("ForceCommand ") + PYLONAR_HOSTILE_SFTP + " loop")) GTEST_SKIP() << why;
  auto client = Tests::OpenClient(server);
  TransferSteps::RemoteList list;
  std::string stoppedAt = "top";
  for (int i = 0; i < TransferSteps::WalkDepthLimit; ++i) stoppedAt += "/loop";
  try {
    TransferSteps::CollectRemote(*client, client->Get("/top"), "top", list);
    ADD_FAILURE() << "the walk went " << list.size() << " files deep";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find(stoppedAt + " "), std::string::npos) << text.substr(text.size() - 200);
  }
  EXPECT_EQ(list.size(), size_t(TransferSteps::WalkDepthLimit));  // one file a level, kept until the run fails
  EXPECT_TRUE(client->IsConnected());

  auto total = TransferSteps::FolderSize(*client, "/top");
  EXPECT_TRUE(total.Limited);
  EXPECT_EQ(total.Folders, TransferSteps::WalkDepthLimit);
  EXPECT_EQ(total.Files, TransferSteps::WalkDepthLimit);
}

}  // namespace
}  // namespace Pylonar::Sftp
