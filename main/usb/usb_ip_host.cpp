#include "main/usb/usb_ip_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/usbip/usbip_tool.h"
#include "platform/write_all.h"

namespace Pylonar::Usb {

namespace fs = std::filesystem;
using Base::Lang;
using Base::Platform;

namespace {

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  return Sys::Hex(md, len);
}

std::string ProcFd(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void WriteNew(const fs::path& path, const std::string& body) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + path.string());
  if (!Sys::WriteAll(fd, body)) {
    int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), "write " + path.string());
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
}

}  // namespace

UsbIpHost::Download::~Download() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::optional<std::string> UsbIpHost::FindUsbip() { return Sys::FindUsbip(); }

bool UsbIpToolsFound::FindUsbipd() { return Sys::FindUsbipd().has_value(); }

Network::HttpOptions UsbIpHost::DownloadOptions() {
  Network::HttpOptions o;
  o.timeoutMs = DownloadTimeoutMs;
  o.maxBodyBytes = 512u << 20;
  return o;
}

std::string UsbIpHost::VerificationFailedText() {
  return Lang::Tr("내려받은 파일을 확인하지 못했습니다. 파일을 사용하지 않습니다.");
}

std::optional<fs::path> UsbIpHost::FinalPath(int fd) {
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::readlink(ProcFd(fd).c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  // Only a file that is still reachable under a plain absolute path has a final path.
  constexpr std::string_view deleted = " (deleted)";
  if (path.empty() || path[0] != '/' ||
      (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)) {
    return std::nullopt;
  }
  return fs::path(path);
}

std::future<UsbIpHost::Fetched> UsbIpHost::FetchPinned(std::string url, std::string sha256, std::string fileName,
                                                       std::string name, std::shared_ptr<Network::HttpClient> client) {
  return std::async(std::launch::async, [url = std::move(url), sha256 = std::move(sha256),
                                         fileName = std::move(fileName), name = std::move(name),
                                         client = std::move(client)]() mutable -> Fetched {
    std::unique_ptr<Download> download;
    try {
      // Bare names only: the file must land in the private folder.
      if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == ".." ||
          name.find('/') != std::string::npos) {
        throw std::invalid_argument("bad file name");
      }
      unsigned char random[8];
      if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes");
      fs::path folder = fs::temp_directory_path() / (FolderPrefix + name + FolderSeparator + Sys::Hex(random, sizeof random));
      download = std::make_unique<Download>(folder, folder / fileName);
      if (::mkdir(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), "mkdir");

      if (!client) client = std::make_shared<Network::HttpClient>(nullptr, DownloadOptions());
      Network::HttpResponse response = client->Get(url);
      if (!response.Success()) throw std::runtime_error("HTTP status " + std::to_string(response.status));

      std::string digest = Sha256Hex(response.body);
      if (digest != sha256) {
        Platform::Log("usb-download " + name + ": SHA-256 " + digest + " is not the pinned one");
        return {nullptr, VerificationFailedText()};
      }
      WriteNew(download->File(), response.body);

      download->fd_ = ::open(download->File().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (download->fd_ < 0) throw std::system_error(errno, std::generic_category(), "open");
      std::string stored = Sys::FileSha256(ProcFd(download->fd_));
      if (!Sys::AsciiIEquals(stored, sha256)) {
        Platform::Log("usb-download " + name + ": the stored file changed (SHA-256 " + stored + ")");
        return {nullptr, VerificationFailedText()};
      }
      download->runPath_ = FinalPath(download->fd_).value_or(download->File());
      return {std::move(download), {}};
    } catch (const std::exception& e) {
      Platform::Log("usb-download " + name + " failed: " + e.what());
      return {nullptr, Lang::TrFormat("내려받지 못했습니다: {0}", std::string(e.what()))};
    }
  });
}

}  // namespace Pylonar::Usb
