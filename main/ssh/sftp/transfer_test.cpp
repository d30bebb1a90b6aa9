// Safe remote writes and downloads against a real sshd, and the clash rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "main/ssh/sftp/transfer.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using Tests::ModeOf;
using Tests::SshServer;
using Tests::UserFile;
using Pylonar::Tests::ReadFile;

// A file the test user may write but not replace: another owner's, in a sticky folder.
fs::path StickyScene(SshServer& s) {
  // The modes are set with chmod after creation because the umask would trim a mode given when
  // creating. In a folder with 01777 a user may add files, but only the owner of a file, the owner
  // of the folder or root may rename or remove it.
  fs::create_directory(s.Home() / "sticky");
  chmod((s.Home() / "sticky").c_str(), 01777);
  // This process writes the file, so it belongs to the process's user. The 0666 below still lets
  // the SSH user write the bytes, which leaves writing in place as the way to save.
  auto p = Pylonar::Tests::WriteFile(s.Home() / "sticky" / "d.txt", "old");
  chmod(p.c_str(), 0666);
  return p;
}

// Each row builds its scene, saves the same bytes over it and then checks where they landed,
// whether the inode changed, the mode, the links and that no side file remains.
TEST(SftpWrite, SaveKeepsModesLinksAndFallsBackSafely) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  if (!server.OwnUser()) GTEST_SKIP() << "needs a test user of its own (run as root) to own the files";
  // A second server whose SFTP side refuses posix-rename (OpenSSH then leaves it out of its
  // offer).
  SshServer refusing;
  if (!refusing.Start(&why, "ForceCommand internal-sftp -P posix-rename")) GTEST_SKIP() << why;

  struct Row {
    const char* name;
    // Held per row because refusing a rename is a setting of the whole server, not of one file.
    SshServer* server;
    // Makes the scene under the home folder; returns the path to save to.
    std::function<fs::path(SshServer&)> scene;
    // Differs from the path saved to only in the symlink row: the save goes to link.txt and the
    // bytes must appear in real.txt.
    fs::path contentAt;  // relative to home: where the new bytes must land
    mode_t mode;         // the mode of that file afterwards
    std::vector<fs::path> mustBeLinks;
    bool sameFile;  // written in place (the same inode) rather than replaced
  };
  std::vector<Row> rows = {
      {"0640 kept, no temp left", &server,
       [](SshServer& s) { return UserFile(s, s.Home() / "a.txt", "old", 0640); }, "a.txt", 0640, {}, false},
      {"written through a symlink", &server,
       [](SshServer& s) {
         UserFile(s, s.Home() / "real.txt", "old", 0600);
         fs::create_symlink("real.txt", s.Home() / "link.txt");
         return s.Home() / "link.txt";
       },
       "real.txt", 0600, {"link.txt"}, true},
      {"in place in an unwritable folder", &server,
       [](SshServer& s) {
         fs::create_directory(s.Home() / "locked");
         chmod((s.Home() / "locked").c_str(), 0755);  // root's folder: the user may not create files here
         return UserFile(s, s.Home() / "locked" / "b.txt", "old", 0664);
       },
       "locked/b.txt", 0664, {}, true},
      {"new file not chmod'ed", &server, [](SshServer& s) { return s.Home() / "new.txt"; }, "new.txt", 0644, {}, false},
      {"posix-rename refused: old file aside, new one in, old one removed", &refusing,
       [](SshServer& s) { return UserFile(s, s.Home() / "c.txt", "old", 0640); }, "c.txt", 0640, {}, false},
      {"rename refused (sticky folder, another owner): in place", &server, StickyScene, "sticky/d.txt", 0666, {}, true},
  };
  const std::string fresh(300000, 'n');  // several pipelined batches
  // The rows on one server share its home folder and nothing is removed between them, so each
  // scene uses file names of its own.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path target = row.scene(*row.server);
    auto client = Tests::OpenClient(*row.server);
    fs::path at = row.server->Home() / row.contentAt;
    // Stays zeroed when the file does not exist yet, so the new-file row has inode 0 and skips the
    // comparison of inodes below.
    struct stat before {};
    stat(at.c_str(), &before);
    MemoryInStream in(fresh);
    // The callback gets a running total, not the size of a step, so the last value must be the
    // full 300000.
    uint64_t last = 0;
    SftpWrite::Save(*client, in, target.string(), [&](uint64_t n) { last = n; });
    EXPECT_EQ(last, fresh.size());
    EXPECT_EQ(ReadFile(at), fresh);
    struct stat after {};
    stat(at.c_str(), &after);
    if (before.st_ino) {
      EXPECT_EQ(before.st_ino == after.st_ino, row.sameFile);
    }
    // symlink_status does not follow links, so this fails if the content path itself has become a
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
    EXPECT_EQ(ModeOf(at), row.mode);
    // A save that renamed its new file over the link would leave a regular file here, and real.txt
    // would keep its old bytes.
    for (const auto& link : row.mustBeLinks) EXPECT_TRUE(fs::is_symlink(row.server->Home() / link));
    // The walk covers the whole home folder, subfolders included, so a side file left in sticky or
    // locked is found too.
    for (const auto& entry : fs::recursive_directory_iterator(row.server->Home()))
      EXPECT_EQ(entry.path().string().find(SideSuffix), std::string::npos) << entry.path();
  }
}

