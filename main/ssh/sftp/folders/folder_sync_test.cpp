// Synchronisation against Debian's sshd: uploads give the remote files the local times so a
// second comparison is clean, folders are asked about once, downloads make missing folders,
// targets that changed since the comparison are never overwritten, a vanished source ends the
// run without touching later files, and stops between and inside files.
#include <gtest/gtest.h>

#include <thread>

#include "main/base/lang.h"
#include "main/ssh/sftp/folders/folder_sync.h"
#include "main/ssh/sftp/transfer.h"
#include "main/ssh/sftp/folders/testdata/tree_fixture.h"
#include "testsupport/helpers.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using Activity::Transfers;
using Pylonar::Tests::ReadFile;
// Unix milliseconds on a whole second, so times built from it in steps of 1000 survive the cut to
// seconds made by an upload.
constexpr int64_t T = 1700000000000;

struct SyncTest : Tests::TreeFixture {
  // Keeps the rows whose direction is upload, with the remote side of the row as Seen; it is empty
  // when the comparison found the file only locally.
  std::vector<FolderSync::UploadItem> Uploads(const FolderCompare::Outcome& o) {
    std::vector<FolderSync::UploadItem> out;
    for (const auto& r : o.Rows)
      if (r.Upload && r.Local) out.push_back({r.Path, *r.Local, r.Remote});
    return out;
  }
  // The mirror of Uploads: the remote entry is the source and the local file, if any, is what may
  // be replaced.
  std::vector<FolderSync::DownloadItem> Downloads(const FolderCompare::Outcome& o) {
    std::vector<FolderSync::DownloadItem> out;
    for (const auto& r : o.Rows)
      if (!r.Upload && r.Remote) out.push_back({r.Path, *r.Remote, r.Local});
    return out;
  }
};

TEST_F(SyncTest, UploadSetsTheRemoteTimesAndAsksAboutEachFolderOnce) {
  // The odd 1234 ms are cut when the upload sets the time: 1700000001234 / 1000 gives 1700000001
  // s. The later empty comparison shows that the lost 234 ms do not count as a difference.
  Local("a/b/c.txt", "c", T + 1234);
  Local("a/b/d.txt", "dd", T);
  Local("top.txt", "top", T);
  auto items = Uploads(Compare());
  ASSERT_EQ(items.size(), 3u);
  // A folder path with a trailing "/" gives the same targets.
  auto o = FolderSync::UploadItems(Context(), remote.string() + "/", items);
  EXPECT_EQ(o.How, FolderSync::End::Done);
  EXPECT_EQ(o.Copied, 3);
  EXPECT_EQ(o.FoldersChecked, 2);  // a, then a/b; d.txt asks about none
  EXPECT_EQ(ReadFile(remote / "a/b/c.txt"), "c");
  EXPECT_TRUE(Compare().Rows.empty());
  auto batch = LastBatch();
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->Error);
  // The batch keeps the folder text as it was passed; only the targets are built from the trimmed
  // one.
  EXPECT_EQ(batch->RemotePath, remote.string() + "/");
  EXPECT_EQ(batch->DoneFiles(), 3);
  EXPECT_EQ(FolderSync::EndText(true, o), Base::Lang::TrFormat("파일 {0}개를 서버에 보냈습니다.", 3));
}

TEST_F(SyncTest, DownloadMakesMissingFoldersAndKeepsTheRemoteTimes) {
  Remote("x/y/z.txt", "zzz", T);
  // Three seconds newer than the local copy below, so the row points to download and the existing
  // local file is replaced.
  Remote("top.txt", "top", T + 3000);
  Local("top.txt", "old", T);
  auto items = Downloads(Compare());
  ASSERT_EQ(items.size(), 2u);
  auto o = FolderSync::DownloadItems(Context(), local.string(), items);
  EXPECT_EQ(o.How, FolderSync::End::Done);
  EXPECT_EQ(ReadFile(local / "x/y/z.txt"), "zzz");
  EXPECT_EQ(ReadFile(local / "top.txt"), "top");
  // An empty comparison needs equal times as well as sizes, so the download must have carried the
  // remote times over.
  EXPECT_TRUE(Compare().Rows.empty());
  auto batch = LastBatch();
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->Error);
  // The folder reaches the batch as the note that Finish passes on success.
  EXPECT_EQ(batch->Folder, local.string());
}

