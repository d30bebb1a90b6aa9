#include "service/service_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

TEST(ServicePathsTest, SameFileIsAboutIdentityNotContent) {
  fs::path dir = Tests::MakeTempDir("files");
  fs::path a = Tests::WriteFile(dir / "a", "same bytes");
  fs::path copy = Tests::WriteFile(dir / "copy", "same bytes");
  fs::create_hard_link(a, dir / "hard");
  fs::create_symlink(a, dir / "soft");
  EXPECT_TRUE(SameFile(a.string(), (dir / "hard").string()));
  EXPECT_TRUE(SameFile(a.string(), (dir / "soft").string()));
  EXPECT_TRUE(SameFile(a.string(), (dir / "." / "a").string()));
  EXPECT_FALSE(SameFile(a.string(), copy.string()));
  EXPECT_FALSE(SameFile(a.string(), (dir / "missing").string()));
  EXPECT_FALSE(SameFile("", a.string()));
}

TEST(ServicePathsTest, FileHashIgnoresTheCaseOfTheExpectedDigest) {
  fs::path f = Tests::WriteFile(Tests::MakeTempDir("files") / "f", "abc");
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(Sys::FileSha256(f.string()), digest);
  EXPECT_TRUE(FileHashIs(f.string(), digest));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(FileHashIs(f.string(), upper));
  EXPECT_FALSE(FileHashIs(f.string(), digest.substr(1) + "0"));
  EXPECT_FALSE(FileHashIs(f.string(), ""));
  EXPECT_FALSE(FileHashIs((f.string() + "-missing"), digest));
}

TEST(ServicePathsTest, ParentFolders) {
  EXPECT_EQ(ParentFolder("/usr/local/lib/pylonar-service/pylonar-service"), "/usr/local/lib/pylonar-service");
  EXPECT_EQ(ParentFolder("/pylonar-service"), "/");
  EXPECT_EQ(ParentFolder("pylonar-service"), "");
}

TEST(ServicePathsTest, AdminModesAndPrivilege) {
  fs::path dir = Tests::MakeTempDir("admin");
  fs::path f = Tests::WriteFile(dir / "p", "x");
  ::chmod(f.c_str(), 0600);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to root";
  ::chown(f.c_str(), 1000, 1000);
  ASSERT_TRUE(ApplyAdminAcl(f.string(), false));
  struct stat st{};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(IsPrivileged());
}

}  // namespace
}  // namespace Pylonar::Service