// The sticky folder refuses the rename, so Save has to turn to writing in place, and for that it
// needs the source from its start again. With a stream that cannot go back it must throw while the
// old content is still whole.
TEST(SftpWrite, InPlaceNeedsAStreamThatSeeks) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  if (!server.OwnUser()) GTEST_SKIP() << "needs a test user of its own (run as root)";
  // Hands out its three bytes once: reads of two give 2, then 1, then 0, and 0 is the end.
  struct OneWay : InStream {
    std::string bytes = "new";
    size_t at = 0;
    size_t Read(char* out, size_t n) override {
      size_t k = std::min(n, bytes.size() - at);
      std::copy_n(bytes.data() + at, k, out);
      at += k;
      return k;
    }
    bool CanSeek() const override { return false; }
    uint64_t Position() const override { return at; }
    // Does nothing, so code that ignored CanSeek would go on from the end and write an empty file.
    void Seek(uint64_t) override {}
  } in;
  auto path = StickyScene(server);
  auto client = Tests::OpenClient(server);
  EXPECT_THROW(SftpWrite::Save(*client, in, path.string()), std::ios_base::failure);
  // Shows that the refusal comes before the target is truncated.
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_FALSE(fs::exists(path.string() + SideSuffix));
}

// Stopped rows must leave the target as it was, finished rows must replace it, and in both the
// side file's name must be free afterwards.
TEST(SftpRead, DownloadsThroughASideFileOnly) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  // 8 << 20 is 8 MiB, which takes many SFTP reads.
  std::string big(8 << 20, 'x');
  auto remote = Pylonar::Tests::WriteFile(server.Dir() / "big.bin", big);
  chmod(remote.c_str(), 0644);
  // The session's user needs search permission on the folder as well as read permission on the
  // file.
  chmod(server.Dir().c_str(), 0755);
  auto client = Tests::OpenClient(server);
  Entry entry = client->Get(remote.string());
  auto local = Pylonar::Tests::MakeTempDir("downloads");

  struct Row {
    const char* name;
    bool stop;            // stop after the first progress report
    bool plantLink;       // a link to a victim file waits at the side file's name
    bool targetExists;
  };
  std::vector<Row> rows = {
      {"stopped: no side file, target intact", true, false, true},
      {"stopped before anything existed", true, false, false},
      {"complete over an old file", false, false, true},
      {"a planted link at the side name is not followed", false, true, true},
  };
  // Gives each row its own pair of names, t1 with victim1 and so on, so one row's leftovers cannot
  // decide another's result.
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path target = local / ("t" + std::to_string(++n));
    fs::path victim = local / ("victim" + std::to_string(n));
    Pylonar::Tests::WriteFile(victim, "victim");
    if (row.targetExists) {
      Pylonar::Tests::WriteFile(target, "old");
      chmod(target.c_str(), 0600);
    }
    // A download that opened the side name and followed the link would overwrite the victim, which
    // is compared at the end of the row.
    if (row.plantLink) fs::create_symlink(victim, target.string() + SideSuffix);
    // A new one for each row, since a stopped Stopper would end the next download as well.
    Stopper stopper;
    int reports = 0;
    auto progress = [&](uint64_t) {
      ++reports;
      if (row.stop) stopper.Stop();
    };
    if (row.stop) {
      EXPECT_ANY_THROW(SftpRead::Download(*client, entry, target, stopper, progress));
      EXPECT_EQ(reports, 1);  // nothing reaches the caller after the stop
      EXPECT_EQ(fs::exists(target), row.targetExists);
      if (row.targetExists) {
        EXPECT_EQ(ReadFile(target), "old");
      }
    } else {
      SftpRead::Download(*client, entry, target, stopper, progress);
      EXPECT_EQ(ReadFile(target), big);
      // Both finishing rows start from a 0600 target while the remote file is 0644, so 0600 can
      // only come from the old local file.
      EXPECT_EQ(ModeOf(target), 0600u);  // a replaced file keeps its rights
      struct stat st {};
      stat(target.c_str(), &st);
      EXPECT_EQ(st.st_mtime, static_cast<time_t>(*entry.Attrs.MTime));
    }
    // Asks about the name itself without following it, so a link left behind counts even if its
    // destination is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + SideSuffix)));
    EXPECT_EQ(ReadFile(victim), "victim");
  }
  // The client still works after a stopped download.
  EXPECT_EQ(client->ReadRange(remote.string(), 10, 5), "xxxxx");
}

