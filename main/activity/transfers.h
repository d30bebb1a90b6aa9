// The one process-wide model of every file transfer the program runs: files sent to or
// received from a phone, files an RDP session pulls or pushes through its clipboard, files of
// the phone drive and SFTP uploads and downloads.
//
// The code that moves the bytes registers a batch (Start), reports each file's progress
// (Advance, MarkFailed) and finishes the batch once (Finish). The transfer windows only read:
// they take snapshots (Views) whenever Version has moved, and offer cancel, retry and remove.
// When a batch ends, one notice sums it up. Finished batches are kept as a short history in a
// JSON file (attached by Load), written SaveDelayMs after the last change of a burst; running
// batches are never written.
//
// Every member may be called from any thread. One queue lock guards the list, every batch and
// every item; it is never held while calling out (Started handlers, cancel and retry actions,
// the notice, the history write).
//
// Times are Unix milliseconds (shown in local time by the windows; written to the history file
// as local date-times with their offset). Rates and staleness use the tick clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/base/default_text.h"

namespace Pylonar::Activity {

class Transfers {
 public:
  // Member names are written to the history file.
  enum class Kind : int32_t { Phone = 0, Rdp = 1, Drive = 2, Sftp = 3 };

  static constexpr size_t MaxBatches = 30;
  static constexpr size_t MaxSavedItems = 500;
  static constexpr int64_t SaveDelayMs = 2000;
  static constexpr int64_t RateWindowMs = 3000;
  // The age after which the transfers panel finishes stalled RDP clipboard batches.
  static constexpr int64_t StaleRdpMs = 8000;

  using Action = std::function<void()>;

  // One file of a batch.
  struct Item {
    std::string Path = Base::DefaultText;  // normalised
    int64_t Size = -1;               // bytes; negative = not known yet
    int64_t Done = 0;                // bytes done; never decreases
    bool Failed = false;
    std::string Name() const;
    std::string Folder() const;
    bool IsDone() const { return Size >= 0 && Done >= Size; }
  };

  // One transfer job. Producers hold it as a handle; its fields change only under the queue
  // lock and are read through Views.
  class Batch {
   public:
    int64_t Id() const { return id_; }

   private:
    friend class Transfers;
    struct Sample {
      int64_t tick;
      int64_t bytes;
    };
    std::string Peer = Base::DefaultText;
    std::string Label = Base::DefaultText;
    std::string Folder = Base::DefaultText;
    std::string RemotePath = Base::DefaultText;
    std::string RemoteHostId = Base::DefaultText;
    std::vector<Item> Items;
    std::optional<std::string> Error;
    Action CancelAction;
    Action RetryAction;
    std::deque<Sample> Samples;
    int64_t id_ = 0;
    int64_t Total = 0;
    Kind Kind_ = Kind::Phone;
    int32_t FileCount = 0;
    bool Outgoing = false;
    bool AutoFinish = false;
    bool Waiting = false;
    int64_t Started = 0;
    int64_t LastUpdate = 0;
    int64_t LastUpdateTick = 0;
    std::optional<int64_t> Finished;
    bool IsRunning() const { return !Finished; }
  };
  using BatchPtr = std::shared_ptr<Batch>;

  struct ItemView {
    std::string Path;
    std::string Name;
    std::string Folder;
    int64_t Size = -1;
    int64_t Done = 0;
    bool Failed = false;
    bool IsDone() const { return Size >= 0 && Done >= Size; }
    bool operator==(const ItemView&) const = default;
  };

  // A snapshot of one batch, for the windows.
  struct View {
    int64_t Id = 0;
    Transfers::Kind Kind = Transfers::Kind::Phone;
    bool Outgoing = false;
    std::string Peer;
    std::string Label;
    std::string Folder;
    std::vector<ItemView> Items;
    int32_t Files = 0;      // the larger of the announced count and the items
    int64_t Done = 0;       // sum of the items' Done
    int64_t Total = 0;      // the larger of the announced total and the known sizes
    double Rate = 0;        // bytes per second over the last RateWindowMs
    int64_t Started = 0;    // Unix ms
    std::optional<int64_t> Finished;
    std::optional<std::string> Error;
    bool Waiting = false;
    bool CanCancel = false;
    bool CanRetry = false;
    std::string RemotePath;
    std::string RemoteHostId;

    bool IsRunning() const { return !Finished; }
    int32_t DoneFiles() const;
    // Done / Total in 0..1; without a total, 0 while running and 1 when finished.
    double Fraction() const;
    // Time left at the current rate; none when finished, too slow (<= 1 B/s) or complete.
    std::optional<std::chrono::duration<double>> Remaining() const;
    bool operator==(const View&) const = default;
  };

  // (path, size) of a file known when a batch starts; size negative when unknown.
  using FileSpec = std::pair<std::string, int64_t>;

  // Attaches the history file and reads it (once, at boot).
  static void Load(const std::filesystem::path& path);
  // Registers a running batch; fileCount and total are the caller's announced counts (0 when
  // unknown).
  static BatchPtr Start(Kind kind, bool outgoing, const std::string& peer, const std::string& label,
                        const std::vector<FileSpec>& files, int32_t fileCount, int64_t total, bool autoFinish);
  // Progress of one file: `done` bytes so far, `size` its size (negative when unknown).
  static void Advance(const BatchPtr& batch, std::string_view path, int64_t done, int64_t size);
  static void MarkFailed(const BatchPtr& batch, std::string_view path);
  static void SetWaiting(const BatchPtr& batch, bool waiting);
  static void SetCancel(const BatchPtr& batch, Action action);
  static void SetRetry(const BatchPtr& batch, Action action);
  static void SetRemote(const BatchPtr& batch, const std::string& remotePath, const std::string& remoteHostId);
  // Ends the batch (the first call only) and posts its notice. `error` none = success; any
  // text, even an empty one, = failure. A non-empty `note` replaces the batch's folder.
  static void Finish(const BatchPtr& batch, const std::optional<std::string>& error, const std::string& note);
  // Runs the running batch's cancel action, then finishes it as failed.
  static void Cancel(int64_t id);
  // Removes the finished batch and runs its retry action.
  static void Retry(int64_t id);
  static void Remove(int64_t id);
  static void ClearDone();
  // Finishes the running batches of that kind without progress for more than maxAgeMs.
  static void FinishStale(int64_t maxAgeMs, Kind kind);

  // Snapshots of every batch, oldest first.
  static std::vector<View> Views();
  static bool HasAny();
  static bool AnyRunning();
  static int32_t CountRunning(Kind kind);

  // A byte count for the windows; the shared default text below 1 byte.
  static std::string FormatBytes(int64_t bytes);

  // Raised by Start with the new batch's id, outside the lock.
  static boost::signals2::signal<void(int64_t)>& Started();
  // Moves on every change.
  static int64_t Version();

  // Writes the finished batches to the history file (run by the save timer).
  static void Save();

  static const char* KindName(Kind kind);
};

}  // namespace Pylonar::Activity
