// The files this PC sends to a remote session's peer (support sessions, and the owner's own
// browser, which picks them from this PC's folders): one file at a time, announced behind a
// JSON frame and sent in numbered chunks that wait while the channel's buffer is full.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Web {

class FileSender {
 public:
  using Json = nlohmann::json;
  using BytesSender = std::function<bool(const uint8_t*, size_t)>;

  static constexpr size_t Chunk = 49152;
  static constexpr int64_t MaxBuffered = 1048576;
  static constexpr int64_t BackPressureStepMs = 5;
  static constexpr int64_t RelayedLimit = 104857600;
  static constexpr int64_t DirectLimit = 2147483648LL;
  // The most entries a folder's listing holds.
  static constexpr size_t MaxListed = 5000;

  FileSender(BytesSender bytes, bool support);
  ~FileSender();
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Set by the owner before the first file.
  std::function<int64_t()> BufferedAmount;
  std::function<bool()> Relayed;
  std::function<void(const std::string&)> OnStatus;
  // The peer is the owner's own browser, which may take this PC's files (set before the first
  // file; support mode sends without it).
  bool ToOwner = false;

  // Support mode or to the owner only: sends one file (one at a time); the result is a
  // translated error text, none on success. The progress callback takes a whole percent.
  std::future<std::optional<std::string>> Send(const std::filesystem::path& path, std::function<void(int)> progress);
  // Sends the file on a thread of its own, which the sender waits for when it goes, and hands
  // the result to `done` there, with whether the file had started (then the peer heard its
  // end from the send itself).
  void SendThen(const std::filesystem::path& path, std::function<void(const std::optional<std::string>&, bool started)> done);
  // The peer cancelled the file it is getting under `id`: it ends with a send-abort.
  void Cancel(uint32_t id) { cancelled_ = id; }
  // Ends the file being sent; no other starts.
  void Stop() { stopped_ = true; }

  // A folder of this PC as the owner's browser lists it: the folder's own path, its parent
  // (none at the root), and its entries (folders first, then by name whatever the case; at most
  // MaxListed, with `more` when there were more), or an `error` text. A relative or empty path
  // is the download folder.
  static Json Listing(const std::string& path);

 private:
  // Sends a message behind byte 2 through the bytes sender, in order with the data frames.
  bool SendMessageAsData(const Json& message);
  // The checks and the body of one file, under the gate; `started` says whether the start
  // message went out.
  std::optional<std::string> SendChecked(const std::filesystem::path& path, const std::function<void(int)>& progress, bool* started);
  std::optional<std::string> SendBody(const std::filesystem::path& path, uint32_t id, const std::string& name,
                                      int64_t size, const std::function<void(int)>& progress);

  BytesSender bytes_;
  const bool support_;
  std::atomic<bool> stopped_{false};
  std::mutex gate_;
  std::atomic<uint32_t> lastId_{0};
  std::atomic<uint32_t> cancelled_{0};
  std::mutex threadsMu_;
  std::vector<std::thread> threads_;
};

}  // namespace Pylonar::Web
