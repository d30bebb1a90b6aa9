// The files a remote session's peer sends to this PC: offers, data frames and ends arrive in
// order on one queue that a worker thread of its own takes them from; each file is written to
// the download folder under a cleaned, free name and counted in the transfer list. In support
// mode every offer needs the person's approval and a saved file gets a marker beside it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/activity/transfers.h"

namespace Pylonar::Web {

class FileReceiver {
 public:
  using Json = nlohmann::json;
  using TextSender = std::function<bool(const Json&)>;

  static constexpr size_t MaxIncoming = 8;
  static constexpr int64_t ReportEveryBytes = 262143;
  // A received file never leaves its disk with less than this free.
  static constexpr int64_t MinFreeBytes = 512LL << 20;
  static constexpr const char* CounterOpen = " (";
  static constexpr const char* CounterClose = ")";
  // A file saved in support mode is marked as received from the session: an extended
  // attribute of the file, as browsers mark their downloads; only a file system that keeps no
  // such attribute gets a side file of the marker's name beside it.
  static constexpr const char* MarkAttribute = "user.xdg.origin.url";
  static constexpr const char* MarkValue = "pylonar-support:";
  static constexpr const char* MarkerSuffix = ".pylonar-received";
  static constexpr const char* MarkerText = "Received from a remote support session\n";
  static void Mark(const std::filesystem::path& file);
  // Whether the file carries the mark (the attribute, or the side file).
  static bool Marked(const std::filesystem::path& file);

  // The id member of a message: a whole number within 32 bits, else none (also when absent).
  static std::optional<uint32_t> IdOf(const Json& message);

  FileReceiver(std::string peerName, TextSender text, bool support);
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // Set by the owner before Start.
  std::optional<std::filesystem::path> DownloadFolderOverride;
  // Bytes free for this user on the disk of a folder; unset: the file system's answer.
  std::function<int64_t(const std::filesystem::path&)> FreeBytes;
  std::function<void(const std::string& name, const std::string& folder)> OnSavedNotice;
  std::function<void(uint32_t id, const std::string& name)> OnStarted;
  std::function<void(uint32_t id, int percent)> OnProgress;
  std::function<void(uint32_t id, const std::string& name, const std::string& reason)> OnFailed;
  std::function<void(uint32_t id, const std::string& name, const std::string& path)> OnSaved;

  void Start();
  // Ends the queue; the worker fails the files still open once it has taken what is queued.
  void Stop();

  // The owner's receive path: both only enqueue; false once stopped.
  bool QueueMessage(const Json& message);
  bool QueueData(std::vector<uint8_t> frame);
  // Support mode: the person let this offer in.
  void AcceptOffer(uint32_t id, const std::string& name, std::optional<int64_t> size);

 private:
  struct Incoming {
    std::ofstream stream;
    std::filesystem::path path;
    std::string name;
    Activity::Transfers::BatchPtr batch;
    int64_t size = -1;
    int64_t received = 0;
    int64_t reported = 0;
    int percent = -1;
  };
  using Item = std::variant<Json, std::vector<uint8_t>>;

  void Work();
  void Handle(const Item& item);
  void Begin(uint32_t id, const std::string& name, int64_t size);
  void Write(const std::vector<uint8_t>& frame);
  void End(uint32_t id);
  void Fail(uint32_t id, const std::string& reason);
  void ReportProgress(uint32_t id, Incoming& in);
  void SendError(uint32_t id, const std::string& failure);
  int64_t Free(const std::filesystem::path& folder);
  bool SendText(const Json& message) { return text_ && text_(message); }

  const std::string peer_;
  TextSender text_;
  const bool support_;

  // The queue under queueMu_; the map belongs to the worker.
  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<Item> queue_;
  bool queueDone_ = false;
  std::map<uint32_t, Incoming> incoming_;
  std::mutex approvedMu_;
  std::set<uint32_t> approved_;
  std::thread worker_;
};

}  // namespace Pylonar::Web
