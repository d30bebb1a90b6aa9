#include "main/usb/usb_ip_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "main/releases/release_check_test_server.h"
#include "platform/text.h"
#include "testsupport/helpers.h"

namespace Pylonar::Usb {
namespace {

namespace fs = std::filesystem;
using Pylonar::Tests::HttpAnswer;
using Pylonar::Tests::HttpExchange;

std::string Sha256(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  return Sys::Hex(md, len);
}

// Folders of pinned downloads under the temporary folder.
std::vector<fs::path> DownloadFolders() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("pylonar-usbip-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

class PinnedDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("openssl");
    std::string why;
    ASSERT_TRUE(ca_.Make(&why)) << why;
    ASSERT_TRUE(server_.Start(ca_, [this](const HttpExchange& ex) -> HttpAnswer {
      if (ex.path == "/tool.bin") return {200, served_, {}};
      return {404, "missing", {}};
    }));
    auto options = UsbIpHost::DownloadOptions();
    options.caFile = ca_.caFile.string();
    client_ = std::make_shared<Network::HttpClient>(nullptr, options);
  }
  UsbIpHost::Fetched Fetch(const std::string& path, const std::string& sha) {
    return UsbIpHost::FetchPinned(server_.Url(path), sha, "tool.bin", "usbip", client_).get();
  }

  Pylonar::Tests::TestCa ca_;
  Pylonar::Tests::TestHttpsServer server_;
  std::shared_ptr<Network::HttpClient> client_;
  std::string served_ = std::string("installer\0body", 14) + std::string(100000, 'x');
};

TEST_F(PinnedDownload, RightBodyIsStoredCheckedAndKeptOpen) {
  auto got = Fetch("/tool.bin", Sha256(served_));
  ASSERT_TRUE(got.download) << got.error;
  EXPECT_EQ(got.error, "");
  const auto& d = *got.download;
  EXPECT_EQ(d.File().parent_path(), d.Folder());
  EXPECT_EQ(d.Folder().parent_path(), fs::temp_directory_path());
  std::string folderName = d.Folder().filename().string();
  EXPECT_EQ(folderName.size(), std::string("pylonar-usbip-").size() + 16) << folderName;
  struct stat st{};
  ASSERT_EQ(::stat(d.Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(d.RunPath(), fs::canonical(d.File()));

  // What the open descriptor reads is the checked body, even after the name is replaced.
  fs::path file = d.File();
  fs::remove(file);
  Pylonar::Tests::WriteFile(file, "something else");
  std::string viaFd(served_.size() + 1, '\0');
  ssize_t n = ::pread(d.Fd(), viaFd.data(), viaFd.size(), 0);
  ASSERT_EQ(n, static_cast<ssize_t>(served_.size()));
  viaFd.resize(static_cast<size_t>(n));
  EXPECT_EQ(viaFd, served_);
  EXPECT_EQ(UsbIpHost::FinalPath(d.Fd()), std::nullopt) << "the checked file is no longer reachable by a name";

  fs::path folder = d.Folder();
  got.download.reset();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PinnedDownload, WrongBodyOrNoBodyLeavesNothingBehind) {
  struct Case {
    const char* path;
    std::string sha;
    std::string error;
  } cases[] = {
      {"/tool.bin", Sha256("another release"), UsbIpHost::VerificationFailedText()},
      {"/tool.bin", std::string(64, '0'), UsbIpHost::VerificationFailedText()},
      {"/missing.bin", Sha256("missing"), ""},  // a 404 answer whose body would match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = Fetch(c.path, c.sha);
    EXPECT_FALSE(got.download);
    if (!c.error.empty()) EXPECT_EQ(got.error, c.error);
    else EXPECT_NE(got.error.find("404"), std::string::npos) << got.error;
    EXPECT_TRUE(DownloadFolders().empty());
  }
}

TEST(UsbIpHostTest, FinalPathOfOpenFiles) {
  auto dir = Pylonar::Tests::MakeTempDir("final");
  auto file = Pylonar::Tests::WriteFile(dir / "a.bin", "a");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(UsbIpHost::FinalPath(fd), fs::canonical(file));
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(UsbIpHost::FinalPath(sock), std::nullopt);
  ::close(sock);
  ::close(fd);
  EXPECT_EQ(UsbIpHost::FinalPath(-1), std::nullopt);
}

}  // namespace
}  // namespace Pylonar::Usb
