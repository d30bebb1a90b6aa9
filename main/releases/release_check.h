// The release check and the start of an update.
//
// Updater looks for a newer published release of the program (at start-up and every six
// hours), keeps what it found for the windows, and on the person's request downloads the
// release's package, proves it is the published one and hands it to the updater program
// pylonar-update, then quits. UpdateLaunch stages the package and starts the updater.
//
// The release document is one JSON object at the release service's address (a setting, with
// the built-in default):
//   "latest"                    string   the newest version ("1.4.2")
//   "mustUpdate"                [string] versions that must update
//   "url-<platform>"            string   the package for this platform (https, trusted host)
//   "sha256-<platform>"         string   its SHA-256, 64 hex digits
//   "signature-<platform>"      string   Base64 release signature over version and digest
//   "notes"                     object   language code -> release notes
//   "notesText"                 string   notes when no language matches
// where <platform> is Platform ("linux-amd64" on x86-64 PCs). A missing string reads as the
// empty text; a member of another type fails the check.
//
// Safe forms: a version names a staging folder only when it is digits and dots; the package
// is streamed to a private file in bounded pieces (HTTP ranges), never whole in memory, and
// refused beyond MaxPackageBytes; the state the windows read is guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/network/http_client.h"
#include "main/releases/release_check_loop.h"
#include "main/releases/release_trust.h"

namespace Pylonar::Releases {

class Updater {
 public:
  struct Release {
    std::string Version;
    std::string Notes;
    std::string Url;
    std::string Sha256;
    std::string Signature;
    bool operator==(const Release&) const = default;
  };

  // Settings.
  static constexpr const char* ServiceUrlKey = "releaseServiceUrl";
  static constexpr const char* DefaultServiceUrl = "https://releases.pylonar.app/pylonar/release.json";
  static constexpr const char* AutoCheckKey = "autoUpdateCheck";
  // Opened in the browser in portable mode instead of installing.
  static constexpr const char* DownloadPage = "https://pylonar.app/download";

  // Members of the release document.
  static constexpr const char* LatestMember = "latest";
  static constexpr const char* MustUpdateMember = "mustUpdate";
  static constexpr const char* NotesMember = "notes";
  static constexpr const char* NotesTextMember = "notesText";
  static std::string Platform();
  static std::string UrlMember() { return "url-" + Platform(); }
  static std::string Sha256Member() { return "sha256-" + Platform(); }
  static std::string SignatureMember() { return "signature-" + Platform(); }

  static constexpr int64_t CheckPeriodMs = 21'600'000;  // 6 hours
  static constexpr int64_t CheckTimeoutMs = 15'000;
  static constexpr int64_t DownloadTimeoutMs = 600'000;
  static constexpr uint64_t MaxPackageBytes = 512ull << 20;
  // Bytes asked for in one request of the download, the most held in memory at once.
  static constexpr uint64_t DownloadPieceBytes = 8ull << 20;
  // The folder of the per-machine installation (the system package installs there).
  static constexpr const char* MachineInstallFolder = "/usr/lib/pylonar";

  // The program's updater: the built-in release anchors and default client options.
  static Updater& Program();

  // An updater that checks releases against `trust` and starts every client of the check and
  // the download from `clientOptions` (the time-out is set per use). Both are fixed for the
  // life of the object; tests build one over their own key pair and private CA.
  Updater(ReleaseTrust trust, Network::HttpOptions clientOptions);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  ~Updater();

  // The newest release found that is newer than the running program and passed both proofs.
  std::optional<Release> Latest();
  // The running version is listed as one that must update.
  bool Mandatory() const { return mandatory_.load(); }
  // An install has started in this process.
  bool Installing() const { return installing_.load(); }
  // Raised on the thread that made the change whenever one of the three values changes.
  boost::signals2::signal<void()> StateChanged;

  // The cloud account's download address for a version (none when it has none); set by the
  // application object. It runs on the install's thread and may block; an address it gives is
  // used only when it passes the trusted download address check.
  using AddressHook = std::function<std::optional<std::string>(const std::string& version)>;
  void SetDownloadAddress(AddressHook hook);

  // Starts the background loop: clean-up of old staging folders, a check at once, then one
  // every CheckPeriodMs. Call once.
  void Start();
  // One check; returns Latest afterwards. Throws Network::HttpError on transport failures, and
  // std::runtime_error on an unexpected status or a document that is not JSON.
  std::optional<Release> CheckNow(bool lookForUpdate);
  // Downloads, proves and hands the release to the updater, then quits the program. Never
  // throws: failures are logged and reset Installing.
  void Install(const Release& release);
  // Whether the running program is the per-machine installation.
  static bool IsPerMachine();
  // Whether `programFolder` is the per-machine installation's folder.
  static bool IsMachineFolder(const std::filesystem::path& programFolder);

  // Two to four dot-separated numbers (digits only, each fitting 32 bits); none otherwise.
  static std::optional<std::vector<int32_t>> ParseVersion(std::string_view text);
  // Component by component, a missing component below any present one.
  static int CompareVersions(const std::vector<int32_t>& a, const std::vector<int32_t>& b);

 private:
  void Raise();
  std::string Download(const std::string& url, const std::filesystem::path& path);

  const ReleaseTrust trust_;
  const Network::HttpOptions base_;
  std::mutex mu_;
  std::optional<Release> latest_;
  AddressHook addressHook_;
  bool cleaned_ = false;
  std::atomic<bool> mandatory_{false};
  std::atomic<bool> installing_{false};
  // Last, so that it stops (and joins its thread) first.
  BackgroundLoop loop_;
};

class UpdateLaunch {
 public:
  static constexpr const char* UpdaterFileName = "pylonar-update";
  static constexpr const char* UpdaterLogName = "update.log";
  static constexpr const char* PackagePrefix = "pylonar_";
  // The fifth argument of a per-user install; "1" is a per-machine one.
  static constexpr const char* PerUserScope = "user";
  static constexpr const char* PerMachineScope = "1";

  // Where packages are staged: the user's cache folder joined with a fixed name.
  static std::filesystem::path Root();
  // The package's file name for a version: prefix, version, "_<arch>.deb".
  static std::string PackageName(const std::string& version);

  // Moves the downloaded package into Root/<version> (replacing that folder), copies the
  // updater from the program's folder beside it and starts the copy there with its five
  // arguments, without waiting for it. Throws std::system_error: invalid_argument for a
  // version that is not digits and dots or an install folder with a double quote,
  // no_such_file_or_directory when the updater is missing, io_error when it cannot start.
  static void Run(const std::filesystem::path& package, const std::string& version, const std::string& sha256,
                  const std::string& installFolder, bool perMachine);
  // Removes the staging folders of earlier updates, logging the updater's log of each.
  // Never throws.
  static void CleanOld();
};

}  // namespace Pylonar::Releases