TEST_F(SyncTest, TargetsThatChangedSinceTheComparisonAreNeverOverwritten) {
  Local("edited.txt", "local newer", T + 10000);
  Remote("edited.txt", "remote", T);
  Local("appeared.txt", "local only", T);
  Local("fine.txt", "fine", T + 10000);
  Remote("fine.txt", "old", T);
  auto up = Uploads(Compare());
  ASSERT_EQ(up.size(), 3u);
  // Someone works on the server meanwhile.
  Remote("edited.txt", "remote, edited again", T + 20000);
  // The comparison saw no remote file here, so its mere presence now blocks the upload, whatever
  // its size or time.
  Remote("appeared.txt", "made on the server", T);
  auto o = FolderSync::UploadItems(Context(), remote.string(), up);
  // Skipped files do not change how the run ended; they show in Changed and in the batch's error.
  EXPECT_EQ(o.How, FolderSync::End::Done);
  EXPECT_EQ(o.Copied, 1);
  EXPECT_EQ(o.Changed, (std::vector<std::string>{"appeared.txt", "edited.txt"}));
  EXPECT_EQ(ReadFile(remote / "edited.txt"), "remote, edited again");
  EXPECT_EQ(ReadFile(remote / "appeared.txt"), "made on the server");
  EXPECT_EQ(ReadFile(remote / "fine.txt"), "fine");
  // The skip is no success: the batch says why, and so does the status text.
  auto batch = LastBatch();
  ASSERT_TRUE(batch && batch->Error);
  EXPECT_FALSE(batch->Error->empty());
  // Both texts are built by SkipText, so the batch's reason appears word for word inside the
  // status text.
  EXPECT_NE(FolderSync::EndText(true, o).find(*batch->Error), std::string::npos);

  // The same for downloads: a local file edited after the comparison stays.
  Remote("pull.txt", "server", T + 10000);
  Local("pull.txt", "mine", T);
  std::vector<FolderSync::DownloadItem> down;
  // The files of the first half still differ between the sides, so the new comparison is narrowed
  // to the one under test.
  for (auto& d : Downloads(Compare()))
    if (d.Path == "pull.txt") down.push_back(d);
  ASSERT_EQ(down.size(), 1u);
  Local("pull.txt", "mine, edited", T + 30000);
  o = FolderSync::DownloadItems(Context(), local.string(), down);
  EXPECT_EQ(o.Changed, (std::vector<std::string>{"pull.txt"}));
  EXPECT_EQ(ReadFile(local / "pull.txt"), "mine, edited");
}

TEST_F(SyncTest, AVanishedSourceEndsTheRunAndLeavesLaterFilesAlone) {
  Local("1.txt", "one", T);
  Local("2.txt", "two", T);
  Local("3.txt", "three", T);
  // Older than the local copy, so it is due for replacement, and its old content proves that the
  // loop never got to it.
  Remote("3.txt", "old three", T - 60000);
  auto up = Uploads(Compare());
  ASSERT_EQ(up.size(), 3u);
  // Removed after the comparison, so the item is still in the list and opening its source throws.
  // The run goes in order: 1.txt has landed, 2.txt fails and 3.txt is not reached.
  fs::remove(local / "2.txt");
  auto o = FolderSync::UploadItems(Context(), remote.string(), up);
  EXPECT_EQ(o.How, FolderSync::End::Failed);
  EXPECT_EQ(o.Copied, 1);
  EXPECT_TRUE(fs::exists(remote / "1.txt"));
  EXPECT_FALSE(fs::exists(remote / "2.txt"));
  EXPECT_EQ(ReadFile(remote / "3.txt"), "old three");
  auto batch = LastBatch();
  ASSERT_TRUE(batch && batch->Error);
  EXPECT_EQ(*batch->Error, o.ErrorText);
  // rfind with position 0 looks only at the start, so this checks that the text begins with the
  // failure sentence.
  EXPECT_EQ(FolderSync::EndText(true, o).rfind(Base::Lang::Tr("동기화하지 못했습니다: "), 0), 0u);

  // A remote file deleted after the comparison: the local file it would replace stays.
  Remote("gone.txt", "new", T + 10000);
  Local("gone.txt", "keep me", T);
  std::vector<FolderSync::DownloadItem> down;
  for (auto& d : Downloads(Compare()))
    if (d.Path == "gone.txt") down.push_back(d);
  ASSERT_EQ(down.size(), 1u);
  // The local target is unchanged and passes its check, so the failure comes from the download
  // itself, before the target is replaced.
  fs::remove(remote / "gone.txt");
  o = FolderSync::DownloadItems(Context(), local.string(), down);
  EXPECT_EQ(o.How, FolderSync::End::Failed);
  EXPECT_EQ(ReadFile(local / "gone.txt"), "keep me");
  EXPECT_FALSE(fs::exists(local / ("gone.txt" + std::string(SideSuffix))));
}

