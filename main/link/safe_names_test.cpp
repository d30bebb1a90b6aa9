#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/link/file_test_util.h"
#include "main/link/server.h"
#include "main/link/streams.h"
#include "main/link/test_util.h"

namespace {

using namespace Pylonar::Tests::Link;
namespace PL = Pylonar::Link::PylonarLink;

TEST(SafeNames, FileNamesAreSafeHere) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"..", "file"},
      {".", "file"},
      {"...hidden", "hidden"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"trail.", "trail."},
      {"", "file"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {[] {
         std::string s;
         for (int i = 0; i < 150; ++i) s += "\xED\x95\x9C";  // 150 Korean letters, 450 bytes
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 85; ++i) s += "\xED\x95\x9C";  // cut to 255 bytes at a letter boundary
         return s;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(PL::SafeFileName(c.in), c.out) << c.in;
  EXPECT_EQ(PL::SafeFolderNames("a/ /..\\b//c"), (std::vector<std::string>{"a", "file", "b", "c"}));
}

TEST(SafeNames, ReceivedFilesAreNeverCreatedThroughLinks) {
  const fs::path root = FreshFolder("recv");
  const fs::path outside = FreshFolder("outside");
  fs::create_directories(root);
  fs::create_directories(outside);
  fs::create_symlink(outside / "target", root / "evil");
  fs::create_directory_symlink(outside, root / "sub");
  // A link in the place of the file: the new file goes beside it, the link's target stays.
  EXPECT_EQ(CreateReceivedFile(root, {}, "evil").Name, "evil (1)");
  EXPECT_THROW(CreateReceivedFile(root, {"sub"}, "x"), std::system_error);
  EXPECT_THROW(CreateReceivedFile(root, {".."}, "x"), std::system_error);
  EXPECT_FALSE(fs::exists(outside / "target"));
  EXPECT_FALSE(fs::exists(outside / "x"));
  auto ok = CreateReceivedFile(root, {"new", "deep"}, "fine.txt");
  EXPECT_EQ(ok.Name, "fine.txt");
  ok.Stream->Write(reinterpret_cast<const uint8_t*>("abc"), 3);
  ok.Stream.reset();
  EXPECT_EQ(fs::file_size(root / "new" / "deep" / "fine.txt"), 3u);
  // Free names keep the extension and stay within 255 bytes.
  EXPECT_EQ(CreateReceivedFile(root, {"new", "deep"}, "fine.txt").Name, "fine (1).txt");
  const std::string longName = std::string(251, 'n') + ".txt";
  EXPECT_EQ(CreateReceivedFile(root, {}, longName).Name, longName);
  EXPECT_EQ(CreateReceivedFile(root, {}, longName).Name, std::string(247, 'n') + " (1).txt");
  // Partial copies are named only by transfer ids.
  EXPECT_THROW(OpenPartialFile(root, "../x", 0), std::system_error);
  EXPECT_THROW(OpenPartialFile(root, "0123456789abcdef", 1), std::system_error);  // none to resume
  EXPECT_EQ(fs::status(root / "new").permissions() & fs::perms::all, fs::perms::owner_all);
}

// A resume continues only a partial copy the receiver made itself and that has no other name:
// one planted in its place, or given a second name, is refused at any offset, and nothing is
// written through it.
TEST(SafeNames, AResumeWritesOnlyIntoThePartialCopyOfItsOwn) {
  const fs::path root = FreshFolder("resume");
  const fs::path outside = FreshFolder("elsewhere");
  fs::create_directories(outside);
  const fs::path precious = outside / "precious";
  const fs::path alone = outside / "alone";  // with no other name
  { std::ofstream(precious) << "precious content"; }
  { std::ofstream(alone) << "precious content"; }
  auto write = [](std::unique_ptr<IWriteStream> s, const std::string& bytes) {
    s->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  const std::string own = "0011223344556601";
  write(OpenPartialFile(root, own, 0), "0123456789");
  const fs::path partials = root / ".partial";
  EXPECT_EQ(PartialFileSize(root, own), 10u);

  struct Case {
    const char* what;
    std::string id;
    std::function<void(const fs::path&)> plant;
    uint64_t held = 0;  // what the receiver is told it holds
  };
  const Case cases[] = {
      {"a hard link to a file elsewhere", "0011223344556602", [&](const fs::path& at) { fs::create_hard_link(precious, at); }},
      {"a symbolic link to a file elsewhere", "0011223344556603", [&](const fs::path& at) { fs::create_symlink(alone, at); }},
      {"a second name of another partial copy", "0011223344556604",
       [&](const fs::path& at) {
         write(OpenPartialFile(root, "0011223344556605", 0), "other partial copy");
         fs::create_hard_link(partials / "0011223344556605", at);
       }},
      {"a copy shorter than the offset", "0011223344556606", [&](const fs::path& at) { std::ofstream(at) << "012"; }, 3},
      {"a folder", "0011223344556607", [&](const fs::path& at) { fs::create_directory(at); }},
      {"a copy of another user", "0011223344556608",
       [&](const fs::path& at) {
         std::ofstream(at) << "someone else's";
         if (::geteuid() == 0) (void)!::chown(at.c_str(), 65534, 65534);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "a copy of another user" && ::geteuid() != 0) continue;  // only root can give it away
    const fs::path at = partials / c.id;
    c.plant(at);
    const auto before = fs::is_regular_file(at) ? ReadAll(at) : Bytes{};
    EXPECT_EQ(PartialFileSize(root, c.id), c.held);
    EXPECT_THROW(OpenPartialFile(root, c.id, 4), std::system_error);
    if (fs::is_regular_file(at)) {
      EXPECT_EQ(ReadAll(at), before);
    }
  }
  const std::string_view kept = "precious content";
  EXPECT_EQ(ReadAll(precious), Bytes(kept.begin(), kept.end()));
  EXPECT_EQ(ReadAll(alone), Bytes(kept.begin(), kept.end()));
  EXPECT_EQ(ReadAll(partials / "0011223344556605").size(), 18u);
  // The own copy is cut to the offset and continued there.
  write(OpenPartialFile(root, own, 4), "xy");
  const std::string continued = "0123xy";
  EXPECT_EQ(ReadAll(partials / own), Bytes(continued.begin(), continued.end()));
  // Resumed at its full size it is continued without a cut.
  write(OpenPartialFile(root, own, 6), "z");
  EXPECT_EQ(PartialFileSize(root, own), 7u);
}

}  // namespace
