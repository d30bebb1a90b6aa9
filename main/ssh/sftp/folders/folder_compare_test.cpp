// The folder comparison against Debian's sshd with local temporary trees: the time margin,
// sizes, one-sided files, what each side leaves out, the order of the rows and the file limit.
#include <gtest/gtest.h>

#include "main/ssh/sftp/folders/folder_compare.h"
#include "main/ssh/sftp/folders/testdata/tree_fixture.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using K = FolderCompare::Kind;
constexpr int64_t T = 1700000000000;  // a whole second, Unix ms

struct CompareTest : Tests::TreeFixture {
  std::map<std::string, const FolderCompare::CompareRow*> ByPath(const std::vector<FolderCompare::CompareRow>& rows) {
    std::map<std::string, const FolderCompare::CompareRow*> out;
    for (const auto& r : rows) out[r.Path] = &r;
    return out;
  }
};

TEST_F(CompareTest, TimesSizesAndOneSidedFiles) {
  struct Case {
    const char* name;
    int64_t localMs, remoteMs;
    const char *localBytes, *remoteBytes;
    std::optional<K> row;  // none: the same file
  } cases[] = {
      {"same.txt", T + 2000, T, "abc", "abc", std::nullopt},     // 2.0 s apart is the same
      {"newer.txt", T + 2500, T, "abc", "abc", K::LocalNewer},   // 2.5 s is not
      {"older.txt", T, T + 3000, "abc", "abc", K::RemoteNewer},  // the server keeps whole seconds
      {"close.txt", T + 900, T, "abc", "abc", std::nullopt},
      {"size.txt", T, T, "abcd", "abc", K::LocalNewer},          // same time, other size: upload
      {"Report.PDF", T, T, "x", nullptr, K::LocalOnly},          // names are matched as written
      {"report.pdf", T, T, nullptr, "x", K::RemoteOnly},
      {"back\\slash.txt", T, T, nullptr, "x", K::RemoteOnly},    // a usable name here
  };
  for (const auto& c : cases) {
    if (c.localBytes) Local(c.name, c.localBytes, c.localMs);
    if (c.remoteBytes) Remote(c.name, c.remoteBytes, c.remoteMs);
  }
  // Hidden names on both sides, remote links, local folder links and a file beside a folder
  // of the same name.
  Local(".env", "a", T);
  Remote(".env", "b", T);
  Remote(".cache/x.txt", "b", T);
  fs::create_symlink(remote / "older.txt", remote / "link.txt");
  Local("outside/in.txt", "o", T);
  fs::create_directory_symlink(local / "outside", local / "dirlink");
  fs::create_symlink(local / "outside" / "in.txt", local / "filelink.txt");
  Local("both/file", "f", T);
  Remote("both", "plain file", T);

  auto outcome = Compare(false);
  ASSERT_FALSE(outcome.Limited);
  auto rows = ByPath(outcome.Rows);
  for (const auto& c : cases) {
    if (!c.row) {
      EXPECT_FALSE(rows.count(c.name)) << c.name;
      continue;
    }
    ASSERT_TRUE(rows.count(c.name)) << c.name;
    EXPECT_EQ(rows[c.name]->Class, *c.row) << c.name;
    EXPECT_EQ(rows[c.name]->Upload, *c.row == K::LocalNewer || *c.row == K::LocalOnly) << c.name;
    EXPECT_EQ(rows[c.name]->State, FolderCompare::StateText(*c.row));
  }
  EXPECT_FALSE(rows.count(".env"));
  EXPECT_FALSE(rows.count("link.txt"));
  EXPECT_TRUE(rows.count("filelink.txt"));  // a local link to a file compares like a file
  EXPECT_EQ(rows.at("both")->Class, K::RemoteOnly);
  EXPECT_FALSE(rows.count("outside/in.txt"));  // not recursive

  // The whole tree: the link to a folder is not entered, deeper rows come later.
  outcome = Compare(true);
  rows = ByPath(outcome.Rows);
  EXPECT_TRUE(rows.count("outside/in.txt"));
  EXPECT_TRUE(rows.count("both/file"));
  EXPECT_FALSE(rows.count("dirlink/in.txt"));
  EXPECT_FALSE(rows.count(".cache/x.txt"));
  EXPECT_EQ(outcome.Rows.back().Path.find('/') != std::string::npos, true);
  EXPECT_EQ(outcome.Rows.front().Path, "Report.PDF");
}

TEST_F(CompareTest, TwentyThousandFilesASideFitOneMoreEndsIt) {
  auto fill = [](const fs::path& folder, int from, int to) {
    for (int i = from; i < to; ++i) Pylonar::Tests::WriteFile(folder / ("f" + std::to_string(i)), "");
  };
  fill(remote / "", 0, 20000);
  auto outcome = Compare();
  ASSERT_FALSE(outcome.Limited);
  EXPECT_EQ(outcome.Rows.size(), 20000u);
  fill(remote, 20000, 20001);
  EXPECT_TRUE(Compare().Limited);
  EXPECT_TRUE(Compare().Rows.empty());

  fs::remove(remote / "f20000");
  fill(local, 0, 20001);
  EXPECT_TRUE(Compare().Limited);
}

TEST_F(CompareTest, AnUnreadableFolderEndsTheComparison) {
  Local("ok.txt", "a", T);
  EXPECT_THROW(FolderCompare::Run((local / "missing").string(), *client, remote.string(), true), std::exception);
  EXPECT_THROW(FolderCompare::Run(local.string(), *client, (remote / "missing").string(), true), SftpError);
}

}  // namespace
}  // namespace Pylonar::Sftp