TEST_F(SyncTest, ADownloadNameThatLeavesTheFolderIsSkippedAndReported) {
  Remote("ok.txt", "ok", T);
  auto down = Downloads(Compare());
  ASSERT_EQ(down.size(), 1u);
  // A copy of a valid item with only the path altered, so the skip can come from nothing but the
  // path.
  auto evil = down[0];
  evil.Path = "../evil.txt";
  down.push_back(evil);
  auto o = FolderSync::DownloadItems(Context(), local.string(), down);
  EXPECT_EQ(o.Copied, 1);
  EXPECT_EQ(o.Outside, (std::vector<std::string>{"../evil.txt"}));
  EXPECT_FALSE(fs::exists(local.parent_path() / "evil.txt"));
  auto batch = LastBatch();
  // One skipped file is enough to end the batch with an error, although the other file was copied.
  ASSERT_TRUE(batch && batch->Error);
}

TEST_F(SyncTest, AStopBetweenFilesEndsNormallyAStopInsideAFileKeepsTheTarget) {
  Local("1.txt", "one", T);
  Local("2.txt", "two", T);
  auto c = Context();
  // Landed runs after the file is counted, so the cancel is noticed by the check at the top of the
  // next turn. The loop breaks without an exception, which is why the run ends as Done with one
  // copy.
  c.Landed = [](const std::string&) { Transfers::Cancel(LastBatch()->Id); };
  auto o = FolderSync::UploadItems(c, remote.string(), Uploads(Compare()));
  EXPECT_EQ(o.How, FolderSync::End::Done);
  EXPECT_EQ(o.Copied, 1);
  EXPECT_FALSE(fs::exists(remote / "2.txt"));
  EXPECT_EQ(LastBatch()->Error, std::string());  // the queue's own stop
  EXPECT_EQ(FolderSync::EndText(true, o), Base::Lang::TrFormat("파일 {0}개를 서버에 보냈습니다.", 1));

  // A large file stopped while it travels: the old remote file is still whole.
  fs::remove(local / "1.txt");
  fs::remove(local / "2.txt");
  // 64 << 20 is 67,108,864 bytes, large enough for the other thread to cancel while the copy is
  // still under way.
  Local("big.bin", std::string(64 << 20, 'n'), T + 60000);
  Remote("big.bin", "old content", T);
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    Pylonar::Tests::WaitUntil([&] {
      auto b = LastBatch();
      // The newest batch is at first the finished one from above, so the wait asks for a running
      // batch with some progress. The done flag ends the wait if the upload returns before that is
      // seen.
      return done || (b && b->IsRunning() && b->Done > 0);
    }, 60000);
    if (auto b = LastBatch()) Transfers::Cancel(b->Id);
  });
  o = FolderSync::UploadItems(Context(), remote.string(), Uploads(Compare()));
  // Set before the join, or a run that ended early would leave the thread waiting for its whole
  // time limit.
  done = true;
  stopper.join();
  EXPECT_EQ(o.How, FolderSync::End::Stopped);
  EXPECT_EQ(ReadFile(remote / "big.bin"), "old content");
  auto batch = LastBatch();
  ASSERT_TRUE(batch && batch->Error);
  // An empty error text marks a stop, unlike no error, which would mean success.
  EXPECT_EQ(*batch->Error, "");
  EXPECT_EQ(FolderSync::EndText(true, o), Base::Lang::Tr("동기화를 멈췄습니다."));
}

}  // namespace
}  // namespace Pylonar::Sftp
