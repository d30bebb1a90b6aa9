// Design packs: versioned sets of files too large to ship, each with a fixed size and SHA-256
// digest, fetched over HTTPS into a folder of their own. ThemePacks knows which files are
// present, downloads the missing ones (verified, written to a temporary file and moved into
// place only when whole), keeps a state per pack for the UI, retries on its own with back-off
// and a daily cap, remembers retry state in a small text file, and removes folders of packs or
// versions that the table no longer names.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Pylonar::Network {
class HttpClient;
}

namespace Pylonar::Designs {

struct PackFile {
  std::string name;
  int64_t size = 0;
  std::string sha256;  // lowercase hex
};

struct Pack {
  std::string id;
  int version = 0;
  std::vector<PackFile> files;
};

class PackTable {
 public:
  // The adventure design's music: seven files, 4 540 340 bytes.
  static const Pack& Adventure();
  static const std::vector<Pack>& All();
  static std::string UrlOf(const std::string& base, const Pack& pack, const PackFile& file);
};

struct PackState {
  int have = 0, total = 0;
  bool busy = false, failed = false;
  int64_t bytes = 0;
  bool IsComplete() const { return total > 0 && have >= total; }
  bool operator==(const PackState&) const = default;
};

// Automatic attempts of one pack version.
struct RetryRec {
  int attempts = 0;
  int64_t nextAt = 0;  // Unix ms before which no automatic attempt starts
  int64_t day = 0;     // UTC day number of the last attempt
  int today = 0;       // attempts on that day
  bool blocked = false;
  bool operator==(const RetryRec&) const = default;

  static constexpr int PerDay = 6;
  static int64_t DelayMs(int attempt);
  bool Due(int64_t nowMs) const;
  RetryRec AfterFailure(int64_t nowMs) const;
};

class ThemePacks {
 public:
  enum class Got { Ok, Gone, Bad, Error };
  static constexpr int StartsPerRun = 3;
  static constexpr int64_t TimeoutMs = 45000;
  static constexpr const char* TempSuffix = ".part";
  static constexpr const char* RetryFileName = "retry.txt";

  struct Options {
    std::filesystem::path root;           // the packs' folder
    std::filesystem::path allowedBase;    // the clean-up touches nothing outside it
    std::filesystem::path legacyFolder;   // a folder of an earlier layout, removed by the clean-up
    std::string baseUrl;                  // no downloads while empty
    std::string version;                  // the program's version text
    std::vector<Pack> table = PackTable::All();
    std::string caFile;                   // a CA bundle in place of the system's (tests)
    std::function<bool()> paused;         // true: no download starts
  };

  explicit ThemePacks(Options options);
  ~ThemePacks();
  ThemePacks(const ThemePacks&) = delete;
  ThemePacks& operator=(const ThemePacks&) = delete;

  // Raised after every change of a pack's state, on the thread that changed it.
  void OnChanged(std::function<void()> handler);
  // Asked after each downloaded file; false stops the download (it still counts as done).
  void SetMayContinue(std::function<bool()> predicate);

  std::filesystem::path FolderOf(const Pack& pack) const;
  // The file's path when it is present with its full length.
  std::optional<std::filesystem::path> PathOf(const Pack& pack, const std::string& name) const;
  PackState StateOf(const Pack& pack);
  // Starts downloading the missing files (the preferred one first) when allowed; returns at once.
  void Start(const Pack& pack, const std::optional<std::string>& preferred, bool force);
  // Waits until no download or clean-up runs, at most timeoutMs; true when idle.
  bool WaitIdle(int64_t timeoutMs);

  // One verified file download (blocking).
  Got Fetch(const std::string& url, const std::filesystem::path& destination, const PackFile& file);
  // The clean-up (blocking); runs on its own once per run from the first Start.
  void CleanOld();

  // The pack version's retry record as the retry file holds it; read by tests.
  std::optional<RetryRec> RetryOf(const Pack& pack);
  // The retry file's text form: "id@version=attempts,nextAt,day,today,blockedVersion".
  static std::map<std::string, RetryRec> ParseRetry(const std::string& text, const std::string& version);
  static std::string FormatRetry(const std::map<std::string, RetryRec>& recs, const std::string& version);

 private:
  void Download(Pack pack, std::vector<PackFile> files);
  void SetFlags(const Pack& pack, bool busy, bool failed);
  PackState Count(const Pack& pack) const;
  std::map<std::string, RetryRec> LoadRetry();
  void SaveRetry(const std::map<std::string, RetryRec>& recs);
  void Raise();
  static std::string KeyOf(const Pack& pack);
  void Spawn(std::function<void()> work);

  Options options_;
  std::unique_ptr<Network::HttpClient> client_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, bool> running_;
  std::map<std::string, PackState> states_;
  int started_ = 0;
  bool cleaned_ = false;
  int working_ = 0;
  std::vector<std::function<void()>> changed_;
  std::function<bool()> mayContinue_;
  std::vector<std::thread> threads_;
};

}  // namespace Pylonar::Designs
