// The editor's sources: local writes that keep the file's mode and never follow a planted
// link, ranges, the read-only memory source, and the SFTP source's reconnection.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "main/ssh/sftp/editor_source.h"
#include "main/ssh/sftp/transfer.h"
#include "main/ssh/sftp/testdata/relay.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using Pylonar::Tests::ReadFile;
using Pylonar::Tests::WriteFile;
using Tests::ModeOf;

// Each row builds its own scene in one shared directory, writes through the returned path, then
// checks content, mode, link status and bystander files. File names must therefore differ between
// rows.
TEST(LocalSource, WriteTable) {
  auto dir = Pylonar::Tests::MakeTempDir("local");
  struct Row {
    const char* name;
    // Called inside the loop, just before the write, and not while the table is built.
    std::function<fs::path()> scene;  // returns the path to write
    // Differs from the written path when that path is a link.
    fs::path contentAt;
    mode_t mode;
    std::vector<std::pair<fs::path, std::string>> untouched;
  };
  std::vector<Row> rows = {
      {"keeps the mode",
       [&] {
         auto p = WriteFile(dir / "a.txt", "old");
         chmod(p.c_str(), 0640);
         return p;
       },
       dir / "a.txt",
       0640,
       {}},
      {"new file without a side file",
       [&] { return dir / "new.txt"; },
       dir / "new.txt",
       0666 & ~Sys::ProcessUmask(),
       {}},
      {"a planted link at the side name is not followed",
       [&] {
         WriteFile(dir / "victim", "victim");
         auto p = WriteFile(dir / "b.txt", "old");
         chmod(p.c_str(), 0600);
         // If the write followed this link, the new content would land in "victim", which the
         // untouched list would catch.
         fs::create_symlink(dir / "victim", p.string() + SideSuffix);
         return p;
       },
       dir / "b.txt",
       0600,
       {{dir / "victim", "victim"}}},
      {"a side file that cannot be made: written in place",
       [&] {
         auto p = WriteFile(dir / "c.txt", "old");
         chmod(p.c_str(), 0604);
         // A directory at the side name can be neither opened for writing nor renamed over the
         // document, which forces the in-place path.
         fs::create_directory(p.string() + SideSuffix);
         // The file inside shows that the directory and its content survive the fallback's
         // clean-up.
         WriteFile(p.string() + SideSuffix + "/keep", "keep");
         return p;
       },
       dir / "c.txt",
       0604,
       {{dir / ("c.txt" + std::string(SideSuffix) + "/keep"), "keep"}}},
      {"through a link to the document",
       [&] {
         auto p = WriteFile(dir / "real.txt", "old");
         chmod(p.c_str(), 0640);
         // A relative link target, resolved against the link's own folder.
         fs::create_symlink("real.txt", dir / "d.txt");
         return dir / "d.txt";
       },
       dir / "real.txt",
       0640,
       {}},
  };
  LocalSource source;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path path = row.scene();
    // Taken before the write: replacing d.txt itself instead of real.txt would turn the link into
    // a plain file and fail the comparison below.
    bool wasLink = fs::is_symlink(path);
    source.Write(path.string(), "fresh content");
    EXPECT_EQ(ReadFile(row.contentAt), "fresh content");
    EXPECT_EQ(ModeOf(row.contentAt), row.mode);
    EXPECT_EQ(fs::is_symlink(path), wasLink);
    for (const auto& [p, bytes] : row.untouched) EXPECT_EQ(ReadFile(p), bytes);
    // Only the directory scene may leave something at the side name. symlink_status also notices a
    // leftover link whose target is gone.
    if (!fs::is_directory(row.contentAt.string() + SideSuffix)) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(row.contentAt.string() + SideSuffix)));
    }
  }
  // A dangling link is not written through.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // lstat finds the link, so the new-file branch is skipped, and resolving its missing target then
  // fails.
  EXPECT_THROW(source.Write((dir / "dangling").string(), "x"), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Both sources hold the same ten bytes, so one set of expectations has to fit the file and the
// memory copy alike.
TEST(EditorSources, RangesStatesAndReadOnly) {
  auto dir = Pylonar::Tests::MakeTempDir("ranges");
  auto file = WriteFile(dir / "f.txt", "0123456789");
  LocalSource local;
  MemorySource memory("archive.zip", "0123456789", 1234);
  for (EditorSource* s : std::vector<EditorSource*>{&local, &memory}) {
    EXPECT_EQ(s->ReadRange(file.string(), 3, 4), "3456");
    // Only bytes 8 and 9 are left, so the result is shorter than the count.
    EXPECT_EQ(s->ReadRange(file.string(), 8, 100), "89");
    // A start beyond the end gives empty text, not an error.
    EXPECT_EQ(s->ReadRange(file.string(), 50, 4), "");
    EXPECT_THROW(s->ReadRange(file.string(), -1, 4), std::invalid_argument);
    EXPECT_EQ(s->Stat(file.string()).Size, 10);
  }
  EXPECT_FALSE(local.Stat((dir / "missing").string()).Exists);
  EXPECT_EQ(memory.Stat("").ModifiedMs, 1234);
  EXPECT_THROW(memory.Write("", "x"), std::logic_error);
  // Done last, because the reads above need the file's rights.
  fs::permissions(file, fs::perms::none);
  // Root is not bound by the permission bits, so the refusal can only be seen as an ordinary user.
  if (geteuid() != 0) {
    try {
      local.ReadAll(file.string());
      ADD_FAILURE() << "read a file without rights";
    } catch (const std::exception& e) {
      EXPECT_TRUE(EditorSource::IsDenied(e));
    }
  }
}

// The client reaches the server through a relay, so a connection can be cut while the server keeps
// running, and the relay's count shows how often the source connected.
TEST(SftpSource, ReconnectsAfterACut) {
  Tests::SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  Tests::TcpRelay relay(server.Port());
  auto remote = WriteFile(server.Dir() / "doc.txt", "remote text");
  // Gives the file a mode that the check after the remote write can recognise.
  chmod(remote.c_str(), 0666);
  Hosts::Host host = Tests::HostFor(server, relay.Port());
  host.PrivateKey = server.BootKey();
  // The empty text means no password, so the log-in rests on the key; the asker accepts whatever
  // host key it is shown.
  auto files = std::make_shared<FileHost>([](const Hosts::Host&) { return std::string(); }, host,
                                          [](const Ssh::KnownHosts::Question&) { return true; });
  SftpSource source(files);
  source.Close();  // never opened: nothing happens
  EXPECT_EQ(relay.Accepted(), 0);

  struct Step {
    const char* name;
    bool cutBefore;
    std::function<void()> run;
    // A running total over the steps: 1, 1, 2, 3, 4, 4.
    int links;  // connections the relay has carried afterwards
  };
  // The order matters. The steps share one source and one document, and the reads expect "remote
  // text" (11 bytes, with "text" from offset 7), so they come before the write that replaces it.
  std::vector<Step> steps = {
      {"first stat opens a client", false, [&] { EXPECT_EQ(source.Stat(remote.string()).Size, 11); }, 1},
      {"a read on the same client", false, [&] { EXPECT_EQ(source.ReadRange(remote.string(), 7, 10), "text"); }, 1},
      {"stat after a cut opens a new client", true, [&] { EXPECT_TRUE(source.Stat(remote.string()).Exists); }, 2},
      {"read after a cut", true, [&] { EXPECT_EQ(source.ReadAll(remote.string()), "remote text"); }, 3},
      {"write after a cut", true,
       [&] {
         source.Write(remote.string(), "saved");
         EXPECT_EQ(ReadFile(remote), "saved");
         EXPECT_EQ(ModeOf(remote), 0666u);
       },
       4},
      {"missing file is the missing state", false, [&] { EXPECT_FALSE(source.Stat((server.Dir() / "none").string()).Exists); }, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.cutBefore) {
      relay.Cut();
      // Waits until no link is open, so the step meets a connection that is already gone and not
      // one about to go.
      ASSERT_TRUE(relay.ended.WaitUntil([&] { return relay.OpenLinks() == 0; }, 5000));
    }
    step.run();
    // Exact equality also catches a needless reconnection on a step without a cut.
    EXPECT_EQ(relay.Accepted(), step.links);
  }
}

}  // namespace
}  // namespace Pylonar::Sftp
