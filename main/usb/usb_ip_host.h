// The USB/IP tools of the receiving side: where the client tool is (Debian's `usbip`, found
// only as a root-owned system program) and the generic pinned download that fetches a file,
// checks its SHA-256 and keeps it open for the caller. The device link's request server
// reaches the receiving host through the companion's slot (main/companion/usb_ip_host.h);
// UsbIpTools tells the optional components page whether the tools are there.
//
// The client is installed as the Debian package by the optional components
// (Companion::Components, through the elevated runner); nothing downloaded is run as root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "main/companion/component_parts.h"
#include "main/network/http_client.h"

namespace Pylonar::Usb {

class UsbIpHost {
 public:
  static constexpr int64_t DownloadTimeoutMs = 300000;
  static constexpr const char* FolderPrefix = "pylonar-";
  static constexpr const char* FolderSeparator = "-";

  // A checked download: the file stays open for reading from the check on, so what is used
  // later is the very file that was checked (read or execute it through Fd(), never by
  // path). Destroying it closes the file and removes its private folder.
  class Download {
   public:
    Download(std::filesystem::path folder, std::filesystem::path file) : folder_(std::move(folder)), file_(std::move(file)) {}
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    int Fd() const { return fd_; }
    const std::filesystem::path& Folder() const { return folder_; }
    const std::filesystem::path& File() const { return file_; }
    // The open file's final path, else the path it was written to.
    const std::filesystem::path& RunPath() const { return runPath_; }

   private:
    friend class UsbIpHost;
    std::filesystem::path folder_, file_, runPath_;
    int fd_ = -1;
  };

  struct Fetched {
    std::unique_ptr<Download> download;  // none on failure
    std::string error;                   // empty on success
  };

  // The client tool, or none.
  static std::optional<std::string> FindUsbip();

  // Fetches `url` through `client` (one with DownloadOptions() when none is given), checks
  // the body against `sha256` (64 lower-case hexadecimal digits), stores it as `fileName`
  // in a new private folder named after `name` and checks the stored file again.
  static std::future<Fetched> FetchPinned(std::string url, std::string sha256, std::string fileName, std::string name,
                                          std::shared_ptr<Network::HttpClient> client = nullptr);
  static Network::HttpOptions DownloadOptions();

  // The final path of an open file, or none.
  static std::optional<std::filesystem::path> FinalPath(int fd);

  static std::string VerificationFailedText();
};

// Whether the receiving and sharing tools are installed, for the optional components.
class UsbIpToolsFound final : public Companion::UsbIpTools {
 public:
  bool FindClient() override { return UsbIpHost::FindUsbip().has_value(); }
  bool FindUsbipd() override;
};

}  // namespace Pylonar::Usb
