// The shared-folder list and the drives of this PC: the stored lines and the profile folder
// that an empty list stands for, mount tables read into drives (labels, removable disks, bind
// mounts and pseudo file systems left out), the roots served, and a real disk mounted in a
// mount namespace of its own.
#include "main/phone/folders/phone_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/base/prefs.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link {
namespace {

namespace fs = std::filesystem;
using Drive = PhoneFolders::Drive;
using Kind = PhoneFolders::DriveKind;
using Lines = std::vector<std::string>;

// The process id keeps runs side by side apart, and removing the folder first means files of an
// earlier use of the same name cannot affect a test.
fs::path Fresh(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("phone-folders-" + std::to_string(::getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

TEST(PhoneFolders, TheStoredLinesTheProfileAndTheAllDrivesEntry) {
  // Mixes both line endings with an empty line and one holding only a tab, so the trimming has to
  // happen before the check for emptiness.
  EXPECT_EQ(PhoneFolders::Lines(" /home/a \r\n\n\t\n/srv/b\n"), (Lines{"/home/a", "/srv/b"}));
  EXPECT_EQ(PhoneFolders::Effective({}, "/home/me"), Lines{"/home/me"}) << "no line shares the profile";
  EXPECT_EQ(PhoneFolders::Effective({PhoneFolders::AllDrivesEntry}, "/home/me"), Lines{})
      << "the entry alone shares drives, not the profile";
  EXPECT_EQ(PhoneFolders::Effective({"/srv", PhoneFolders::AllDrivesEntry, "/data"}, "/home/me"), (Lines{"/srv", "/data"}));
  EXPECT_EQ(PhoneFolders::Join({"/a", "/b", "/a", "", "/c"}), "/a\n/b\n/c");

  // Goes through the preferences: the repeat is already gone from the stored text, not merely
  // dropped on reading.
  PhoneFolders::Store({"/a", "/a", "/b"});
  EXPECT_EQ(Base::Prefs::GetString(PhoneFolders::FoldersKey, ""), "/a\n/b");
  EXPECT_EQ(PhoneFolders::Stored(), (Lines{"/a", "/b"}));
}

// Gives ParseDrives an invented table with invented device and label folders, so neither real
// disks nor mounting rights are needed. Each row stands for one rule of the parser.
TEST(PhoneFolders, AMountTableGivesTheDisksAndNetworkSharesOnly) {
  fs::path sys = Fresh("sys"), labels = Fresh("labels");
  // 8:17 is a partition of a removable disk (its `removable` is the parent's), 8:1 a fixed one.
  fs::create_directories(sys / "8:17");
  // The folder 8:17 has no such file of its own, so the lookup falls back to "8:17/../removable",
  // which is this one.
  std::ofstream(sys / "removable") << "1\n";
  fs::create_directories(sys / "8:1");
  // Found first for 8:1, so the "1" one level up is not consulted and the root disk stays fixed.
  std::ofstream(sys / "8:1" / "removable") << "0\n";
  fs::create_directories(labels / "by-label");
  // The device manager's links are relative ("../../sdb1").
  fs::create_symlink(fs::path("/dev/sdb1").lexically_relative(labels / "by-label"), labels / "by-label" / "HOLIDAY\\x20PICS");

  // The row of /srv/bound has a root field other than "/" and is dropped as a bind mount. The
  // first /mnt/nas row has the optional field "shared:7", which moves its dash from index 6 to 7.
  // The second names the same mount point and must not replace it.
  const std::string table =
      "22 1 0:21 / /proc rw - proc proc rw\n"
      "28 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "30 28 0:26 / /run rw - tmpfs tmpfs rw\n"
      "41 28 8:17 / /media/me/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "42 28 8:1 /home/me/shared /srv/bound rw - ext4 /dev/sda1 rw\n"
      "43 28 0:50 / /mnt/nas rw shared:7 - nfs4 nas:/export rw\n"
      "44 28 8:1 / /mnt/nas rw - ext4 /dev/sda1 rw\n"
      "broken line\n";
  auto drives = PhoneFolders::ParseDrives(table, sys.string(), (labels / "by-label").string());
  ASSERT_EQ(drives.size(), 3u) << "root, the stick and the share; proc, tmpfs and the bind mount are no drives";
  EXPECT_EQ(drives[0], (Drive{"/", "", Kind::Fixed}));
  EXPECT_EQ(drives[1].root, "/media/me/USB STICK");
  EXPECT_EQ(drives[1].kind, Kind::Removable);
  EXPECT_EQ(drives[1].label, "HOLIDAY PICS");
  EXPECT_EQ(PhoneFolders::DescribeDrive(drives[1]), "HOLIDAY PICS");
  EXPECT_EQ(drives[2], (Drive{"/mnt/nas", "", Kind::Network}));
  // Compared with another unlabelled share instead of a fixed text, so the check holds in any
  // language.
  EXPECT_EQ(PhoneFolders::DescribeDrive(drives[2]), PhoneFolders::DescribeDrive(Drive{"/x", "", Kind::Network}));
  EXPECT_NE(PhoneFolders::DescribeDrive(drives[0]), PhoneFolders::DescribeDrive(drives[2]));

  // Without a root line (a container's overlay is no disk), the root still is a drive.
  auto bare = PhoneFolders::ParseDrives("30 1 0:26 / /run rw - tmpfs tmpfs rw\n", sys.string(), labels.string());
  EXPECT_EQ(bare, (std::vector<Drive>{{"/", "", Kind::Fixed}}));

  // Drive roots compare as the file system names them: exact case, links resolved.
  fs::path tree = Fresh("tree");
  fs::create_directories(tree / "Disk");
  fs::create_symlink(tree / "Disk", tree / "link");
  // Roots are compared unresolved, so these checks need a temporary folder whose own path contains
  // no links.
  std::vector<Drive> mine{{(tree / "Disk").string(), "", Kind::Fixed}};
  EXPECT_TRUE(PhoneFolders::IsDriveRoot((tree / "link").string(), mine));
  EXPECT_TRUE(PhoneFolders::IsDriveRoot((tree / "Disk" / ".").string(), mine));
  // No such folder was made, so on a file system with exact case the name stays as written and
  // differs from "Disk".
  EXPECT_FALSE(PhoneFolders::IsDriveRoot((tree / "disk").string(), mine));
  EXPECT_FALSE(PhoneFolders::IsDriveRoot((tree / "Disk" / "sub").string(), mine));
  EXPECT_FALSE(PhoneFolders::IsDriveRoot("", mine));
}

TEST(PhoneFolders, ServedRootsFollowTheListTheDrivesAndTheSwitch) {
  fs::path tree = Fresh("served");
  fs::create_directories(tree / "disk" / "photos");
  fs::create_directories(tree / "other" / "notes");
  const std::string disk = (tree / "disk").string(), photos = (tree / "disk" / "photos").string(),
                    notes = (tree / "other" / "notes").string(), gone = (tree / "gone").string();
  // Unlike a list from ParseDrives this one lacks "/", so the notes folder lies on no drive and
  // can survive the hiding below.
  std::vector<Drive> drives{{disk, "", Kind::Fixed}};

  EXPECT_EQ(PhoneFolders::ServedRoots({}, notes, false, drives), Lines{notes}) << "the profile alone";
  EXPECT_EQ(PhoneFolders::ServedRoots({photos, gone, notes}, "/p", false, drives), (Lines{photos, notes}))
      << "a folder that is missing now is not served";
  const std::string all = PhoneFolders::AllDrivesEntry;
  // Drives come first even though a folder precedes the entry in the list; the entry's position
  // has no effect.
  EXPECT_EQ(PhoneFolders::ServedRoots({photos, all, notes}, "/p", false, drives), (Lines{disk, photos, notes}));
  EXPECT_EQ(PhoneFolders::ServedRoots({photos, all, notes}, "/p", true, drives), (Lines{disk, notes}))
      << "hiding covered folders drops the one on the shared drive only";
  // The trailing slash disappears in the canonical form.
  EXPECT_TRUE(PhoneFolders::IsServed(photos + "/", {photos}));
  EXPECT_FALSE(PhoneFolders::IsServed(gone, {photos}));

  // From here on the overload without arguments is tested, which reads the preferences. The list
  // has no all-drives entry, so the drives of the machine running the test do not affect the
  // result.
  Base::Prefs::SetString(PhoneFolders::FoldersKey, photos);
  Base::Prefs::SetBool(PhoneFolders::OnKey, false);
  EXPECT_EQ(PhoneFolders::ServedRoots(), Lines{}) << "nothing while sharing is off";
  Base::Prefs::SetBool(PhoneFolders::OnKey, true);
  // Switching off left the stored list untouched, so the same folder is back.
  EXPECT_EQ(PhoneFolders::ServedRoots(), Lines{photos});
}

// A real disk: an ext4 image mounted through a loop device in a mount namespace of
// this test's own, read back from the kernel's table by a second run of this test inside it.
TEST(PhoneFolders, ARealDiskInAMountNamespaceIsADriveAndAMemoryFileSystemIsNot) {
  // Set only for the second run, with the base folder as its value. This branch must return before
  // the setup below, or the inner run would start another one.
  if (const char* inner = std::getenv("PHONE_FOLDERS_MOUNTED")) {
    const std::string disk = std::string(inner) + "/disk", ram = std::string(inner) + "/ram";
    auto drives = PhoneFolders::Drives();
    EXPECT_TRUE(PhoneFolders::IsDriveRoot(disk, drives));
    EXPECT_FALSE(PhoneFolders::IsDriveRoot(ram, drives)) << "a memory file system is no drive";
    return;
  }
  // Both tools are looked up before anything is created, so a machine without them skips the test.
  auto unshare = Tests::FindTool("unshare"), mkfs = Tests::FindTool("mkfs.ext4");
  if (!unshare || !mkfs) GTEST_SKIP() << "needs unshare and mkfs.ext4";
  fs::path base = Fresh("ns");
  fs::create_directories(base / "disk");
  fs::create_directories(base / "ram");
  const std::string image = (base / "disk.img").string();
  ASSERT_EQ(std::system(("truncate -s 8M " + image + " && " + *mkfs + " -q " + image).c_str()), 0);
  // Resolved in this process, since inside the shell the same link would name the shell's own
  // binary.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The && chain starts the inner run only after both mounts succeed, and exec lets its exit code
  // become the shell's. The filter repeats this test's name as text, so renaming the test means
  // changing it here too.
  const std::string script = "mount -o loop " + image + " " + (base / "disk").string() + " && mount -t tmpfs none " +
                             (base / "ram").string() + " && PHONE_FOLDERS_MOUNTED=" + base.string() + " exec " + self +
                             " --gtest_filter=PhoneFolders.ARealDiskInAMountNamespaceIsADriveAndAMemoryFileSystemIsNot";
  // Tries an empty command first, so missing rights lead to a skip and not to a failure. Private
  // propagation keeps the mounts made later from reaching the surrounding system.
  int probe = std::system((*unshare + " -m --propagation private true").c_str());
  if (probe != 0) GTEST_SKIP() << "cannot make a mount namespace here (needs CAP_SYS_ADMIN)";
  // Both output streams go to the log, because the checks below need mount's errors as well as the
  // test report.
  int rc = std::system((*unshare + " -m --propagation private sh -c '" + script + "' >" + (base / "log").string() + " 2>&1").c_str());
  std::ifstream log(base / "log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  // Skips only when the output mentions a loop device and no test passed; other failures go on to
  // the checks below.
  if (rc != 0 && text.find("loop") != std::string::npos && text.find("PASSED") == std::string::npos)
    GTEST_SKIP() << "no loop device here: " << text;
  EXPECT_EQ(rc, 0) << text;
  // The exit code alone is not enough: a filter that matches nothing would also end with 0, but
  // would not report one passed test.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << "the run inside the namespace made the checks: " << text;
}

}  // namespace
}  // namespace Pylonar::Link
