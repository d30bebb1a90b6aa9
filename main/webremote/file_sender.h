// The files this PC sends to a remote session's peer (support sessions): one file at a time,
// announced behind a JSON frame and sent in numbered chunks that wait while the channel's
// buffer is full.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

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

  FileSender(BytesSender bytes, bool support);

  // Set by the owner before the first file.
  std::function<int64_t()> BufferedAmount;
  std::function<bool()> Relayed;
  std::function<void(const std::string&)> OnStatus;

  // Support mode only: sends one file (one at a time); the result is a translated error text,
  // none on success. The progress callback takes a whole percent.
  std::future<std::optional<std::string>> Send(const std::filesystem::path& path, std::function<void(int)> progress);
  // Ends the file being sent; no other starts.
  void Stop() { stopped_ = true; }

 private:
  // Sends a message behind byte 2 through the bytes sender, in order with the data frames.
  bool SendMessageAsData(const Json& message);
  std::optional<std::string> SendBody(const std::filesystem::path& path, uint32_t id, const std::string& name,
                                      int64_t size, const std::function<void(int)>& progress);

  BytesSender bytes_;
  const bool support_;
  std::atomic<bool> stopped_{false};
  std::mutex gate_;
  std::atomic<uint32_t> lastId_{0};
};

}  // namespace Pylonar::Web