TEST(SftpRead, SetRemoteTimeSetsOrLogs) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  // Setting an explicit time is the right of a file's owner, hence a file made by UserFile.
  auto remote = UserFile(server, server.Dir() / "t.txt", "t", 0644);
  auto client = Tests::OpenClient(server);
  SftpRead::SetRemoteTime(*client, remote.string(), 1600000000);
  struct stat st {};
  stat(remote.c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1600000000);
  // A time that cannot be set must not turn a finished transfer into a failure.
  EXPECT_NO_THROW(SftpRead::SetRemoteTime(*client, (server.Dir() / "missing").string(), 1));
}

TEST(ClashRule, DecideTable) {
  using C = ClashRule::Choice;
  struct Row {
    const char* name;
    // Read with at(), so a dialog more than the row has answers for throws and fails the test.
    std::vector<std::optional<ClashRule::Answer>> answers;  // the dialog's answers, in turn
    std::vector<int64_t> sourceAheadMs;                     // source time minus target time, per file
    std::vector<C> expect;
    int dialogs;
  };
  // The rows fix the margin of Newer: a source 2000 ms ahead is skipped and one 2001 ms ahead
  // overwrites, so the lead must be more than 2000 ms.
  std::vector<Row> rows = {
      {"newer by 2 s skips, by 3 s overwrites", {ClashRule::Answer{C::Newer, false}, ClashRule::Answer{C::Newer, false}},
       {2000, 3000}, {C::Skip, C::Overwrite}, 2},
      {"closed dialog skips this and every later clash", {std::nullopt}, {0, 0, 0}, {C::Skip, C::Skip, C::Skip}, 1},
      {"rename for all", {ClashRule::Answer{C::Rename, true}}, {0, 0, 0}, {C::Rename, C::Rename, C::Rename}, 1},
      {"newer for all compares each file", {ClashRule::Answer{C::Newer, true}}, {5000, -5000, 2001},
       {C::Overwrite, C::Skip, C::Overwrite}, 1},
      {"without for-all each file asks", {ClashRule::Answer{C::Overwrite, false}, ClashRule::Answer{C::Skip, false}}, {0, 0},
       {C::Overwrite, C::Skip}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    size_t turn = 0;
    ClashRule rule(true, [&](const ClashRule::Question&) { return row.answers.at(turn++); });
    for (size_t i = 0; i < row.expect.size(); ++i) {
      ClashRule::Question q;
      // Any base will do, as the expected choices depend on the difference alone: 5000 ahead gives
      // a source time of 1700000005000.
      q.TargetTimeMs = 1700000000000;
      q.SourceTimeMs = q.TargetTimeMs + row.sourceAheadMs[i];
      EXPECT_EQ(rule.Decide(q), row.expect[i]) << i;
    }
    // Checks that a remembered answer is used without asking: the closed dialog covers three
    // clashes with one turn.
    EXPECT_EQ(static_cast<int>(turn), row.dialogs);
  }
}

// The digits are the octal mode read as a decimal number, so 0755 becomes 755. Bits above 07777,
// such as the file type in 0100640, are dropped and do not come back from BitsOfDigits.
TEST(SftpWrite, ModeDigits) {
  for (auto [mode, digits] : std::vector<std::pair<uint32_t, int>>{{0755, 755}, {02775, 2775}, {0100640, 640}, {07777, 7777}, {0, 0}}) {
    EXPECT_EQ(SftpWrite::ModeDigits(mode), digits);
    EXPECT_EQ(SftpWrite::BitsOfDigits(digits), mode & 07777);
  }
}

// Covers the order in which the stop comes first. Attach must then dispose the resource itself, as
// no later stop will do it.
TEST(Stopper, AStopBeforeTheAttachDisposesTheResourceAtOnce) {
  struct Counted : Disposable {
    int disposed = 0;
    void Dispose() override { ++disposed; }
  };
  Stopper s;
  s.Stop();
  auto r = std::make_shared<Counted>();
  s.Attach(r);
  EXPECT_EQ(r->disposed, 1);
  EXPECT_TRUE(s.Stopped());
}

}  // namespace
}  // namespace Pylonar::Sftp
